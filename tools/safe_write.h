#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Writes `size` bytes to `path` whole or not at all: into a new file beside it
// (never through a symbolic link), then renamed over it.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode, std::string* error);
