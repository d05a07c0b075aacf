#pragma once

#include <optional>
#include <string>

// The whole of a regular file, never through a link; nullopt when there is
// none (a link, a folder, a FIFO, or nothing).
std::optional<std::string> ReadRegularFile(const std::string& path);

// A regular file is at `path` itself, not behind a link.
bool IsRegularFile(const std::string& path);
