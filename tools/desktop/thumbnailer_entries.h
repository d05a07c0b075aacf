#pragma once

// The .thumbnailer key files the desktop's thumbnail factory reads, in the
// order it reads them: the user's folder first, then XDG_DATA_DIRS in order,
// each folder in readdir order. For each MIME type the first entry naming it
// is the one the factory runs (it reads no TryExec).
#include <string>
#include <vector>

struct ThumbnailerEntry {
    std::string path;
    size_t folder = 0;    // index into the folders read: 0 is the user's
    std::string program;  // Exec's program, without its folder
    std::string command;  // Exec's program as written (a name looked up on PATH, or a path)
    std::vector<std::string> mimeTypes;
};

// Every entry the factory would load (a [Thumbnailer Entry] group with Exec
// and MimeType), in its order.
std::vector<ThumbnailerEntry> ReadThumbnailerEntries(const std::vector<std::string>& folders);

// The entry that draws `mimeType`; nullptr when none names it.
const ThumbnailerEntry* EntryFor(const std::vector<ThumbnailerEntry>& entries, const std::string& mimeType);

// The MIME types named by the MimeType key of a .thumbnailer file's text.
std::vector<std::string> MimeTypesOf(const std::string& entryText);

// Whether `command` (a name looked up on PATH, or a path) names a program that can
// run, as the factory's spawn finds it.
bool CanRun(const std::string& command);
