#pragma once

#include "file_report.h"
#include "mediameta.h"
#include "options.h"

// One handle of the library; one per thread, as the library asks.
class Extractor {
public:
    Extractor() : handle_(CreateMetadataExtractor()) {}
    ~Extractor() { DeleteMetadataExtractor(handle_); }
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // False when FFmpeg 5.1 could not be bound.
    bool Ready() const { return handle_ != nullptr; }
    MetadataExtractor* get() const { return handle_; }

private:
    MetadataExtractor* handle_;
};

// Reads one file with `extractor` and draws what `job` asks for.
FileReport Examine(const Extractor& extractor, const Job& job, const Options& options);
