/*
 * Tells which FFmpeg series is mapped in this process and, when none can be bound, what each one
 * lacks. The macro lists of entry_point_list.h become a table of series, and both public functions
 * walk it in order, building file names from each series' major numbers. The first looks only at
 * what is already loaded; the second loads files to test them and releases them again.
 */
#include "read/ffmpeg_series.h"

#include <dlfcn.h>

#include <vector>

#include "entry_point_list.h"

namespace {

#define MEDIA_LIBRARY_STEM(library, stem) stem,
const char* const kStems[] = {MEDIA_LIBRARIES(MEDIA_LIBRARY_STEM)};
#undef MEDIA_LIBRARY_STEM

#define MEDIA_LIBRARY_POSITION(library, stem) library,
// Made from the same list as kStems, so a position indexes the stems, the majors and the opened
// handles alike.
enum LibraryPosition { MEDIA_LIBRARIES(MEDIA_LIBRARY_POSITION) kLibraryCount };
#undef MEDIA_LIBRARY_POSITION

struct Entry {
    LibraryPosition library;
    const char* name;
};

struct Series {
    int series;
    const char* release;
    // Indexed by LibraryPosition: the order in MEDIA_SERIES_ROW has to match that of
    // MEDIA_LIBRARIES, or file names get another library's number.
    int majors[kLibraryCount];
    std::vector<Entry> entries;
};

const std::vector<Series>& AllSeries() {
#define MEDIA_ENTRY(library, function) {library, #function},
#define MEDIA_SERIES_ROW(series, release, swresample, avcodec, swscale, avformat, avutil) \
    {series, release, {swresample, avcodec, swscale, avformat, avutil}, {MEDIA_ENTRY_POINTS_##series(MEDIA_ENTRY)}},
    static const std::vector<Series> all = {MEDIA_SERIES(MEDIA_SERIES_ROW)};
#undef MEDIA_SERIES_ROW
#undef MEDIA_ENTRY
    return all;
}

std::string FileOf(const Series& series, int library) {
    return "lib" + std::string(kStems[library]) + ".so." + std::to_string(series.majors[library]);
}

// What `series` lacks, at the first file or entry missing; empty when complete.
std::string WhatSeriesLacks(const Series& series) {
    void* handles[kLibraryCount] = {};
    std::string lack;
    for (int i = 0; i < kLibraryCount && lack.empty(); ++i) {
        handles[i] = dlopen(FileOf(series, i).c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handles[i] == nullptr) lack = "no " + FileOf(series, i);
    }
    for (const Entry& entry : series.entries) {
        // Past this line every handle is open. A null one would make dlsym search the whole
        // process instead of the series' own file.
        if (!lack.empty()) break;
        if (dlsym(handles[entry.library], entry.name) == nullptr)
            lack = FileOf(series, entry.library) + " has no " + entry.name;
    }
    for (void* handle : handles)
        if (handle != nullptr) dlclose(handle);
    return lack.empty() ? "all there, yet not bound" : lack;
}

}  // namespace

std::string BoundFFmpegSeries() {
    for (const Series& series : AllSeries()) {
        // RTLD_NOLOAD gives a handle only if the file is mapped already, but still adds a
        // reference, which the dlclose below gives back.
        void* avformat = dlopen(FileOf(series, Avformat).c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (avformat == nullptr) continue;
        dlclose(avformat);
        return "FFmpeg " + std::string(series.release) + " (libavformat " + std::to_string(series.series) + ")";
    }
    return {};
}

std::string WhyNoFFmpegSeriesBinds() {
    std::string why;
    for (const Series& series : AllSeries())
        why += (why.empty() ? "" : "; ") + std::string(series.release) + ": " + WhatSeriesLacks(series);
    return why;
}
