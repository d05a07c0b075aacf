#include "read/previews.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "output/regular_file.h"
#include "output/safe_write.h"
#include "picture/canvas.h"
#include "picture/sprite_sheet.h"
#include "previews/player_files.h"
#include "previews/preview_page.h"
#include "previews/preview_plan.h"
#include "previews/webvtt.h"
#include "read/no_video.h"
#include "report/counted.h"

namespace fs = std::filesystem;

namespace {

// --count asked for more pictures than the length has seconds.
bool CountCapped(const RunSettings& settings, size_t pictures) {
    return settings.previewCount > 0 && pictures < static_cast<size_t>(settings.previewCount);
}

// The settings a set was made with, kept in its track so that a later run can
// tell whether the set is still what it would make.
// It names the pictures made, which a --count beyond one a second exceeds.
std::string SettingsNote(const RunSettings& settings, size_t pictures) {
    std::string note = std::string("made by mediameta ") + MEDIAMETA_VERSION + ": ";
    note += settings.previewCount <= 0        ? "a picture every " + std::to_string(settings.previewEvery) + " s"
            : CountCapped(settings, pictures) ? Counted(pictures, Noun::kPicture) + ", one a second (--count " +
                                                    std::to_string(settings.previewCount) + ")"
                                              : Counted(pictures, Noun::kPicture);
    note += ", " + std::to_string(settings.size.width) + " px, " + std::to_string(settings.previewGrid.width) + "x" +
            std::to_string(settings.previewGrid.height) + " per sheet, " + SheetExtension(SheetFormat(settings)) +
            " quality " + std::to_string(settings.quality);
    if (!settings.baseUrl.empty()) note += ", base URL " + settings.baseUrl;
    return note;
}

// A set is current when its track was made with these settings after the
// video last changed, and the sheets and the page it goes with are there.
bool SetIsCurrent(const RunSettings& settings, const Job& job, size_t pictures, size_t sheets) {
    struct stat video {
    }, track{};
    if (stat(job.input.c_str(), &video) != 0 || lstat((job.previews + ".vtt").c_str(), &track) != 0 ||
        !S_ISREG(track.st_mode))
        return false;
    if (track.st_mtim.tv_sec < video.st_mtim.tv_sec ||
        (track.st_mtim.tv_sec == video.st_mtim.tv_sec && track.st_mtim.tv_nsec < video.st_mtim.tv_nsec))
        return false;
    const std::optional<std::string> text = ReadRegularFile(job.previews + ".vtt");
    if (!text || text->find("\nNOTE " + SettingsNote(settings, pictures) + "\n") == std::string::npos) return false;
    for (size_t sheet = 0; sheet < sheets; ++sheet)
        if (!IsRegularFile(SheetPath(job.previews, sheet, SheetFormat(settings)))) return false;
    return IsRegularFile(job.page);
}

// `to` relative to the folder `from`, as the paths are spelled (a web server
// sees them so), not as links resolve.
std::string RelativeUrl(const fs::path& to, const fs::path& from) {
    const fs::path relative =
        fs::absolute(to).lexically_normal().lexically_relative(fs::absolute(from).lexically_normal());
    return UrlPath(relative.generic_string());
}

bool WriteText(const WriteRoot& root, const std::string& path, const std::string& text, FileReport* file) {
    std::string error;
    if (WriteFileAtomically(root, path, text.data(), text.size(), 0666, &error)) return true;
    file->Error(Issue::kNotWritten, "could not write " + path + ": " + error);
    return false;
}

}  // namespace

ImageFormat SheetFormat(const RunSettings& settings) {
    return settings.format.empty() ? ImageFormat::kJpeg
                                   : ImageFormatFor("", settings.format).value_or(ImageFormat::kJpeg);
}

const char* SheetExtension(ImageFormat format) {
    switch (format) {
        case ImageFormat::kPng:
            return "png";
        case ImageFormat::kWebp:
            return "webp";
        case ImageFormat::kJpeg:
            break;
    }
    return "jpg";
}

std::string SheetPath(const std::string& stem, size_t sheet, ImageFormat format) {
    return stem + "-" + std::to_string(sheet) + "." + SheetExtension(format);
}

void DrawPreviews(const Extractor& extractor, const Job& job, const RunSettings& settings, FileReport* file) {
    const auto start = std::chrono::steady_clock::now();
    PreviewsReport* report = &file->previews;
    report->asked = true;
    report->track = job.previews + ".vtt";
    report->page = job.page;
    const auto spent = [&] {
        report->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    if (!file->video) return NoVideo(settings, NotDrawn::kPreviews, file);
    if (file->length <= 0) {
        file->Error(Issue::kNoLength, "length unknown: no times to place previews at");
        return;
    }
    const std::vector<PreviewCue> cues = settings.previewCount > 0 ? CuesByCount(file->length, settings.previewCount)
                                                                   : CuesEvery(file->length, settings.previewEvery);
    report->pictures = cues.size();
    if (CountCapped(settings, cues.size()))
        file->Warn(Issue::kOther, "--count " + std::to_string(settings.previewCount) + " is more than its " +
                                      Counted(static_cast<size_t>(file->length), Noun::kSecond) +
                                      " allow: " + Counted(cues.size(), Noun::kPicture) + ", one a second");
    const ImageFormat format = SheetFormat(settings);
    const int columns = settings.previewGrid.width, rows = settings.previewGrid.height;
    const size_t sheetCount = SheetCount(SpriteGrid{columns, rows, 0, 0}, cues.size());
    for (size_t sheet = 0; sheet < sheetCount; ++sheet)
        report->sheets.push_back(SheetPath(job.previews, sheet, format));
    if (!settings.force && SetIsCurrent(settings, job, cues.size(), sheetCount)) {
        report->kept = true;
        return spent();
    }

    const WriteRoot root{settings.previews};  // a --page elsewhere is the user's path
    std::string error;
    SpriteSheetBuilder builder(columns, rows, cues.size(), [&](size_t sheet, const Canvas& pixels) {
        const std::vector<uint8_t> bytes =
            EncodeImage(format, pixels.pixels.data(), pixels.width, pixels.height, false, settings.quality, &error);
        if (bytes.empty() ||
            !WriteFileAtomically(root, report->sheets[sheet], bytes.data(), bytes.size(), 0666, &error)) {
            file->Error(Issue::kNotWritten, "could not write " + report->sheets[sheet] + ": " + error);
            return false;
        }
        return true;
    });
    // Every picture is cut to where the first one lies in the box: the library
    // centres each the same way, and the bands around are zero bytes.
    const int longest = std::max(file->width, file->height);
    const int side = longest > 0 ? std::min(settings.size.width, longest) : settings.size.width;
    Canvas canvas(side, side);
    std::optional<Rect> area;
    Canvas tile;
    for (const PreviewCue& cue : cues) {
        const bool drawn = GetThumbnail(extractor.get(), canvas.pixels.data(), cue.pictureSeconds, side, side) != 0;
        if (drawn) {
            if (!area) area = PictureArea(canvas);
            tile = Crop(canvas, *area);
            for (size_t i = 3; i < tile.pixels.size(); i += 4) tile.pixels[i] = 255;  // sheets are opaque
        } else {
            report->repeatedSeconds.push_back(cue.pictureSeconds);
        }
        if (!builder.Add(drawn ? &tile : nullptr)) return spent();
    }
    if (builder.drawn() == 0) {
        file->Error(Issue::kNoPicture, "no picture for previews at any of " + std::to_string(cues.size()) + " times");
        return spent();
    }
    report->tileWidth = builder.grid().tileWidth;
    report->tileHeight = builder.grid().tileHeight;

    // The track names sheets relative to itself, as players resolve them.
    std::vector<std::string> urls;
    for (const std::string& sheet : report->sheets)
        urls.push_back(settings.baseUrl + UrlSegment(fs::path(sheet).filename().string()));
    const fs::path pageFolder = fs::path(job.page).parent_path();
    const std::string page =
        PreviewPageHtml({fs::path(job.input).filename().string(), RelativeUrl(job.input, pageFolder),
                         RelativeUrl(report->track, pageFolder),
                         RelativeUrl(PlayerFolder(settings.previews, settings.page), pageFolder) + "/",
                         SheetOrigin(settings.baseUrl).value_or("")});
    // The track last: its being there says the sheets are whole.
    if (WriteText(root, job.page, page, file) &&
        WriteText(root, report->track, WebVttText(cues, builder.grid(), urls, SettingsNote(settings, cues.size())),
                  file))
        report->written = true;
    spent();
}
