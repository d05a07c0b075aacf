#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where writes may go. Paths below `path` are reached by entering each folder
// below it without following links (a folder missing is created, with
// `folderMode` minus the umask): a link planted there fails the write instead
// of sending it elsewhere. `path` itself may be a link. With no path, and for
// paths not below it, folders are opened as they are named.
struct WriteRoot {
    std::string path;
    mode_t folderMode = 0777;
};

// The mode of a file made from `video` (its thumbnail, sheet, previews):
// whoever may not read the video may not see its pictures either. The
// video's read bits and the owner's write, within 0644; 0600 when the video
// cannot be looked at. Given to WriteFileAtomically, the umask applies too.
mode_t ModeOfFileFrom(const std::string& video);

// Writes `size` bytes to `path` (reached as `root` says) so that the file appears whole or not at all:
// into a fresh temporary file beside it (O_CREAT | O_EXCL | O_NOFOLLOW, `mode`
// minus the umask), then renamed over `path`. An existing file or link at
// `path` is replaced, never opened. False with `*error` set when it failed;
// nothing is left behind then.
bool WriteFileAtomically(const WriteRoot& root, const std::string& path, const void* data, size_t size, mode_t mode,
                         std::string* error);

// The same, the six hex digits of each partial name taken from `random` (its
// low 24 bits), so that a caller can know the names it will try.
bool WriteFileAtomically(const WriteRoot& root, const std::string& path, const void* data, size_t size, mode_t mode,
                         std::string* error, const std::function<uint64_t()>& random);

// Removes the temporary file of a write in progress, if any. Safe in a signal handler.
void RemovePartialFile();

// A mark that changes each time a write of this process puts its file in place,
// already while the write is between its rename and its return. Safe in a
// signal handler, which can tell from it whether a file landed since it was read.
uint64_t LandedMark();

// Writes the picture a desktop thumbnailer asked for (--in-place). An empty
// file of ours the caller prepared at `path` is filled in place (tumbler reads
// the output through the descriptor it opened before running us); any other
// path is written atomically with `mode`.
bool WriteHelperOutput(const WriteRoot& root, const std::string& path, const std::vector<uint8_t>& png, mode_t mode,
                       std::string* error);
