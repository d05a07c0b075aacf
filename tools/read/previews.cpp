#include "read/previews.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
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

bool WriteText(const WriteRoot& root, const std::string& path, const std::string& text, mode_t mode, FileReport* file) {
    std::string error;
    if (WriteFileAtomically(root, path, text.data(), text.size(), mode, &error)) return true;
    file->Error(Issue::kNotWritten, "could not write " + path + ": " + error);
    return false;
}

// One more handle on the file, for a thread of its own; none when the file
// no longer opens as the one being read (replaced since, say).
std::unique_ptr<Extractor> OpenAgain(const Job& job, const FileReport& file) {
    auto extractor = std::make_unique<Extractor>();
    if (!extractor->Ready()) return nullptr;
    std::error_code error;
    if (job.walked && fs::is_symlink(fs::symlink_status(job.input, error))) return nullptr;
    int32_t width = 0, height = 0;
    if (!OpenMetadataExtractor(extractor->get(), job.input.c_str())) return nullptr;
    GetVideoSize(extractor->get(), &width, &height);
    if (width != file.width || height != file.height ||
        std::max<int64_t>(0, GetLengthMetadataExtractor(extractor->get())) != file.length)
        return nullptr;
    return extractor;
}

// The pictures of cues [first, end), drawn by `extractors` at once, each
// taking the next time left; `drawn[i - first]` says whether cue i's canvas
// was filled. A time's picture depends on the time alone (the library seeks
// and starts the decoder afresh), so which extractor draws it does not matter.
void DrawAtOnce(const std::vector<MetadataExtractor*>& extractors, const std::vector<PreviewCue>& cues, size_t first,
                size_t end, int side, std::vector<Canvas>* canvases, std::vector<char>* drawn) {
    std::atomic<size_t> next{first};
    std::vector<std::exception_ptr> failures(extractors.size());
    const auto draw = [&](size_t which) {
        try {
            for (size_t cue = next++; cue < end; cue = next++) {
                Canvas& canvas = (*canvases)[cue - first];
                if (canvas.width != side) canvas = Canvas(side, side);
                (*drawn)[cue - first] =
                    GetThumbnail(extractors[which], canvas.pixels.data(), cues[cue].pictureSeconds, side, side) != 0;
            }
        } catch (...) {
            failures[which] = std::current_exception();
            next = end;
        }
    };
    std::vector<std::thread> threads;
    try {
        for (size_t which = 1; which < extractors.size(); ++which) threads.emplace_back(draw, which);
    } catch (const std::system_error&) {  // no thread to be had: those started share the rest
    }
    draw(0);
    for (std::thread& thread : threads) thread.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace

unsigned PreviewThreads(const RunSettings& settings) {
    if (settings.previews.empty() || !settings.directories.empty()) return 1;
    return std::max<unsigned>(1, settings.jobs / std::max<size_t>(1, settings.files.size()));
}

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

// Sheets count from 0 without padding: stem "out/film" and sheet 0 give "out/film-0.jpg" for JPEG.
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
    const mode_t mode = ModeOfFileFrom(job.input);
    std::string error;
    SpriteSheetBuilder builder(columns, rows, cues.size(), [&](size_t sheet, const Canvas& pixels) {
        const std::vector<uint8_t> bytes =
            EncodeImage(format, pixels.pixels.data(), pixels.width, pixels.height, false, settings.quality, &error);
        if (bytes.empty() ||
            !WriteFileAtomically(root, report->sheets[sheet], bytes.data(), bytes.size(), mode, &error)) {
            file->Error(Issue::kNotWritten, "could not write " + report->sheets[sheet] + ": " + error);
            return false;
        }
        return true;
    });
    // Every picture is cut to where the first one lies in the box: the library
    // centres each the same way, and the bands around are zero bytes.
    const int longest = std::max(file->width, file->height);
    const int side = longest > 0 ? std::min(settings.size.width, longest) : settings.size.width;
    // More handles on the file draw its times on threads of their own; one
    // that does not open leaves its share to the others.
    std::vector<std::unique_ptr<Extractor>> more;
    std::vector<MetadataExtractor*> extractors{extractor.get()};
    const size_t threads = std::min<size_t>(PreviewThreads(settings), cues.size());
    for (size_t i = 1; i < threads; ++i)
        if (auto again = OpenAgain(job, *file)) {
            extractors.push_back(again->get());
            more.push_back(std::move(again));
        }
    // A few times for each thread at once, so that the canvases held stay few.
    const size_t canvasBytes = size_t(side) * size_t(side) * 4;
    const size_t window =
        std::max(extractors.size(), std::min(extractors.size() * 16, (size_t(256) << 20) / canvasBytes));
    std::vector<Canvas> canvases(std::min(window, cues.size()));
    std::vector<char> drawn(canvases.size());
    std::optional<Rect> area;
    Canvas tile;
    for (size_t first = 0; first < cues.size(); first += window) {
        const size_t end = std::min(cues.size(), first + window);
        DrawAtOnce(extractors, cues, first, end, side, &canvases, &drawn);
        for (size_t cue = first; cue < end; ++cue) {
            const Canvas& canvas = canvases[cue - first];
            if (drawn[cue - first]) {
                if (!area) area = PictureArea(canvas);
                tile = Crop(canvas, *area);
                for (size_t i = 3; i < tile.pixels.size(); i += 4) tile.pixels[i] = 255;  // sheets are opaque
            }
            if (!builder.Add(drawn[cue - first] ? &tile : nullptr)) return spent();
        }
    }
    more.clear();
    for (const size_t repeated : builder.repeated()) report->repeatedSeconds.push_back(cues[repeated].pictureSeconds);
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
    if (WriteText(root, job.page, page, mode, file) &&
        WriteText(root, report->track, WebVttText(cues, builder.grid(), urls, SettingsNote(settings, cues.size())),
                  mode, file))
        report->written = true;
    spent();
}
