/*
 * Makes one video's seek-bar previews: sprite sheets, a WebVTT track and a page that plays the
 * video with them. MakePreviews plans the cues, leaves a set that is still current alone, and
 * otherwise draws a picture per cue and passes it to the sheet builder, whose callback encodes and
 * writes the sheets. The page and then the track are written last, so the track doubles as the
 * mark of a finished set, and the settings note inside it is what a later run compares.
 * InstallPlayer separately copies the web player's files that the page loads.
 */
#include "make_previews.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "picture_choice.h"
#include "preview_page.h"
#include "preview_plan.h"
#include "safe_write.h"
#include "sprite_sheet.h"
#include "webvtt.h"

namespace fs = std::filesystem;

namespace {

// The settings a set was made with, kept in its track so that a later run can
// tell whether the set is still what it would make.
std::string SettingsNote(const PreviewSettings& settings) {
    // With the default settings this reads "a picture every 10 s, 160 px, 10x10 per sheet, jpg
    // quality 90" after the maker. SetIsCurrent compares it as text, so any change in wording
    // makes existing sets count as outdated. `force` and `strict` are left out, so they do not
    // affect the match.
    std::string note = "made by " + settings.made + ": ";
    note += settings.count > 0 ? std::to_string(settings.count) + " pictures"
                               : "a picture every " + std::to_string(settings.everySeconds) + " s";
    note += ", " + std::to_string(settings.size) + " px, " + std::to_string(settings.columns) + "x" +
            std::to_string(settings.rows) + " per sheet, " + SheetExtension(settings.format) + " quality " +
            std::to_string(settings.quality);
    if (!settings.baseUrl.empty()) note += ", base URL " + settings.baseUrl;
    return note;
}

// The whole of a regular file, never through a link; nullopt when there is none.
std::optional<std::string> ReadRegularFile(const std::string& path) {
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open of a
    // named pipe from waiting for a writer. The type is then checked on the open descriptor, so
    // the file tested is the file read.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::string text;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        char chunk[65536];
        for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(got));
    } else {
        close(fd);
        return std::nullopt;
    }
    close(fd);
    return text;
}

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A set is current when its track was made with these settings after the
// video last changed, and the sheets and the page it goes with are there.
bool SetIsCurrent(const PreviewSettings& settings, const PreviewTargets& targets, size_t sheets) {
    struct stat video {}, track {};
    if (stat(targets.video.c_str(), &video) != 0 || lstat((targets.stem + ".vtt").c_str(), &track) != 0 ||
        !S_ISREG(track.st_mode))
        return false;
    // Compared to the nanosecond. A track exactly as old as the video still counts as current.
    if (track.st_mtim.tv_sec < video.st_mtim.tv_sec ||
        (track.st_mtim.tv_sec == video.st_mtim.tv_sec && track.st_mtim.tv_nsec < video.st_mtim.tv_nsec))
        return false;
    const std::optional<std::string> text = ReadRegularFile(targets.stem + ".vtt");
    // The note must match as a whole line: without the closing newline, a wish for "quality 9"
    // would be met by a track that says "quality 90".
    if (!text || text->find("\nNOTE " + SettingsNote(settings) + "\n") == std::string::npos) return false;
    for (size_t sheet = 0; sheet < sheets; ++sheet)
        if (!IsRegularFile(SheetPath(targets.stem, sheet, settings.format))) return false;
    return IsRegularFile(targets.page);
}

// `to` relative to the folder `from`, as the paths are spelled (a web server
// sees them so), not as links resolve.
std::string RelativeUrl(const fs::path& to, const fs::path& from) {
    // Both paths are made absolute first, since a relative and an absolute one have no lexical
    // path between them. For /v/a.mp4 seen from /v/pages this gives ../a.mp4.
    const fs::path relative = fs::absolute(to).lexically_normal().lexically_relative(fs::absolute(from).lexically_normal());
    return UrlPath(relative.generic_string());
}

bool WriteText(const std::string& path, const std::string& text, std::vector<std::string>* errors) {
    std::string error;
    if (WriteFileAtomically(path, text.data(), text.size(), 0666, &error)) return true;
    errors->push_back("could not write " + path + ": " + error);
    return false;
}

// A folder counts only if it holds plyr.min.js, and the one beside the running binary goes before
// the installed one.
std::optional<fs::path> PlayerSource() {
    std::error_code ignored;
    const fs::path command = fs::read_symlink("/proc/self/exe", ignored).parent_path();
    for (const fs::path& candidate : {command / kPlayerFolder, fs::path(MEDIAMETA_INSTALLED_PLAYER)}) {
        if (!candidate.empty() && fs::is_regular_file(candidate / "plyr.min.js", ignored)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

const char* SheetExtension(ImageFormat format) {
    switch (format) {
        case ImageFormat::kPng: return "png";
        case ImageFormat::kWebp: return "webp";
        case ImageFormat::kJpeg: break;
    }
    return "jpg";
}

std::string SheetPath(const std::string& stem, size_t sheet, ImageFormat format) {
    return stem + "-" + std::to_string(sheet) + "." + SheetExtension(format);
}

void MakePreviews(MetadataExtractor* handle, const MediaFacts& facts, const PreviewSettings& settings,
                  const PreviewTargets& targets, PreviewsReport* report, std::vector<std::string>* errors,
                  std::vector<std::string>* warnings) {
    const auto start = std::chrono::steady_clock::now();
    report->asked = true;
    report->track = targets.stem + ".vtt";
    report->page = targets.page;
    // Run on each way out once the cues are planned. The two early returns for a missing video or
    // length leave `seconds` untouched.
    const auto spent = [&] {
        report->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    if (!facts.video) {
        if (settings.strict) errors->push_back("no video for previews");
        else warnings->push_back("no video: no previews");
        return;
    }
    if (facts.length <= 0) {
        errors->push_back("length unknown: no times to place previews at");
        return;
    }
    const std::vector<PreviewCue> cues = settings.count > 0 ? CuesByCount(facts.length, settings.count)
                                                            : CuesEvery(facts.length, settings.everySeconds);
    report->pictures = cues.size();
    // The tile size is still 0 here, as it is known only after a picture was drawn. The builder's
    // own grid has it later.
    SpriteGrid grid{settings.columns, settings.rows, 0, 0};
    const size_t sheetCount = SheetCount(grid, cues.size());
    // The names are filled in before anything is drawn, because the sheet callback looks up its
    // path in report->sheets.
    for (size_t sheet = 0; sheet < sheetCount; ++sheet)
        report->sheets.push_back(SheetPath(targets.stem, sheet, settings.format));
    if (!settings.force && SetIsCurrent(settings, targets, sheetCount)) {
        report->kept = true;
        return spent();
    }

    std::string error;
    // The callback records its own failure in `errors`, so the drawing loop just returns when Add
    // answers false.
    SpriteSheetBuilder builder(settings.columns, settings.rows, cues.size(), [&](size_t sheet, const BgraImage& pixels) {
        const std::vector<uint8_t> bytes =
            EncodeImage(settings.format, pixels.pixels.data(), pixels.width, pixels.height, false, settings.quality, &error);
        if (bytes.empty() || !WriteFileAtomically(report->sheets[sheet], bytes.data(), bytes.size(), 0666, &error)) {
            errors->push_back("could not write " + report->sheets[sheet] + ": " + error);
            return false;
        }
        return true;
    });
    // Every picture is cut to where the first one lies in the box: the library
    // centres each the same way, and the bands around are zero bytes.
    const int longest = std::max(facts.width, facts.height);
    // Never draws larger than the video: 1920x1080 with size 160 gives a box of 160, a 120x90
    // video one of 120. With unknown dimensions the setting is used as it is.
    const int side = longest > 0 ? std::min(settings.size, longest) : settings.size;
    Canvas canvas(side, side);
    std::optional<Rect> area;
    BgraImage tile;
    for (const PreviewCue& cue : cues) {
        const bool drawn = GetThumbnail(handle, canvas.pixels.data(), cue.pictureSeconds, side, side) != 0;
        if (drawn) {
            // Taken once and kept, so all tiles have the same size. A 1920x1080 picture centred in
            // a 160x160 box covers 160x90, with bands of 35 rows above and below.
            if (!area) area = PictureArea(canvas);
            Canvas cut = Crop(canvas, *area);
            for (size_t i = 3; i < cut.pixels.size(); i += 4) cut.pixels[i] = 255;  // sheets are opaque
            tile.width = cut.width;
            tile.height = cut.height;
            tile.pixels = std::move(cut.pixels);
        } else {
            report->repeatedSeconds.push_back(cue.pictureSeconds);
        }
        // Called for each cue, drawn or not, so that tile positions stay in step with the cues. A
        // null tile stands for a time without a picture.
        if (!builder.Add(drawn ? &tile : nullptr)) return spent();
    }
    if (builder.drawn() == 0) {
        errors->push_back("no picture for previews at any of " + std::to_string(cues.size()) + " times");
        return spent();
    }
    report->tileWidth = builder.grid().tileWidth;
    report->tileHeight = builder.grid().tileHeight;

    // The track names sheets relative to itself, as players resolve them.
    std::vector<std::string> urls;
    // Just the file name follows the base URL; with an empty base, the sheets are looked for
    // beside the track.
    for (const std::string& sheet : report->sheets) urls.push_back(settings.baseUrl + UrlSegment(fs::path(sheet).filename().string()));
    const fs::path pageFolder = fs::path(targets.page).parent_path();
    // These links start from the page's folder, not the track's, because a browser resolves them
    // against the page.
    const std::string page = PreviewPageHtml({fs::path(targets.video).filename().string(),
                                              RelativeUrl(targets.video, pageFolder),
                                              RelativeUrl(report->track, pageFolder),
                                              RelativeUrl(targets.playerFolder, pageFolder) + "/"});
    // The track last: its being there says the sheets are whole.
    if (WriteText(targets.page, page, errors) &&
        WriteText(report->track, WebVttText(cues, builder.grid(), urls, SettingsNote(settings)), errors))
        report->written = true;
    spent();
}

bool InstallPlayer(const std::string& folder, std::string* error) {
    const std::optional<fs::path> source = PlayerSource();
    if (!source) {
        *error = std::string("the web player's files are missing (") + kPlayerFolder + "/ beside the command, or " +
                 MEDIAMETA_INSTALLED_PLAYER + ")";
        return false;
    }
    std::error_code failure;
    // All names are gathered before the first copy, so a folder that cannot be listed fails with
    // nothing written.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(*source, failure))
        if (entry.is_regular_file(failure)) names.push_back(entry.path().filename().string());
    if (failure) {
        *error = source->string() + ": " + failure.message();
        return false;
    }
    for (const std::string& name : names) {
        std::ifstream in(*source / name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Catches a file that could not be opened, which would otherwise pass for an empty one.
        if (!in.good() && !in.eof()) {
            *error = "could not read " + (*source / name).string();
            return false;
        }
        const std::string target = (fs::path(folder) / name).string();
        // A target that is missing or not a regular file reads as nullopt, which equals no string,
        // so it gets written.
        if (ReadRegularFile(target) == bytes) continue;
        if (!WriteFileAtomically(target, bytes.data(), bytes.size(), 0666, error)) {
            *error = "could not write " + target + ": " + *error;
            return false;
        }
    }
    return true;
}
