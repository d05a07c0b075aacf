#include "read/cache_fill.h"

#include <cstdio>
#include <optional>

#include "platform/allocation_failures.h"
#include "read/no_video.h"
#include "read/picture_choice.h"
#include "report/time_text.h"

namespace {

ThumbnailCache CacheOf(const RunSettings& settings) {
    return ThumbnailCache(settings.cacheRoot, std::string("fail/mediameta-") + MEDIAMETA_VERSION);
}

}  // namespace

bool CacheIsCurrent(const RunSettings& settings, const CacheSource& source, FileReport* report) {
    const ThumbnailCache cache = CacheOf(settings);
    CacheReport& state = report->cache;
    state.uri = source.uri;
    bool all = true;
    for (const std::string& name : settings.flavors) {
        CacheEntry entry;
        entry.flavor = name;
        entry.path = cache.EntryPath(*FindFlavor(name), source.uri);
        entry.current = !settings.force && EntryIsCurrent(entry.path, source);
        all = all && entry.current;
        state.entries.push_back(entry);
    }
    if (all) {
        state.outcome = CacheReport::kUpToDate;
        return true;
    }
    // A failure recorded for this very file is the cache's answer already, not a new failure.
    const std::string failure = cache.FailurePath(source.uri);
    if (!settings.force && EntryIsCurrent(failure, source)) {
        state.outcome = CacheReport::kUpToDate;
        state.failure = failure;
        return true;
    }
    return false;
}

void RecordCacheFailure(const RunSettings& settings, const CacheSource& source, FileReport* report) {
    const ThumbnailCache cache = CacheOf(settings);
    report->cache.outcome = CacheReport::kFailed;
    // Out of memory is the limit's doing: a later run with more may draw it.
    if (AllocationFailed()) return;
    std::string error;
    if (cache.StoreFailure(source, &error))
        report->cache.failure = cache.FailurePath(source.uri);
    else
        report->Error(Issue::kNotWritten, error);
}

void FillCache(const Extractor& extractor, const RunSettings& settings, const CacheSource& source, FileReport* report) {
    const ThumbnailCache cache = CacheOf(settings);
    if (!report->video) {
        // Recorded as file managers record it, so that they stop asking; no failure of the run unless --strict.
        NoVideo(settings, NotDrawn::kCacheEntries, report);
        RecordCacheFailure(settings, source, report);
        if (!settings.strict && report->cache.outcome == CacheReport::kFailed)
            report->cache.outcome = CacheReport::kNoPicture;
        return;
    }
    std::vector<std::pair<std::string, std::string>> text;
    if (report->width > 0 && report->height > 0) {
        text.emplace_back("Thumb::Image::Width", std::to_string(report->width));
        text.emplace_back("Thumb::Image::Height", std::to_string(report->height));
    }
    if (report->length > 0) text.emplace_back("Thumb::Movie::Length", std::to_string(report->length));
    // The first size drawn picks the time; the other sizes show the same picture.
    Picture pick;
    for (CacheEntry& entry : report->cache.entries) {
        if (entry.current) continue;
        const Dimensions box = TightBox(FindFlavor(entry.flavor)->size, {report->width, report->height});
        if (!FitsAPixel(box, {report->width, report->height})) {
            // The flavor's size is to blame, not the file: no fail/ entry.
            report->Error(Issue::kTooSmall, entry.flavor + ": " + TooSmallFor(box, {report->width, report->height}));
            report->cache.outcome = CacheReport::kFailed;
            return;
        }
        std::optional<Canvas> canvas;
        if (pick.seconds.empty()) {
            canvas = ChoosePicture(extractor, settings, box, &pick, report);
        } else {
            canvas.emplace(box.width, box.height);
            if (!DrawAt(extractor, &*canvas, pick.seconds.back())) canvas.reset();
        }
        if (!canvas) {
            if (!report->Failed())
                report->Error(Issue::kNoPicture, "no picture at " + FormatLength(pick.seconds.back()));
            RecordCacheFailure(settings, source, report);
            return;
        }
        const Canvas fitted = Tight(*canvas);
        std::string error;
        if (!cache.Store(entry.path, source, fitted.pixels.data(), fitted.width, fitted.height, text, &error)) {
            report->Error(Issue::kNotWritten, error);
            report->cache.outcome = CacheReport::kFailed;
            return;
        }
        entry.written = true;
        entry.width = fitted.width;
        entry.height = fitted.height;
    }
    report->cache.outcome = CacheReport::kMade;
    // A file that failed before and draws now is no longer a failure.
    std::remove(cache.FailurePath(source.uri).c_str());
}
