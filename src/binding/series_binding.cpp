// One series' binding, compiled once per series: its five files and its table.
#include <cstdio>

#include "binding/media_entry_points.h"
#include "binding/platform.h"

namespace MEDIA_SERIES_NAMESPACE {

// Static storage starts zeroed, so every entry is null until BindSeries fills it.
MediaEntryPoints ffmpeg;

namespace {

// The enumerators double as indexes into the stems, majors and handles; all follow
// MEDIA_LIBRARIES' order, and kLibraryCount comes out as 5.
enum MediaLibrary {
#define MEDIA_LIBRARY_ENUM(library, stem) library,
    MEDIA_LIBRARIES(MEDIA_LIBRARY_ENUM)
#undef MEDIA_LIBRARY_ENUM
        kLibraryCount
};

const char* const kLibraryStems[] = {
#define MEDIA_LIBRARY_STEM(library, stem) stem,
    MEDIA_LIBRARIES(MEDIA_LIBRARY_STEM)
#undef MEDIA_LIBRARY_STEM
};

struct SeriesRow {
    int series;
    int majors[kLibraryCount];  // in load order
};

constexpr SeriesRow kSeriesRows[] = {
#define MEDIA_SERIES_ROW(series, release, swresample, avcodec, swscale, avformat, avutil) \
    {series, {swresample, avcodec, swscale, avformat, avutil}},
    MEDIA_SERIES(MEDIA_SERIES_ROW)
#undef MEDIA_SERIES_ROW
};

// Picks this series' row at compile time: for 61 it is {61, {5, 61, 8, 61, 59}}.
constexpr SeriesRow ThisSeries() {
    for (const SeriesRow& row : kSeriesRows)
        if (row.series == MEDIA_SERIES_ID) return row;
    // With no matching row the majors are all 0, so the assertions below stop the build.
    return {0, {}};
}
constexpr SeriesRow kThisSeries = ThisSeries();

// The list and the headers compiled against must name the same libraries.
static_assert(kThisSeries.majors[Swresample] == LIBSWRESAMPLE_VERSION_MAJOR, "swresample major");
static_assert(kThisSeries.majors[Avcodec] == LIBAVCODEC_VERSION_MAJOR, "avcodec major");
static_assert(kThisSeries.majors[Swscale] == LIBSWSCALE_VERSION_MAJOR, "swscale major");
static_assert(kThisSeries.majors[Avformat] == LIBAVFORMAT_VERSION_MAJOR, "avformat major");
static_assert(kThisSeries.majors[Avutil] == LIBAVUTIL_VERSION_MAJOR, "avutil major");

// Null marks a file that is not loaded; UnbindSeries relies on this after a partial bind.
LibraryHandle libraryHandles[kLibraryCount];

// Function is deduced from the table's field, so the address is cast to the exact type that this
// series' headers declare. A missing entry leaves null in the slot and returns false.
template <typename Function>
bool Resolve(MediaLibrary library, const char* name, Function& slot) {
    void* address = FindLibraryEntry(libraryHandles[library], name);
    slot = reinterpret_cast<Function>(address);
    return address != nullptr;
}

bool ResolveEntryPoints() {
// The function's name serves both as the look-up string and as the field; the first missing entry
// ends the whole look-up.
#define MEDIA_ENTRY_RESOLVE(library, function) \
    if (!Resolve(library, #function, ffmpeg.function)) return false;
    MEDIA_SERIES_ENTRY_POINTS(MEDIA_ENTRY_RESOLVE)
#undef MEDIA_ENTRY_RESOLVE
    return true;
}

}  // namespace

bool BindSeries() {
    for (int i = 0; i < kLibraryCount; ++i) {
        char file[48];
        // Stem "avformat" with major 61 gives "libavformat.so.61" on Linux, well within the 48
        // bytes.
        std::snprintf(file, sizeof file, MEDIA_LIBRARY_FILE_FORMAT, kLibraryStems[i], kThisSeries.majors[i]);
        libraryHandles[i] = LoadLibraryFile(file);
        // Files loaded so far stay in libraryHandles, so the caller must run UnbindSeries after a
        // failure.
        if (libraryHandles[i] == nullptr) return false;
    }
    return ResolveEntryPoints();
}

void UnbindSeries() {
    // No pointer into code that is about to be unmapped.
    ffmpeg = MediaEntryPoints{};
    // Handles are visited in load order and set to null once released, so a repeated call releases
    // nothing twice.
    for (LibraryHandle& handle : libraryHandles) {
        if (handle != nullptr) {
            ReleaseLibraryFile(handle);
            handle = nullptr;
        }
    }
}

}  // namespace MEDIA_SERIES_NAMESPACE
