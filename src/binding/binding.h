#pragma once

class MetadataExtractor;

// Binds the newest FFmpeg series whose five files and every entry are all
// there (binding/entry_point_list.h, newest first): each series that fails is
// released whole before the next is tried, and files of two series are never
// mixed. False when no series binds; nothing is left loaded then. Logs nothing.
bool BindMediaLibraries();

// Releases the bound series (its table cleared first, then its files in load order).
void UnbindMediaLibraries();

// True between a successful bind and the next unbind.
bool IsMediaBound();

// The bound series' libavformat major; 0 when unbound.
int BoundMediaSeries();

// A new extractor of the bound series; null when unbound or out of memory.
MetadataExtractor* NewMetadataExtractor();

// The load and unload notifications, called by the platform layer.
bool OnProcessAttach();
void OnProcessDetach();
