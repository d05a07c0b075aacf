#pragma once

#include <string>

// The command does not link the mediameta library: loading it binds FFmpeg,
// and only the workers read files. A worker calls this once, before any of the
// library's functions (include/mediameta.h), which then forward to it.
// False with `*error` when the library or FFmpeg could not be loaded.
bool LoadMediametaLibrary(std::string* error);
