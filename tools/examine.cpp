/*
 * Examines one input and returns what was learned as a report, with errors noted in it. The checks
 * go from cheap to costly: the kind of file, then the thumbnail cache, and only then is the file
 * opened. Facts and tags are read before pictures are drawn, because drawing takes the size and
 * length from the report. In cache mode a failure to open or draw is recorded too, so that an
 * unchanged file is not tried again unless forced.
 */
#include "examine.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "contact_sheet.h"
#include "picture_choice.h"
#include "previews/make_previews.h"
#include "previews/preview_page.h"
#include "report.h"
#include "thumbnail_cache.h"

namespace fs = std::filesystem;

namespace {

void ReadTags(const Extractor& extractor, FileReport* report) {
    for (int source = 0; source < kTagSourceCount; ++source) {
        char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
        // Starts one source, which the loop below then reads to its end, so the tags stay grouped
        // by source.
        EnumMetadata(extractor.get(), source);
        while (GetNextMetadata(extractor.get(), key, value)) report->tags[source].push_back({key, value});
    }
}

// The version is part of the name failures are kept under, so one version's failure does not keep
// another from trying.
ThumbnailCache CacheOf(const Options& options) {
    return ThumbnailCache(options.cacheRoot, std::string("fail/mediameta-") + MEDIAMETA_VERSION);
}

// Fills report->cache with the entries asked for; true when nothing is left to
// draw: every entry is current, or a current failure says the file cannot be drawn.
bool CacheIsCurrent(const Options& options, const CacheSource& source, FileReport* report) {
    const ThumbnailCache cache = CacheOf(options);
    CacheReport& state = report->cache;
    state.uri = source.uri;
    // There is no early exit on a stale entry: FillCache walks this list later and draws what is
    // not current. With "normal" current and "large" not, only "large" is drawn.
    bool all = true;
    for (const std::string& name : options.flavors) {
        CacheEntry entry;
        entry.flavor = name;
        // The names in options.flavors must be known flavors, as FindFlavor's answer is
        // dereferenced here and in FillCache.
        entry.path = cache.EntryPath(*FindFlavor(name), source.uri);
        entry.current = !options.force && EntryIsCurrent(entry.path, source);
        all = all && entry.current;
        state.entries.push_back(entry);
    }
    if (all) {
        state.outcome = CacheReport::kUpToDate;
        return true;
    }
    const std::string failure = cache.FailurePath(source.uri);
    // Asked only when some entry is missing or stale, so a full set of current thumbnails
    // outweighs a failure record. Forcing skips both checks.
    if (!options.force && EntryIsCurrent(failure, source)) {
        state.outcome = CacheReport::kFailed;
        state.failure = failure;
        report->errors.push_back("could not be drawn before, unchanged since (" + failure + ")");
        return true;
    }
    return false;
}

// The outcome is a failure even if the record cannot be stored; the path is set only when there is
// a record to point at.
void RecordCacheFailure(const Options& options, const CacheSource& source, FileReport* report) {
    const ThumbnailCache cache = CacheOf(options);
    report->cache.outcome = CacheReport::kFailed;
    std::string error;
    if (cache.StoreFailure(source, &error))
        report->cache.failure = cache.FailurePath(source.uri);
    else
        report->errors.push_back(error);
}

void FillCache(const Extractor& extractor, const Options& options, const CacheSource& source, FileReport* report) {
    const ThumbnailCache cache = CacheOf(options);
    // Recorded like a failed drawing, so the next run ends in CacheIsCurrent without opening the
    // file.
    if (!report->video) {
        report->errors.push_back("no video");
        RecordCacheFailure(options, source, report);
        return;
    }
    std::vector<std::pair<std::string, std::string>> text;
    // An unknown size or length is left out rather than stored as 0.
    if (report->width > 0 && report->height > 0) {
        text.emplace_back("Thumb::Image::Width", std::to_string(report->width));
        text.emplace_back("Thumb::Image::Height", std::to_string(report->height));
    }
    if (report->length > 0) text.emplace_back("Thumb::Movie::Length", std::to_string(report->length));
    // The first size drawn picks the time; the other sizes show the same picture.
    Picture pick;
    for (CacheEntry& entry : report->cache.entries) {
        if (entry.current) continue;
        const Dimensions box = TightBox(FindFlavor(entry.flavor)->size, *report);
        std::optional<Canvas> canvas;
        // pick holds no time until ChoosePicture has run; later sizes are drawn at its last time.
        // Choosing afresh for each size could give one video different pictures.
        if (pick.seconds.empty()) {
            canvas = ChoosePicture(extractor, options, box, &pick, report);
        } else {
            canvas.emplace(box.width, box.height);
            if (!DrawAt(extractor, &*canvas, pick.seconds.back())) canvas.reset();
        }
        if (!canvas) {
            // Adds a message only if the report has not failed already. Sizes stored before this
            // one stay in the cache.
            if (!report->Failed()) report->errors.push_back("no picture at " + FormatLength(pick.seconds.back()));
            RecordCacheFailure(options, source, report);
            return;
        }
        const Canvas fitted = Tight(*canvas);
        std::string error;
        if (!cache.Store(entry.path, source, fitted.pixels.data(), fitted.width, fitted.height, text, &error)) {
            report->errors.push_back(error);
            // No failure record here: the picture was drawn and only storing it went wrong, so a
            // later run tries again.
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

PreviewSettings PreviewSettingsOf(const Options& options) {
    PreviewSettings settings;
    settings.everySeconds = options.previewEvery;
    settings.count = options.previewCount;
    settings.columns = options.previewGrid.width;
    settings.rows = options.previewGrid.height;
    settings.size = options.size.width;
    // JPEG unless a format is named; a named one must be known, as the answer is dereferenced.
    settings.format = options.format.empty() ? ImageFormat::kJpeg : *ImageFormatFor("", options.format);
    settings.quality = options.quality;
    settings.baseUrl = options.baseUrl;
    settings.force = options.force;
    settings.strict = options.strict;
    settings.made = std::string("mediameta ") + MEDIAMETA_VERSION;
    return settings;
}

void DrawPreviews(const Extractor& extractor, const Job& job, const Options& options, FileReport* report) {
    PreviewTargets targets;
    targets.video = job.input;
    targets.stem = job.previews;
    targets.page = job.page;
    // With a page the player goes beside it: for "out/a.html" that is the kPlayerFolder below
    // "out". Without one it goes below the previews folder.
    targets.playerFolder =
        ((options.page.empty() ? fs::path(options.previews) : fs::path(job.page).parent_path()) / kPlayerFolder).string();
    const MediaFacts facts{report->video, report->width, report->height, report->length};
    MakePreviews(extractor.get(), facts, PreviewSettingsOf(options), targets, &report->previews, &report->errors,
                 &report->warnings);
}

}  // namespace

FileReport Examine(const Extractor& extractor, const Job& job, const Options& options) {
    FileReport report;
    report.path = job.input;
    std::error_code error;
    // Follows links, so a link to a regular file is read like the file itself.
    const fs::file_status status = fs::status(job.input, error);
    if (!fs::exists(status)) {
        report.errors.push_back("not found");
        return report;
    }
    if (fs::is_directory(status)) {
        report.errors.push_back("is a directory (--recursive reads one)");
        return report;
    }
    // A FIFO would block the read forever, a device read without end.
    if (!fs::is_regular_file(status)) {
        report.errors.push_back("not a regular file");
        return report;
    }
    // Filled only in cache mode; the steps below test it instead of options.cache.
    std::optional<CacheSource> source;
    if (options.cache) {
        std::string problem;
        source = StatSource(job.input, &problem);
        if (!source) {
            report.errors.push_back(problem);
            return report;
        }
        // Returning here leaves the file unopened: the report has the cache's state but no facts
        // or tags.
        if (CacheIsCurrent(options, *source, &report)) return report;
    }
    MetadataExtractor* handle = extractor.get();
    if (!OpenMetadataExtractor(handle, job.input.c_str())) {
        report.errors.push_back("could not open");
        if (source) RecordCacheFailure(options, *source, &report);
        return report;
    }
    report.opened = true;

    char format[MEDIAMETA_TEXT_SIZE] = "";
    if (GetFormat(handle, format)) report.format = format;
    report.video = IsVideoPresent(handle) != 0;
    report.audio = IsAudioPresent(handle) != 0;
    int32_t width = 0, height = 0;
    GetVideoSize(handle, &width, &height);
    report.width = width;
    report.height = height;
    // A negative length becomes 0, which FillCache takes as unknown.
    report.length = std::max<int64_t>(0, GetLengthMetadataExtractor(handle));
    ReadTags(extractor, &report);

    // These steps draw through the open handle, so closing comes last. An error in one does not
    // keep the next from running.
    if (!job.thumbnail.empty()) DrawThumbnail(extractor, job, options, &report);
    if (!job.sheet.empty()) DrawSheet(extractor, job, options, &report);
    if (!job.previews.empty()) DrawPreviews(extractor, job, options, &report);
    if (source) FillCache(extractor, options, *source, &report);
    CloseMetadataExtractor(handle);
    return report;
}
