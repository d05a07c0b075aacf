#include "examine.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "png_file.h"
#include "report.h"

namespace fs = std::filesystem;

namespace {

const char kNoVideo[] = "no video: no thumbnail";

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

void Place(const Canvas& tile, Canvas* sheet, int column, int row) {
    const size_t tileStride = size_t(tile.width) * 4;
    const size_t sheetStride = size_t(sheet->width) * 4;
    for (int y = 0; y < tile.height; ++y)
        std::memcpy(sheet->pixels.data() + (size_t(row) * tile.height + y) * sheetStride + size_t(column) * tileStride,
                    tile.pixels.data() + size_t(y) * tileStride, tileStride);
}

bool Save(const Canvas& canvas, Picture* picture, FileReport* report) {
    std::string error;
    if (!WritePng(picture->path, canvas.pixels.data(), canvas.width, canvas.height, &error)) {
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
    // Whatever is there stays, a link included (it is not followed).
    if (job.keepExisting && fs::exists(fs::symlink_status(job.thumbnail, ignored))) {
        picture.kept = true;
        return;
    }
    if (!report->video) {
        // One picture asked for by name is missing; a folder of music beside the films is not a failure.
        if (options.outDir.empty() || options.strict)
            report->errors.push_back("no video");
        else
            report->warnings.push_back(kNoVideo);
        return;
    }
    const int64_t seconds = options.at.SecondsInto(report->length);
    Canvas canvas(picture.width, picture.height);
    if (!Draw(extractor, &canvas, seconds)) {
        report->errors.push_back("no picture at " + FormatLength(seconds));
        return;
    }
    picture.seconds.push_back(seconds);
    Save(canvas, &picture, report);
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
        if (options.strict)
            report->errors.push_back("no video for a contact sheet");
        else
            report->warnings.push_back(kNoVideo);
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
    // A FIFO would block the read forever, a device read without end.
    if (!fs::is_regular_file(status)) {
        report.errors.push_back("not a regular file");
        return report;
    }
    MetadataExtractor* handle = extractor.get();
    if (!OpenMetadataExtractor(handle, job.input.c_str())) {
        report.errors.push_back("could not open");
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
    CloseMetadataExtractor(handle);
    return report;
}
