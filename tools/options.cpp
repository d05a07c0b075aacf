/*
 * Turns the command line into one checked Options value, or into the exit status with which the
 * program should end. ParseCommandLine declares the options to CLI11 and lets it parse, then makes
 * a second pass over what came as text: sizes, times and numbers go through the small parsers
 * above it, and rules that span several options are tested along the way. Simple values land in
 * Options straight from CLI11, the rest wait in local variables. The order of the second pass
 * matters: the memory default divides by the number of jobs, and the preview rules may replace the
 * size.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "contact_sheet.h"
#include "image_file.h"
#include "thumbnail_cache.h"

namespace {

// Doubled, this is also the limit for each side of a whole contact sheet.
constexpr int kLargestPicture = 8192;  // a side of one thumbnail
constexpr int kLargestGrid = 32;       // a side of a contact sheet, in pictures
constexpr int kLargestPreviewGrid = 100;     // a side of a sprite sheet, in pictures
constexpr int kLargestSpriteSheet = 16383;   // pixels a side: WebP's limit, within JPEG's
// One day, 86400 seconds, as the longest step --every takes.
constexpr long long kMostPreviewSeconds = 24 * 3600;
constexpr long long kMostPreviews = 100000;
constexpr unsigned kMostJobs = 256;
constexpr int kLowPriority = 10;            // added to the workers' niceness by --nice
constexpr unsigned kLeastMemoryLimit = 256;  // MiB: FFmpeg and a few decoder threads fit

// Shared by the help and by UsageError, so both show the same line.
const char kUsageLine[] = "Usage: mediameta [OPTIONS] [FILE...]\n";

const char kDescription[] =
    "Prints what the mediameta library sees of media files (container format, video size,\n"
    "audio, length, tags) and draws thumbnails and contact sheets from their video as PNG,\n"
    "JPEG or WebP.\n"
    "With no FILE it shows the bundled sample clip.\n";

// The defaults and limits named in this text are typed by hand. A change to one in the code, such
// as the 160 pixels of a preview or the 256 MiB a worker needs at least, does not reach the help
// by itself.
const char kFooter[] =
    "TIME is seconds (90, 1:30, 0:01:30; the library seeks to whole seconds, so 12.5 is 12)\n"
    "or a percentage of the length (25%). A time at or past the end is taken as the last second.\n"
    "Without --at, the thumbnail is a representative pick: the first picture of 1/3, 10%, 1/2,\n"
    "2/3 and 90% of the length that is neither nearly one flat tone nor nearly all black or\n"
    "white, else the liveliest of them: at most 5 library calls. When no time gives a picture,\n"
    "the file's first picture is drawn instead (one more call, 6 at worst) and the report says so.\n"
    "Pictures are PNG, JPEG or WebP by the name's extension (.png, .jpg, .jpeg, .webp); \"-\"\n"
    "writes PNG to standard output, and the report then goes to standard error with --json\n"
    "only. A contact sheet has a header (name, size, length, video, format, audio, distinct\n"
    "pictures), a time on every tile, and times spread over the length but its first and\n"
    "last 5%; a tile that repeats the one before is tried once more a little later.\n"
    "With --out-dir, each file's thumbnail is DIR/NAME.png, where NAME is the file's name with\n"
    "its extension (clip.mkv -> clip.mkv.png) and, under --recursive, its folders below DIR.\n"
    "Existing thumbnails there are kept unless --force, so a stopped run can be resumed.\n"
    "When two --recursive DIRs hold the same relative name, the later one's thumbnail goes\n"
    "below a folder named after its DIR (DIR2NAME/clip.mkv.png) instead.\n"
    "A file without video gets none, and that is no failure (\"no video: no thumbnail\"),\n"
    "unless --strict; the same holds for --sheet.\n"
    "\n"
    "Each file is read in a worker process of its own (--jobs of them): a file that crashes\n"
    "the decoder (\"crashed: signal 11 (Segmentation fault)\"), takes longer than --timeout\n"
    "(\"timed out after 60 s\") or needs more than --memory-limit fails alone, and its worker\n"
    "is replaced. FIFOs, sockets and devices are refused (\"not a regular file\"). Pictures\n"
    "are written to a temporary file and renamed; links below --out-dir are not followed.\n"
    "Names and tags are shown with control characters escaped (\\x1b, \\u009b); JSON keeps\n"
    "them exact, and a name that is not UTF-8 also as \"file_bytes\" (\\xNN escapes).\n"
    "With --size N, the picture fits into NxN and is exactly that fit, never larger than the video.\n"
    "--cache fills the desktop's shared thumbnail cache ($XDG_CACHE_HOME/thumbnails, else\n"
    "~/.cache/thumbnails) that file managers read: one entry per --flavor (normal 128, large 256,\n"
    "x-large 512, xx-large 1024 pixels; default normal and large). Entries that match the file's\n"
    "modification time are left alone, and so are files recorded there as failed, unless --force;\n"
    "a file that cannot be drawn is recorded under fail/mediameta-VERSION/.\n"
    "--previews DIR writes seek-bar previews for web players and media servers: DIR/NAME.vtt,\n"
    "a WebVTT track with one cue per picture (NAME-K.jpg#xywh=X,Y,W,H), sprite sheets\n"
    "DIR/NAME-0.jpg, NAME-1.jpg ... of --grid pictures each (default 10x10), a picture every\n"
    "--every seconds (default 10) or --count of them spread over the length (at most one a\n"
    "second), each --size N on its longer side (default 160), and DIR/NAME.html, a page that\n"
    "plays the video with them (the player's files go to DIR/plyr/; serve DIR's parent with\n"
    "python3 -m http.server and open the page). A time the library cannot draw repeats the\n"
    "picture before. A current set (made with the same settings after the video last\n"
    "changed) is kept unless --force.\n"
    "Library and FFmpeg diagnostics go to standard error (nowhere with --quiet), so standard\n"
    "output holds only the report. With many files, a progress bar is drawn on standard error\n"
    "when it is a terminal, and a summary line ends the run. Ctrl-C or SIGTERM stops the run:\n"
    "partial pictures are removed, the JSON closed and the summary printed (a second Ctrl-C\n"
    "ends at once).\n"
    "\n"
    "Examples:\n"
    "  mediameta clip.mkv\n"
    "  mediameta --json clip.mkv | python3 -m json.tool\n"
    "  mediameta --thumbnail clip.jpg --size 256 clip.mkv\n"
    "  mediameta --thumbnail clip.png --size 640x360 --at 25% clip.mkv\n"
    "  mediameta --sheet 4x4 sheet.png --size 240 --background black clip.mkv\n"
    "  mediameta --recursive ~/Videos --out-dir thumbs --jobs 4 --json > videos.json\n"
    "  mediameta --cache --recursive ~/Videos --jobs 4\n"
    "  mediameta --previews previews --recursive ~/Videos --jobs 4\n"
    "\n"
    "Exit status: 0 when every file was read and every picture written, 1 when any failed,\n"
    "2 on a usage error, 130 (143) when stopped by SIGINT (SIGTERM).\n";

// Reads a whole number from 0 to `most`, digits only: no sign, space or fraction. Zero passes, so
// callers that need at least 1 test for it themselves. `*value` is also written when the number is
// above `most`, so it means something only after true.
bool ParseWhole(const std::string& text, long long most, long long* value) {
    // Nine digits reach 999999999 at most, which keeps atoll from overflowing.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    *value = std::atoll(text.c_str());
    return *value <= most;
}

// A validator that parses the option's text into `*into`, or answers why it cannot.
template <typename Value, typename Parse>
CLI::Validator ParsedInto(Value* into, Parse parse, std::string why) {
    // CLI11 takes an empty answer as acceptance and other text as the error to show. The lambda
    // keeps the pointer `into`, so its target must live until the parse is over. The text itself
    // is left as typed.
    return CLI::Validator(
        [into, parse, why](std::string& text) -> std::string {
            // `parse` answers with an optional; `*into` keeps its earlier value when that is
            // empty.
            const auto parsed = parse(text);
            if (!parsed) return why + ": " + text;
            *into = *parsed;
            return "";
        },
        "");
}

// Half the machine's memory shared by the workers, and never less than what one needs.
uint64_t DefaultMemoryLimit(unsigned jobs) {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // An unknown amount of memory gives 0, which means no limit.
    if (pages <= 0 || pageSize <= 0) return 0;
    const uint64_t mebibytes = uint64_t(pages) * uint64_t(pageSize) / (1024 * 1024);
    // With 16384 MiB and 4 jobs each worker gets 16384 / 2 / 4 = 2048 MiB. With 8192 MiB and 32
    // jobs the share would be 128, so the floor of 256 applies. The inner max keeps zero jobs from
    // dividing by zero.
    return std::max<uint64_t>(kLeastMemoryLimit, mebibytes / 2 / std::max(1u, jobs));
}

bool ParseDecimal(const std::string& text, double* value) {
    // The character test comes first because strtod alone would also take signs, exponents, hex,
    // "inf" and leading spaces.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // strtod must have used the whole text: "1.2.3" stops at the second point and a lone "."
    // converts nothing, so both fail. A run of digits too long for a double becomes infinite and
    // fails as well.
    return end == text.c_str() + text.size() && std::isfinite(*value);
}

// CLI11 2.1 spells the usage line from the options; ours names the positional plainly.
// The usage line comes first, then what the command does.
class HelpFormatter : public CLI::Formatter {
public:
    // Puts the description under the usage line; make_description then returns nothing, or the
    // text would appear twice.
    std::string make_usage(const CLI::App* app, std::string) const override {
        return std::string(kUsageLine) + "\n" + app->get_description();
    }
    std::string make_description(const CLI::App*) const override { return ""; }
    // CLI11 marks a two-value option " x 2"; OUT.png after COLSxROWS says it already.
    std::string make_option_opts(const CLI::Option* option) const override {
        std::string opts = CLI::Formatter::make_option_opts(option);
        // The suffix is cut only where it ends the text and something stands before it: "OUT.png x
        // 2" becomes "OUT.png".
        const std::string count = " x 2";
        if (opts.size() > count.size() && opts.compare(opts.size() - count.size(), count.size(), count) == 0)
            opts.resize(opts.size() - count.size());
        return opts;
    }
};

}  // namespace

// Prints the reason and the usage line to standard error and returns 2, the status for usage
// errors, so that callers can write `return UsageError(...)`.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "mediameta: %s\n%sRun 'mediameta --help' for more information.\n", message.c_str(),
                 kUsageLine);
    return 2;
}

// Gives the moment in whole seconds for a file of `length` seconds. The length counts only for
// percentages, and nothing is clamped here: 100% gives the length itself, so a caller that wants
// the last second has to step back.
int64_t Moment::SecondsInto(int64_t length) const {
    // The cast drops the fraction: 12.5 becomes 12.
    if (!percent) return static_cast<int64_t>(value);
    // 25% of 90 seconds is 22.5, so 22.
    return static_cast<int64_t>(std::floor(static_cast<double>(length) * value / 100.0));
}

// Reads "640x360" or "640X360", each side from 1 to `largest`, and answers nothing for other text.
std::optional<Dimensions> ParseDimensions(const std::string& text, int largest) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return std::nullopt;
    long long width = 0, height = 0;
    // The split is at the first x, so in "4x4x4" the second part is "4x4" and fails as a number. A
    // missing side, as in "x240", fails as empty text. Zero gets through ParseWhole and is refused
    // here.
    if (!ParseWhole(text.substr(0, x), largest, &width) || !ParseWhole(text.substr(x + 1), largest, &height) ||
        width < 1 || height < 1)
        return std::nullopt;
    return Dimensions{static_cast<int>(width), static_cast<int>(height)};
}

// Reads a percentage or a clock time. The result is not compared with a length, since none is
// known yet; SecondsInto applies the length later.
std::optional<Moment> ParseMoment(const std::string& text) {
    Moment moment;
    if (!text.empty() && text.back() == '%') {
        moment.percent = true;
        // Signs never get through ParseDecimal, so only the upper bound needs a test. Fractions
        // such as 12.5% are fine.
        if (!ParseDecimal(text.substr(0, text.size() - 1), &moment.value) || moment.value > 100) return std::nullopt;
        return moment;
    }
    moment.percent = false;
    // h:mm:ss, m:ss or plain seconds: each colon shifts what came before by 60.
    double seconds = 0;
    size_t start = 0;
    // Each turn reads one field. For "1:30" the first leaves seconds = 1 and the last gives 1 * 60
    // + 30 = 90; "0:01:30" goes through 0 and 1 to the same 90.
    for (int field = 0;; ++field) {
        const size_t colon = text.find(':', start);
        const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        double value = 0;
        // A fourth field is refused, and so is an empty one, as in ":30" or "1:".
        if (field > 2 || !ParseDecimal(part, &value)) return std::nullopt;
        if (colon == std::string::npos) {
            // Only a field after a colon must stay below 60: "90" and "90:00" are accepted, "1:75"
            // is not.
            if (field > 0 && value >= 60) return std::nullopt;
            moment.value = seconds * 60 + value;
            return moment;
        }
        // A fraction may stand only in the last field, so "1.5:30" is refused.
        if (part.find('.') != std::string::npos || (field > 0 && value >= 60)) return std::nullopt;
        seconds = seconds * 60 + value;
        start = colon + 1;
    }
}

// Returns nothing when the run should go on with `*options`, else the exit status: 0 after help or
// version, 2 after a usage error. After a status, `*options` may be only partly filled.
std::optional<int> ParseCommandLine(int argc, char** argv, Options* options) {
    CLI::App app{kDescription, "mediameta"};
    auto formatter = std::make_shared<HelpFormatter>();
    formatter->column_width(30);
    app.formatter(formatter);
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("mediameta ") + MEDIAMETA_VERSION, "Print the version and exit");

    // These stay text until the parse is over, so that a bad value gets its own message from the
    // second pass. Their initial values are the defaults, and those given to default_str are also
    // shown in the help.
    std::string size = "320x240", at, quality = "90", gap = "8", background = "white";
    std::vector<std::string> sheet;
    bool lowPriority = false;
    long long jobs = 1;
    uint64_t memoryLimit = 0;
    app.add_option("FILE", options->files, "Media files to read")->type_name("");
    auto* json = app.add_flag("--json", options->json, "Print a JSON array, one object per file");
    app.add_flag("--json-lines", options->jsonLines, "Print one JSON object per line, each as soon as its turn comes")
        ->excludes(json);
    auto* thumbnail =
        app.add_option("-t,--thumbnail", options->thumbnail, "Write the thumbnail of the one FILE (.png .jpg .webp, -)")
            ->type_name("OUT.png");
    app.add_option("-s,--size", size,
                   "N: fitted into NxN, no bands; WxH: a box, transparent bands")
        ->type_name("N|WxH")
        ->default_str(size);
    app.add_option("-a,--at", at, "Where the thumbnail is taken (see TIME); default: a representative pick")
        ->type_name("TIME");
    app.add_option("--format", options->format, "Picture format whatever the name says: png, jpg or webp")
        ->type_name("FMT")
        ->check(CLI::IsMember({"png", "jpg", "jpeg", "webp"}));
    app.add_option("--quality", quality, "JPEG and WebP quality, 1 to 100")->type_name("Q")->default_str(quality);
    // Takes two values, the grid and the file name. The validator is bound to index 0, so only the
    // grid is parsed, straight into sheetGrid; the name is taken from `sheet` after the parse.
    auto* sheetOption =
        app.add_option("--sheet", sheet, "Draw a contact sheet of COLSxROWS tiles of the one FILE")
            ->type_name("COLSxROWS OUT.png")
            ->expected(2)
            ->allow_extra_args(false)
            ->check(ParsedInto(
                        &options->sheetGrid, [](const std::string& text) { return ParseDimensions(text, kLargestGrid); },
                        "wants COLSxROWS, each 1 to " + std::to_string(kLargestGrid) + ", then OUT.png")
                        .application_index(0));
    app.add_option("--gap", gap, "Contact sheet: pixels around and between tiles, 0 to 64")
        ->type_name("PX")
        ->default_str(gap);
    app.add_option("--background", background, "Contact sheet: #rrggbb, white, black or grey")
        ->type_name("COLOUR")
        ->default_str(background);
    // A vector option would otherwise go on taking the arguments after it. Limited to one value
    // each time, `-r A clip.mkv` leaves clip.mkv as a FILE, and TakeAll gathers the DIRs of
    // repeated options.
    auto* recursive =
        app.add_option("-r,--recursive", options->directories, "Read every file under DIR, hidden ones aside (repeatable)")
            ->type_name("DIR")
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* outDir =
        app.add_option("-o,--out-dir", options->outDir, "Write each file's thumbnail into DIR (see below)")->type_name("DIR");
    // CLI11 makes an exclusion hold in both directions, so it is stated once for each pair.
    // --out-dir and --recursive remain free to be used together.
    thumbnail->excludes(outDir)->excludes(recursive);
    sheetOption->excludes(recursive);
    app.add_flag("-f,--force", options->force, "Replace existing thumbnails in --out-dir or current --cache entries");
    app.add_flag("--strict", options->strict, "Count files without video as failed under --out-dir and --sheet");
    // Bound to no variable: the validator stores the number in `jobs`, which stays 1 when the
    // option is absent.
    app.add_option("-j,--jobs", "Worker processes, each reading one file at a time; 0: one per core")
        ->type_name("N")
        ->default_str("1")
        ->check(ParsedInto(
            &jobs,
            [](const std::string& text) -> std::optional<long long> {
                long long value = 0;
                return ParseWhole(text, kMostJobs, &value) ? std::optional<long long>(value) : std::nullopt;
            },
            "wants 0 to " + std::to_string(kMostJobs)));
    // default_str only changes what the help shows; without the option, the field keeps the value
    // it already had. The empty description keeps the range out of the help.
    app.add_option("--timeout", options->timeout, "Seconds one file may take before it fails; 0: no limit")
        ->type_name("SECONDS")
        ->default_str("60")
        ->check(CLI::Range(0u, 7u * 24 * 3600).description(""));
    // The pointer is kept because its count later tells an explicit 0 from an absent option.
    auto* memory = app.add_option("--memory-limit", memoryLimit,
                                  "Memory of each worker; 0: no limit (default: half the RAM shared by the jobs)")
                       ->type_name("MiB")
                       ->check(CLI::Range(uint64_t{0}, uint64_t{1} << 30).description(""));
    app.add_flag("--nice", lowPriority, "Read the files at low priority (niceness +10), as a thumbnailer should");
    app.add_flag("--cache", options->cache, "Fill the desktop's thumbnail cache for every FILE (see below)");
    app.add_option("--flavor", options->flavors, "Cache size to fill: normal, large, x-large, xx-large (repeatable)")
        ->type_name("NAME")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* previews = app.add_option("--previews", options->previews,
                                    "Write seek-bar previews of every FILE into DIR: track, sprite sheets, page")
                         ->type_name("DIR");
    // Empty text means not given, and then the values already in Options stand. The defaults shown
    // in the help do not set them.
    std::string every, count, previewGrid;
    auto* everyOption = app.add_option("--every", every, "Previews: seconds from one picture to the next")
                            ->type_name("SECONDS")
                            ->default_str("10");
    auto* countOption =
        app.add_option("--count", count, "Previews: this many pictures spread over the length instead")->type_name("N");
    everyOption->excludes(countOption);
    auto* gridOption = app.add_option("--grid", previewGrid, "Previews: pictures per sprite sheet")
                           ->type_name("COLSxROWS")
                           ->default_str("10x10");
    auto* baseUrl = app.add_option("--base-url", options->baseUrl,
                                   "Previews: put URL before the sheets' names in the track (default: relative)")
                        ->type_name("URL");
    auto* page = app.add_option("--page", options->page, "Previews: the one FILE's page goes to PATH, not DIR/NAME.html")
                     ->type_name("PATH");
    // Each of these means something only for previews, so CLI11 refuses it without --previews.
    for (CLI::Option* detail : {everyOption, countOption, gridOption, baseUrl, page}) detail->needs(previews);
    previews->excludes(thumbnail)->excludes(outDir)->excludes(sheetOption)->excludes(app.get_option("--at"));
    auto* sizeOption = app.get_option("--size");
    app.add_flag("-q,--quiet", options->quiet, "No library diagnostics, progress or summary; failures still shown");
    // An empty group hides the option from the help; it marks the worker processes that the
    // program starts from itself.
    app.add_flag("--worker", options->worker)->group("");

    // CLI11 reports help and version as exceptions too. Both derive from ParseError, so their
    // handlers must come before the general one, or --help would end as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return 0;
    } catch (const CLI::ParseError& error) {
        return UsageError(error.what());
    }

    // A lone number N means a tight fit and becomes the box NxN; other text must be WxH. "256"
    // gives 256x256 with tight set, "640x360" leaves it unset. "9000" is above the limit, fails
    // the first reading, has no x for the second and is refused.
    long long side = 0;
    options->tight = ParseWhole(size, kLargestPicture, &side);
    const auto box = options->tight ? std::optional<Dimensions>(Dimensions{int(side), int(side)})
                                    : ParseDimensions(size, kLargestPicture);
    // Catches "0", which ParseWhole accepts; ParseDimensions has already refused zero sides.
    if (!box || box->width < 1)
        return UsageError("--size wants N or WxH, each side 1 to " + std::to_string(kLargestPicture) + ": " + size);
    options->size = *box;
    // Kept apart from the moment itself, so that an explicit 0 differs from no --at, which leaves
    // the choice to the representative pick.
    options->atAsked = !at.empty();
    if (options->atAsked) {
        const auto moment = ParseMoment(at);
        if (!moment) return UsageError("--at wants seconds (90, 1:30, 0:01:30) or 0% to 100%: " + at);
        options->at = *moment;
    }
    // Reused by the numeric checks below; each copies it into Options only after its own test has
    // passed.
    long long number = 0;
    if (!ParseWhole(quality, 100, &number) || number < 1) return UsageError("--quality wants 1 to 100: " + quality);
    options->quality = static_cast<int>(number);
    // Zero is allowed here: the tiles then touch.
    if (!ParseWhole(gap, 64, &number)) return UsageError("--gap wants 0 to 64 pixels: " + gap);
    options->gap = static_cast<int>(number);
    const auto colour = ParseColour(background);
    if (!colour) return UsageError("--background wants #rrggbb, white, black or grey: " + background);
    options->background = *colour;
    // hardware_concurrency may answer 0 when the count is unknown, hence the floor of one worker.
    // This has to be settled before the memory default, which is divided by it.
    options->jobs = jobs > 0 ? static_cast<unsigned>(jobs) : std::max(1u, std::thread::hardware_concurrency());
    options->nice = lowPriority ? kLowPriority : 0;
    options->memoryLimit = memory->count() > 0 ? memoryLimit : DefaultMemoryLimit(options->jobs);
    // Refuses 1 to 255. The computed default is either 0 or at least the floor, so only a typed
    // value can fail.
    if (options->memoryLimit != 0 && options->memoryLimit < kLeastMemoryLimit)
        return UsageError("--memory-limit wants 0 or at least " + std::to_string(kLeastMemoryLimit) + " MiB");
    // CLI11 has made sure that both values are there, so the second can be read without a test.
    if (!sheet.empty()) {
        options->sheet = sheet[1];
        // 32 columns of 320 pixels make 10240 and pass; 32 of 600 make 19200, above the limit of
        // 16384.
        if (int64_t{options->sheetGrid.width} * options->size.width > kLargestPicture * 2 ||
            int64_t{options->sheetGrid.height} * options->size.height > kLargestPicture * 2)
            return UsageError("the contact sheet would be wider or taller than " + std::to_string(kLargestPicture * 2) +
                              " pixels: use a smaller --size");
    }
    // Several FILEs would all be drawn to one name. CLI11's exclusions cover --recursive, but the
    // number of FILEs is known only after the parse.
    if (options->files.size() > 1 && !options->thumbnail.empty())
        return UsageError("--thumbnail names one picture for one FILE; for many files use --out-dir");
    if (options->files.size() > 1 && !options->sheet.empty()) return UsageError("--sheet names one picture for one FILE");
    if (!options->flavors.empty() && !options->cache) return UsageError("--flavor chooses the sizes of --cache");
    if (options->cache) {
        if (!options->thumbnail.empty() || !options->outDir.empty() || !options->sheet.empty())
            return UsageError("--cache writes the cache's own files: no --thumbnail, --out-dir or --sheet");
        // The bundled sample, shown when no FILE is given, is not something to put in the cache.
        if (options->files.empty() && options->directories.empty())
            return UsageError("--cache wants FILEs or --recursive DIR");
        // Filled in before the names are checked, so the defaults pass through the same test as
        // typed ones.
        if (options->flavors.empty()) options->flavors = {"normal", "large"};
        for (const std::string& name : options->flavors)
            if (!FindFlavor(name)) return UsageError("--flavor wants normal, large, x-large or xx-large: " + name);
        // Drops repeated names but keeps the order: large, normal, large becomes large, normal.
        // Each size is then filled once for a file.
        std::vector<std::string> distinct;
        for (const std::string& name : options->flavors)
            if (std::find(distinct.begin(), distinct.end(), name) == distinct.end()) distinct.push_back(name);
        options->flavors = distinct;
        options->cacheRoot = CacheRoot();
        // An empty root means that no usable cache folder could be derived from the environment.
        if (options->cacheRoot.empty())
            return UsageError("--cache needs XDG_CACHE_HOME or HOME set to an absolute path");
    }
    if (!options->previews.empty()) {
        if (options->cache) return UsageError("--previews and --cache write different files: one at a time");
        // Asks whether --size was typed, not what it holds: its default 320x240 is a WxH box and
        // would be refused by the next branch. Without it, previews fit into 160x160.
        if (sizeOption->count() == 0) {
            options->size = {160, 160};
            options->tight = true;
        } else if (!options->tight) {
            return UsageError("--previews wants --size N, the longer side of each picture: " + size);
        }
        // ParseWhole runs first and sets `number`, which the test for zero then reads. The same
        // holds for --count below.
        if (!every.empty() && (!ParseWhole(every, kMostPreviewSeconds, &number) || number < 1))
            return UsageError("--every wants whole seconds, 1 to " + std::to_string(kMostPreviewSeconds) + ": " + every);
        if (!every.empty()) options->previewEvery = number;
        if (!count.empty() && (!ParseWhole(count, kMostPreviews, &number) || number < 1))
            return UsageError("--count wants 1 to " + std::to_string(kMostPreviews) + " pictures: " + count);
        if (!count.empty()) options->previewCount = number;
        if (!previewGrid.empty()) {
            const auto grid = ParseDimensions(previewGrid, kLargestPreviewGrid);
            if (!grid)
                return UsageError("--grid wants COLSxROWS, each 1 to " + std::to_string(kLargestPreviewGrid) + ": " +
                                  previewGrid);
            options->previewGrid = *grid;
        }
        // Checked after the size and grid are final. 10 columns of 160 pixels make 1600; 100
        // columns of 160 make 16000 and still fit, while 100 of 164 make 16400 and are refused.
        if (int64_t{options->previewGrid.width} * options->size.width > kLargestSpriteSheet ||
            int64_t{options->previewGrid.height} * options->size.height > kLargestSpriteSheet)
            return UsageError("a sprite sheet would be wider or taller than " + std::to_string(kLargestSpriteSheet) +
                              " pixels: use a smaller --size or --grid");
        // The URL goes into the track as it is: one line, nothing a cue could end at.
        for (const char c : options->baseUrl)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
                return UsageError("--base-url wants a URL without spaces or control characters");
        // In WebVTT "-->" marks a timing line, so it cannot stand in the text of a cue.
        if (options->baseUrl.find("-->") != std::string::npos) return UsageError("--base-url cannot hold \"-->\"");
        // A single path cannot serve several pages, and a folder may hold any number of files, so
        // --recursive is refused even beside one FILE.
        if (!options->page.empty() && (options->files.size() != 1 || !options->directories.empty()))
            return UsageError("--page names the page of one FILE");
    }
    // The name has to tell the format only when --format does not; with --format, any name passes.
    for (const std::string* picture : {&options->thumbnail, &options->sheet})
        if (!picture->empty() && options->format.empty() && !ImageFormatOf(*picture))
            return UsageError("pictures are .png, .jpg, .jpeg or .webp (or - for PNG on standard output): " +
                              *picture);
    // Two pictures in one stream could not be told apart by whoever reads it.
    if (options->thumbnail == "-" && options->sheet == "-")
        return UsageError("only one picture can go to standard output");
    // Nothing to report: the caller goes on with the filled Options.
    return std::nullopt;
}
