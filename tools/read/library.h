#pragma once

#include <string>

#include "mediameta.h"

// The command does not link the mediameta library: loading it binds FFmpeg,
// and only the workers read files. A worker calls this once, before any of the
// library's functions (include/mediameta.h), which then forward to it.
// False with `*error` when the library or FFmpeg could not be loaded.
bool LoadMediametaLibrary(std::string* error);

// One handle of the library; one per thread, as the library asks.
class Extractor {
public:
    Extractor() : handle_(CreateMetadataExtractor()) {}
    ~Extractor() { DeleteMetadataExtractor(handle_); }
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // False when no FFmpeg series could be bound.
    bool Ready() const { return handle_ != nullptr; }
    MetadataExtractor* get() const { return handle_; }

private:
    MetadataExtractor* handle_;
};
