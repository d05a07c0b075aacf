#include "examine.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "image_file.h"
#include "report.h"
#include "thumbnail_cache.h"

namespace fs = std::filesystem;

namespace {

// A BGRA canvas, as GetThumbnail fills it.
struct Canvas {
    Canvas(int width, int height) : width(width), height(height), pixels(size_t(width) * size_t(height) * 4) {}
    int width;
    int height;
    std::vector<uint8_t> pixels;
};

bool Draw(const Extractor& extractor, Canvas* canvas, int64_t seconds) {
    return GetThumbnail(extractor.get(), canvas->pixels.data(), seconds, canvas->width, canvas->height) != 0;
}

// The drawn picture without the cleared bands the library centres it between.
Canvas Cropped(const Canvas& canvas) {
    int left = canvas.width, right = -1, top = canvas.height, bottom = -1;
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x)
            if (canvas.pixels[(size_t(y) * canvas.width + x) * 4 + 3] != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return canvas;
    Canvas cropped(right - left + 1, bottom - top + 1);
    for (int y = 0; y < cropped.height; ++y)
        std::memcpy(cropped.pixels.data() + size_t(y) * cropped.width * 4,
                    canvas.pixels.data() + ((size_t(top) + y) * canvas.width + left) * 4, size_t(cropped.width) * 4);
    return cropped;
}

// A picture whose longest side is `longest`, or the video's own when smaller:
// thumbnails are never blown up.
std::optional<Canvas> DrawFitted(const Extractor& extractor, const FileReport& report, int longest, int64_t seconds) {
    const int box = std::max(1, std::min(longest, std::max(report.width, report.height) > 0
                                                      ? std::max(report.width, report.height)
                                                      : longest));
    Canvas canvas(box, box);
    if (!Draw(extractor, &canvas, seconds)) return std::nullopt;
    return Cropped(canvas);
}

void Place(const Canvas& tile, Canvas* sheet, int column, int row) {
    const size_t tileStride = size_t(tile.width) * 4;
    const size_t sheetStride = size_t(sheet->width) * 4;
    for (int y = 0; y < tile.height; ++y)
        std::memcpy(sheet->pixels.data() + (size_t(row) * tile.height + y) * sheetStride + size_t(column) * tileStride,
                    tile.pixels.data() + size_t(y) * tileStride, tileStride);
}

bool Save(const Canvas& canvas, Picture* picture, FileReport* report) {
    std::string error;
    const std::vector<uint8_t> png = EncodePng(canvas.pixels.data(), canvas.width, canvas.height, true, {}, &error);
    if (png.empty() || !WriteHelperOutput(picture->path, png, &error)) {
        report->errors.push_back("could not write " + picture->path + ": " + error);
        return false;
    }
    picture->written = true;
    return true;
}

void ReadTags(const Extractor& extractor, FileReport* report) {
    for (int source = 0; source < kTagSourceCount; ++source) {
        char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
        EnumMetadata(extractor.get(), source);
        while (GetNextMetadata(extractor.get(), key, value)) report->tags[source].push_back({key, value});
    }
}

void DrawThumbnail(const Extractor& extractor, const Job& job, const Options& options, FileReport* report) {
    Picture& picture = report->thumbnail;
    picture.path = job.thumbnail;
    picture.width = options.size.width;
    picture.height = options.size.height;
    std::error_code ignored;
    if (job.keepExisting && fs::exists(job.thumbnail, ignored)) {
        picture.kept = true;
        return;
    }
    if (!report->video) {
        report->errors.push_back("no video");
        return;
    }
    const int64_t seconds = options.at.SecondsInto(report->length);
    std::optional<Canvas> canvas;
    if (options.tight) {
        canvas = DrawFitted(extractor, *report, options.size.width, seconds);
    } else {
        canvas.emplace(picture.width, picture.height);
        if (!Draw(extractor, &*canvas, seconds)) canvas.reset();
    }
    if (!canvas) {
        report->errors.push_back("no picture at " + FormatLength(seconds));
        return;
    }
    picture.width = canvas->width;
    picture.height = canvas->height;
    picture.seconds.push_back(seconds);
    Save(*canvas, &picture, report);
}

// Tile i shows the middle of the i-th of n equal spans of the length.
void DrawSheet(const Extractor& extractor, const Job& job, const Options& options, FileReport* report) {
    const Dimensions grid = options.sheetGrid;
    Picture& picture = report->sheet;
    report->sheetGrid = grid;
    picture.path = job.sheet;
    picture.width = grid.width * options.size.width;
    picture.height = grid.height * options.size.height;
    if (!report->video) {
        report->errors.push_back("no video for a contact sheet");
        return;
    }
    if (report->length == 0) {
        report->errors.push_back("length unknown: no times to space a contact sheet over");
        return;
    }
    const int64_t count = int64_t{grid.width} * grid.height;
    Canvas sheet(picture.width, picture.height);
    Canvas tile(options.size.width, options.size.height);
    int64_t missing = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t seconds = (2 * i + 1) * report->length / (2 * count);
        if (!Draw(extractor, &tile, seconds)) {
            ++missing;
            continue;
        }
        picture.seconds.push_back(seconds);
        Place(tile, &sheet, static_cast<int>(i % grid.width), static_cast<int>(i / grid.width));
    }
    if (missing == count) {
        report->errors.push_back("no picture for the contact sheet");
        return;
    }
    if (missing > 0)
        report->warnings.push_back("contact sheet: " + std::to_string(missing) + " of " + std::to_string(count) +
                                   " pictures missing");
    Save(sheet, &picture, report);
}

ThumbnailCache CacheOf(const Options& options) {
    return ThumbnailCache(options.cacheRoot, std::string("fail/mediameta-") + MEDIAMETA_VERSION);
}

// Fills report->cache with the entries asked for; true when nothing is left to
// draw: every entry is current, or a current failure says the file cannot be drawn.
bool CacheIsCurrent(const Options& options, const CacheSource& source, FileReport* report) {
    const ThumbnailCache cache = CacheOf(options);
    CacheReport& state = report->cache;
    state.uri = source.uri;
    bool all = true;
    for (const std::string& name : options.flavors) {
        CacheEntry entry;
        entry.flavor = name;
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
    if (!options.force && EntryIsCurrent(failure, source)) {
        state.outcome = CacheReport::kFailed;
        state.failure = failure;
        report->errors.push_back("could not be drawn before, unchanged since (" + failure + ")");
        return true;
    }
    return false;
}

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
    if (!report->video) {
        report->errors.push_back("no video");
        RecordCacheFailure(options, source, report);
        return;
    }
    const int64_t seconds = options.at.SecondsInto(report->length);
    std::vector<std::pair<std::string, std::string>> text;
    if (report->width > 0 && report->height > 0) {
        text.emplace_back("Thumb::Image::Width", std::to_string(report->width));
        text.emplace_back("Thumb::Image::Height", std::to_string(report->height));
    }
    if (report->length > 0) text.emplace_back("Thumb::Movie::Length", std::to_string(report->length));
    for (CacheEntry& entry : report->cache.entries) {
        if (entry.current) continue;
        const std::optional<Canvas> canvas = DrawFitted(extractor, *report, FindFlavor(entry.flavor)->size, seconds);
        if (!canvas) {
            report->errors.push_back("no picture at " + FormatLength(seconds));
            RecordCacheFailure(options, source, report);
            return;
        }
        std::string error;
        if (!cache.Store(entry.path, source, canvas->pixels.data(), canvas->width, canvas->height, text, &error)) {
            report->errors.push_back(error);
            report->cache.outcome = CacheReport::kFailed;
            return;
        }
        entry.written = true;
        entry.width = canvas->width;
        entry.height = canvas->height;
    }
    report->cache.outcome = CacheReport::kMade;
    // A file that failed before and draws now is no longer a failure.
    std::remove(cache.FailurePath(source.uri).c_str());
}

}  // namespace

FileReport Examine(const Extractor& extractor, const Job& job, const Options& options) {
    FileReport report;
    report.path = job.input;
    std::error_code error;
    const fs::file_status status = fs::status(job.input, error);
    if (!fs::exists(status)) {
        report.errors.push_back("not found");
        return report;
    }
    if (fs::is_directory(status)) {
        report.errors.push_back("is a directory (--recursive reads one)");
        return report;
    }
    std::optional<CacheSource> source;
    if (options.cache) {
        std::string problem;
        source = StatSource(job.input, &problem);
        if (!source) {
            report.errors.push_back(problem);
            return report;
        }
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
    report.length = std::max<int64_t>(0, GetLengthMetadataExtractor(handle));
    ReadTags(extractor, &report);

    if (!job.thumbnail.empty()) DrawThumbnail(extractor, job, options, &report);
    if (!job.sheet.empty()) DrawSheet(extractor, job, options, &report);
    if (source) FillCache(extractor, options, *source, &report);
    CloseMetadataExtractor(handle);
    return report;
}
