#pragma once

// Loads the five FFmpeg libraries in order and resolves every entry point.
// False at the first library or entry that is missing; what was loaded stays
// until UnbindMediaLibraries. Logs nothing.
bool BindMediaLibraries();

// Clears every entry of the table, then releases every loaded library in load
// order and clears its handle.
void UnbindMediaLibraries();

// True between a successful bind and the next unbind.
bool IsMediaBound();

// The load and unload notifications, called by the platform layer.
bool OnProcessAttach();
void OnProcessDetach();
