#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Writes `data` to a new file beside `path`, never through a link, with `mode`,
// then renames it over `path`: readers see the old file or the whole new one.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode, std::string* error);
