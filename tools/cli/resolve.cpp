/*
 * Turns the options as typed into the settings of a run, group by group, and stops at the first
 * usage error. Plain copies come first, then the groups that parse their own values, then the
 * checks between groups, and last the modes (cache, previews, animation, gallery) that read or
 * replace what the earlier groups stored. That order matters: a step looks at fields of
 * RunSettings that earlier steps have filled. An empty result means success; after an error the
 * settings are only partly filled.
 */
#include "cli/resolve.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/values.h"
#include "output/thumbnail_cache.h"
#include "picture/image_file.h"
#include "previews/preview_page.h"

namespace {

// Half the machine's memory shared by the workers, and never less than what one needs.
uint64_t DefaultMemoryLimit(unsigned jobs) {
    // sysconf answers -1 for a value it cannot give, and the limit is then 0, which
    // ResolveCollections accepts. Otherwise 16 GiB and 8 workers give 16384 / 2 / 8 = 1024 MiB
    // each, raised to kLeastMemoryLimit if that is more.
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    const uint64_t mebibytes = uint64_t(pages) * uint64_t(pageSize) / (1024 * 1024);
    return std::max<uint64_t>(kLeastMemoryLimit, mebibytes / 2 / std::max(1u, jobs));
}

// --previews: each picture N on its longer side (160 unless --size), the
// cues' spacing, the sheets' grid, and what goes into the track as it is.
std::optional<int> ResolvePreviews(const TypedOptions& typed, RunSettings* settings) {
    RunSettings& run = *settings;
    run.previews = typed.previews;
    run.baseUrl = typed.baseUrl;
    run.page = typed.page;
    if (run.previews.empty()) return std::nullopt;
    if (run.cache) return UsageError("--previews and --cache write different files: one at a time");
    // Replaces the box ResolvePictures made from the default size. `tight` is set along with it
    // because ResolveAnimated, which runs next, tests it too.
    if (!typed.sizeGiven) {
        run.size = {160, 160};
        run.tight = true;
    } else if (!run.tight) {
        return UsageError("--previews wants --size N, the longer side of each picture: " + typed.size);
    }
    // ParseWhole lets 0 through, so the lower bound needs its own test here and for the count
    // below.
    const auto every = ParseWhole(typed.every, kMostPreviewSeconds);
    if (!every || *every < 1)
        return UsageError("--every wants whole seconds, 1 to " + std::to_string(kMostPreviewSeconds) + ": " +
                          typed.every);
    run.previewEvery = *every;
    // Without --count, previewCount keeps the value it had. When --animated is given too,
    // ResolveAnimated parses the same text against its own limit, so the number must suit both.
    if (!typed.count.empty()) {
        const auto count = ParseWhole(typed.count, kMostPreviews);
        if (!count || *count < 1)
            return UsageError("--count wants 1 to " + std::to_string(kMostPreviews) + " pictures: " + typed.count);
        run.previewCount = *count;
    }
    const auto grid = ParseDimensions(typed.grid, kLargestPreviewGrid);
    if (!grid)
        return UsageError("--grid wants COLSxROWS, each 1 to " + std::to_string(kLargestPreviewGrid) + ": " +
                          typed.grid);
    run.previewGrid = *grid;
    // Widened to 64 bits before multiplying, so that a large grid of large pictures cannot
    // overflow int and slip under the limit. A grid of 10x10 at the default 160 makes a sheet of
    // 1600 by 1600.
    if (int64_t{run.previewGrid.width} * run.size.width > kLargestSpriteSheet ||
        int64_t{run.previewGrid.height} * run.size.height > kLargestSpriteSheet)
        return UsageError("a sprite sheet would be wider or taller than " + std::to_string(kLargestSpriteSheet) +
                          " pixels: use a smaller --size or --grid");
    // The URL goes into the track as it is: one line, nothing a cue could end at.
    for (const char c : run.baseUrl)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return UsageError("--base-url wants a URL without spaces or control characters");
    // "-->" is the arrow between a WebVTT cue's times and may not stand in a cue's text.
    if (run.baseUrl.find("-->") != std::string::npos) return UsageError("--base-url cannot hold \"-->\"");
    if (!SheetOrigin(run.baseUrl))
        return UsageError(
            "--base-url wants http(s)://HOST[:PORT]/..., //HOST/... or a path, whose host the page's "
            "policy can admit (letters, digits, dots and hyphens): " +
            run.baseUrl);
    // PlanJobs gives a named page to every job, so a second input would have to write the same
    // file.
    if (!run.page.empty() && (run.files.size() != 1 || !run.directories.empty()))
        return UsageError("--page names the page of one FILE");
    return std::nullopt;
}

// --animated: one FILE's OUT.webp, or each file's NAME.webp below --out-dir;
// its pictures' count, size and delay.
std::optional<int> ResolveAnimated(const TypedOptions& typed, RunSettings* settings) {
    RunSettings& run = *settings;
    // Stands before the early return, since it is there for runs without --animated.
    if (!typed.count.empty() && typed.previews.empty() && !typed.animated)
        return UsageError("--count is for --previews or --animated");
    if (!typed.animated) return std::nullopt;
    run.animated = true;
    // --animated may come without a name, so the string can be empty even though the option was
    // given.
    run.animatedPath = *typed.animated;
    if (run.cache) return UsageError("--animated and --cache write different files: one at a time");
    // Two forms part here: without --out-dir a single OUT must be named, with it the names come
    // from the inputs and an OUT is refused.
    if (run.outDir.empty()) {
        if (run.animatedPath.empty()) return UsageError("--animated wants OUT.webp, or --out-dir DIR for NAME.webp");
        if (LowerCaseExtension(run.animatedPath) != "webp")
            return UsageError("--animated writes WebP: OUT ends in .webp: " + run.animatedPath);
        if (!run.directories.empty() || run.files.size() > 1)
            return UsageError("--animated OUT.webp is of one FILE; for many files use --out-dir");
    } else if (!run.animatedPath.empty()) {
        return UsageError("--animated with --out-dir writes DIR/NAME.webp and takes no OUT: " + run.animatedPath +
                          " (put FILEs before --animated or after --)");
    }
    // A WxH box leaves `tight` false and is refused. With --previews and no --size,
    // ResolvePreviews has already set it.
    if (!run.tight || run.square)
        return UsageError("--animated wants --size N, the longer side of each picture: " + typed.size);
    if (!typed.count.empty()) {
        const auto count = ParseWhole(typed.count, kMostAnimatedPictures);
        if (!count || *count < 1)
            return UsageError("--count wants 1 to " + std::to_string(kMostAnimatedPictures) +
                              " pictures with --animated: " + typed.count);
        run.animatedCount = static_cast<int>(*count);
        // Keeps a count the user typed apart from a default, even when the numbers are equal.
        run.animatedCountAsked = true;
    }
    const auto delay = ParseWhole(typed.delay, kMostAnimatedDelay);
    if (!delay || *delay < kLeastAnimatedDelay)
        return UsageError("--delay wants " + std::to_string(kLeastAnimatedDelay) + " to " +
                          std::to_string(kMostAnimatedDelay) + " milliseconds: " + typed.delay);
    run.animatedDelay = static_cast<int>(*delay);
    return std::nullopt;
}

// --gallery DIR: the thumbnails, animations and previews all below DIR.
std::optional<int> ResolveGallery(const TypedOptions& typed, RunSettings* settings) {
    RunSettings& run = *settings;
    run.gallery = typed.gallery;
    if (run.gallery.empty()) return std::nullopt;
    if (run.cache) return UsageError("--gallery and --cache write different files: one at a time");
    if (!run.tight || run.square)
        return UsageError("--gallery wants --size N, the longer side of each thumbnail: " + typed.size);
    // Replaces whatever --out-dir and --previews stored. Sharing one folder works because PlanJobs
    // ends the names differently: clip.mp4 gives clip.mp4.png, clip.mp4.vtt and clip.mp4.html.
    run.outDir = run.previews = run.gallery;
    run.animated = true;
    return std::nullopt;
}

// The FILEs (-i first), the folders, and how the walk treats links.
void ResolveInput(const TypedOptions& typed, RunSettings* run) {
    run->files = typed.inputs;
    run->files.insert(run->files.end(), typed.files.begin(), typed.files.end());
    run->directories = typed.directories;
    run->follow = typed.follow;
    run->allFiles = typed.allFiles;
}

void ResolveOutput(const TypedOptions& typed, RunSettings* run) {
    // --json wins when --json and --json-lines are both set.
    run->report = typed.json ? ReportStyle::kJson : typed.jsonLines ? ReportStyle::kJsonLines : ReportStyle::kText;
    run->quiet = typed.quiet;
    run->verbose = typed.verbose;
    run->strict = typed.strict;
    // ffmpegthumbnailer's form, -i IN -o OUT, prints nothing when it succeeds; failures go to standard error.
    const bool thumbnailerForm = !typed.inputs.empty() && !typed.thumbnail.empty() && !typed.json && !typed.jsonLines;
    run->noReport = typed.noReport || thumbnailerForm;
    run->worker = typed.worker;
}

// --in-place, --cache (its flavors come with the checks, ResolveCache) and --desktop.
void ResolveDesktop(const TypedOptions& typed, RunSettings* run) {
    run->inPlace = typed.inPlace;
    // Copied before any group is checked, because the previews, animation and gallery steps all
    // refuse to run beside the cache.
    run->cache = typed.cache;
    run->desktop = typed.desktop;
}

// The thumbnail: its name and format, its box and shape, its time and quality.
std::optional<int> ResolvePictures(const TypedOptions& typed, RunSettings* settings) {
    RunSettings& run = *settings;
    run.thumbnail = typed.thumbnail;
    run.format = typed.format;
    // A single number is tried first and WxH only if that fails. "320" gives a 320x320 box with
    // `tight` set, "320x180" that box with `tight` clear, and "0" the largest box, also tight.
    auto side = ParseWhole(typed.size, kLargestPicture);
    // ffmpegthumbnailer's -s 0: the video's own size, which a fit into the largest box never exceeds.
    if (side == 0) side = kLargestPicture;
    run.tight = side.has_value();
    const auto box = side ? std::optional<Dimensions>(Dimensions{int(*side), int(*side)})
                          : ParseDimensions(typed.size, kLargestPicture);
    if (!box || box->width < 1)
        return UsageError("--size wants N or WxH, each side 1 to " + std::to_string(kLargestPicture) + ": " +
                          typed.size);
    run.size = *box;
    run.square = typed.square;
    run.filmStrip = typed.filmStrip;
    // Needs `tight` from above: a WxH box has no single side to make a square of.
    if (run.square && !run.tight) return UsageError("-a (--square) fills the square of --size N, not a WxH box");
    // Without --at, run.at is left as it was, which keeps "no time asked for" apart from a time of
    // 0.
    if (typed.at) {
        run.at = ParseMoment(*typed.at);
        if (!run.at) return UsageError("--at wants seconds (90, 1:30, 0:01:30) or 0% to 100%: " + *typed.at);
    }
    const auto quality = ParseWhole(typed.quality, 100);
    if (!quality || *quality < 1) return UsageError("--quality wants 1 to 100: " + typed.quality);
    run.quality = static_cast<int>(*quality);
    return std::nullopt;
}

// The contact sheet's grid (checked while parsing), name, gap and background.
std::optional<int> ResolveSheet(const TypedOptions& typed, RunSettings* settings) {
    RunSettings& run = *settings;
    // Gap and background are checked even when no sheet is asked for, so a bad value is an error
    // in any run.
    const auto gap = ParseWhole(typed.gap, 64);
    if (!gap) return UsageError("--gap wants 0 to 64 pixels: " + typed.gap);
    run.gap = static_cast<int>(*gap);
    const auto colour = ParseColour(typed.background);
    if (!colour) return UsageError("--background wants #rrggbb, white, black or grey: " + typed.background);
    run.background = *colour;
    if (!typed.sheet.empty()) {
        // Dereferenced without a test: this relies on the parser having accepted the grid under
        // the same limit, kLargestGrid. The list holds the grid and then OUT.
        run.sheetGrid = *ParseDimensions(typed.sheet[0], kLargestGrid);
        run.sheet = typed.sheet[1];
    }
    return std::nullopt;
}

// Where many files' thumbnails go, and how the workers read them.
std::optional<int> ResolveCollections(const TypedOptions& typed, RunSettings* settings) {
    RunSettings& run = *settings;
    run.outDir = typed.outDir;
    run.force = typed.force;
    run.timeout = typed.timeout;
    // hardware_concurrency may answer 0 when the count is unknown, hence the floor of 1. The
    // number must be settled before the memory limit, which is divided by it.
    run.jobs = typed.jobs > 0 ? static_cast<unsigned>(typed.jobs) : std::max(1u, std::thread::hardware_concurrency());
    run.nice = typed.nice ? kLowPriority : 0;
    run.memoryLimit = typed.memoryLimit ? *typed.memoryLimit : DefaultMemoryLimit(run.jobs);
    // A limit of 0, typed or from DefaultMemoryLimit, passes; any other must reach the least a
    // worker needs.
    if (run.memoryLimit != 0 && run.memoryLimit < kLeastMemoryLimit)
        return UsageError("--memory-limit wants 0 or at least " + std::to_string(kLeastMemoryLimit) + " MiB");
    return std::nullopt;
}

// --cache's flavors, distinct and in the order given, and the cache's root.
std::optional<int> ResolveCache(const TypedOptions& typed, RunSettings* settings) {
    RunSettings& run = *settings;
    if (!run.cache) return std::nullopt;
    // Reads what ResolvePictures, ResolveCollections and ResolveSheet stored, so it has to run
    // after them.
    if (!run.thumbnail.empty() || !run.outDir.empty() || !run.sheet.empty())
        return UsageError("--cache writes the cache's own files: no --thumbnail, --out-dir or --sheet");
    if (run.files.empty() && run.directories.empty()) return UsageError("--cache wants FILEs or --recursive DIR");
    const std::vector<std::string> asked =
        typed.flavors.empty() ? std::vector<std::string>{"normal", "large"} : typed.flavors;
    // All names are checked before the first is stored.
    for (const std::string& name : asked)
        if (!FindFlavor(name)) return UsageError("--flavor wants normal, large, x-large or xx-large: " + name);
    // Repeats are dropped at their second place: large, normal, large becomes large, normal.
    for (const std::string& name : asked)
        if (std::find(run.flavors.begin(), run.flavors.end(), name) == run.flavors.end()) run.flavors.push_back(name);
    run.cacheRoot = CacheRoot();
    if (run.cacheRoot.empty()) return UsageError("--cache needs XDG_CACHE_HOME or HOME set to an absolute path");
    return std::nullopt;
}

// What the groups ask of each other.
std::optional<int> CheckTogether(const TypedOptions& typed, const RunSettings& run) {
    // With 0 as the most allowed, ParseWhole yields a value only for zero, and the condition asks
    // whether there is a value, not what it is. The typed text is tested because run.size already
    // holds kLargestPicture by now.
    if (ParseWhole(typed.size, 0) && (!typed.sheet.empty() || !typed.previews.empty()))
        return UsageError("--size 0, the video's own size, is for thumbnails: give contact sheets and previews N");
    // Each cell can be as large as the whole --size box: a 4x3 grid at 320x180 counts as 1280 by
    // 540. The products are 64-bit so that they cannot overflow.
    if (!run.sheet.empty() && (int64_t{run.sheetGrid.width} * run.size.width > kLargestPicture * 2 ||
                               int64_t{run.sheetGrid.height} * run.size.height > kLargestPicture * 2))
        return UsageError("the contact sheet would be wider or taller than " + std::to_string(kLargestPicture * 2) +
                          " pixels: use a smaller --size");
    if (!run.desktop.empty() && (!run.files.empty() || !run.directories.empty() || run.cache))
        return UsageError("--desktop sets up this user's desktop: no FILE, --recursive or --cache");
    // Only FILEs can be counted here. How many files a folder holds is known once PlanJobs has
    // walked it, and its `claim` then refuses a second writer.
    if (run.files.size() > 1 && !run.thumbnail.empty())
        return UsageError("--thumbnail names one picture for one FILE; for many files use --out-dir");
    if (run.files.size() > 1 && !run.sheet.empty()) return UsageError("--sheet names one picture for one FILE");
    // "-" is standard output, which is no file to fill.
    if (run.inPlace && (run.thumbnail.empty() || run.thumbnail == "-"))
        return UsageError("--in-place fills the file named by --thumbnail");
    if (run.follow && run.directories.empty()) return UsageError("--follow is for --recursive");
    if (run.allFiles && run.directories.empty()) return UsageError("--all-files is for --recursive");
    if (!typed.flavors.empty() && !run.cache) return UsageError("--flavor chooses the sizes of --cache");
    return std::nullopt;
}

// The pictures' names say their format, and what shapes a thumbnail has one to shape.
std::optional<int> CheckPictureNames(const RunSettings& run) {
    // `--sheet 3x3 clip.mp4` took the FILE for OUT: with no FILE left, an existing
    // file under no picture's name was meant to be read, never a picture name.
    const std::pair<const std::string*, const char*> named[] = {
        {&run.thumbnail, "-o (--thumbnail) wants OUT before FILE"},
        {&run.sheet, "--sheet wants COLSxROWS, OUT, then FILE"}};
    std::error_code error;
    // Goes before the general name check, which would answer clip.mp4 with a list of picture
    // endings instead of saying that OUT is missing. It also applies when --format is given, while
    // the check below does not.
    for (const auto& [picture, usage] : named)
        if (!picture->empty() && *picture != "-" && !ImageFormatOf(*picture) && run.files.empty() &&
            run.directories.empty() && std::filesystem::is_regular_file(*picture, error))
            return UsageError(std::string(usage) + ": OUT is missing (" + *picture +
                              " is a file to read, not a picture name)");
    for (const std::string* picture : {&run.thumbnail, &run.sheet})
        if (!picture->empty() && run.format.empty() && !ImageFormatOf(*picture))
            return UsageError("pictures are .png, .jpg, .jpeg or .webp (or - for PNG on standard output): " + *picture);
    if (run.thumbnail == "-" && run.sheet == "-") return UsageError("only one picture can go to standard output");
    // ResolveGallery has set outDir by now, so --film-strip with --gallery passes without
    // --out-dir.
    if ((run.square || run.filmStrip) && run.thumbnail.empty() && run.outDir.empty())
        return UsageError("-a (--square) and -f (--film-strip) shape thumbnails: add -o OUT or --out-dir DIR");
    return std::nullopt;
}

}  // namespace

std::optional<int> ResolveSettings(const TypedOptions& typed, RunSettings* settings) {
    ResolveInput(typed, settings);
    ResolveOutput(typed, settings);
    ResolveDesktop(typed, settings);
    // These three fill the size, names, grid and folders that CheckTogether compares.
    for (const auto resolve : {ResolvePictures, ResolveSheet, ResolveCollections})
        if (const auto status = resolve(typed, settings)) return status;
    if (const auto status = CheckTogether(typed, *settings)) return status;
    // Previews go before the animation because they may set the default size it depends on. The
    // gallery goes last: it overwrites outDir, which ResolveAnimated reads as the user's own
    // --out-dir.
    for (const auto resolve : {ResolveCache, ResolvePreviews, ResolveAnimated, ResolveGallery})
        if (const auto status = resolve(typed, settings)) return status;
    return CheckPictureNames(*settings);
}
