/*
 * Tries the FFmpeg series in list order and keeps the first that binds in one pointer,
 * boundSeries, through which requests for extractors and the final release reach that series.
 * While the pointer is null, no extractor can be made.
 */
#include "binding/binding.h"

#include "binding/series.h"

namespace {

struct Series {
    int series;
    bool (*bind)();
    void (*unbind)();
    MetadataExtractor* (*newExtractor)();
};

#define MEDIA_SERIES_ROW(series, release, swresample, avcodec, swscale, avformat, avutil) \
    {series, ffmpeg##series::BindSeries, ffmpeg##series::UnbindSeries, ffmpeg##series::NewSeriesExtractor},
const Series kSeries[] = {MEDIA_SERIES(MEDIA_SERIES_ROW)};
#undef MEDIA_SERIES_ROW

const Series* boundSeries = nullptr;

}  // namespace

bool BindMediaLibraries() {
    for (const Series& series : kSeries) {
        if (series.bind()) {
            boundSeries = &series;
            return true;
        }
        // A failed bind keeps the files it had loaded; they must go before the next series is
        // tried.
        series.unbind();
    }
    return false;
}

void UnbindMediaLibraries() {
    if (boundSeries == nullptr) return;
    const Series* series = boundSeries;
    // Cleared before the release, so IsMediaBound does not report a series that is being unloaded.
    boundSeries = nullptr;
    series->unbind();
}

bool IsMediaBound() { return boundSeries != nullptr; }

int BoundMediaSeries() { return boundSeries != nullptr ? boundSeries->series : 0; }

MetadataExtractor* NewMetadataExtractor() { return boundSeries != nullptr ? boundSeries->newExtractor() : nullptr; }

// Every series from 4.0 on registers its codecs and formats by itself: nothing
// to call after binding.
bool OnProcessAttach() { return BindMediaLibraries(); }

void OnProcessDetach() { UnbindMediaLibraries(); }
