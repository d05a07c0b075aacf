/*
 * Builds the command's option set with CLI11, lays out its help and turns argv into a
 * TypedOptions. DefineOptions puts the set together from one function per group, which bind the
 * options to the fields they fill; some options are also kept in a Linked, so that Link can state
 * the exclusions once the groups exist. ParseCommandLine parses with that set and gives back
 * either an exit status or nothing, in which case the run goes on. OptionNames builds the same set
 * without parsing, just to list the names.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <set>

#include "cli/option_help.h"
#include "cli/values.h"
#include "job/settings.h"
#include "report/terminal_text.h"

namespace {

// Shared by the head of the help and by UsageError. The closing newline is part of it: UsageError
// prints its "Run 'mediameta --help'" hint directly after it, and make_usage adds one more newline
// for a blank line.
const char kUsageLine[] = "Usage: mediameta [OPTIONS] [FILE...]\n";

const char kDescription[] =
    "Prints what the mediameta library sees of media files (container format, video size,\n"
    "audio, length, tags) and draws thumbnails and contact sheets from their video as PNG,\n"
    "JPEG or WebP.\n"
    "With no FILE it shows the bundled sample clip.\n";

// NewApp appends the exit statuses to this text, so the blank line at its end separates the
// examples from them. The defaults and limits quoted here are plain words that do not follow the
// code: a changed default or a new exclusion in Link has to be written here too.
const char kFooter[] =
    "TIME is seconds (90, 1:30, 0:01:30; the library seeks to whole seconds, so 12.5 is 12)\n"
    "or a percentage of the length (25%). A time at or past the end is taken as the last second.\n"
    "Without --at, the thumbnail is a representative pick: the first picture of 1/3, 10%, 1/2,\n"
    "2/3 and 90% of the length that is neither nearly one flat tone nor nearly all black or\n"
    "white, else the liveliest of them: at most 5 library calls. When no time gives a picture,\n"
    "the file's first picture is drawn instead (one more call, 6 at worst) and the report says so.\n"
    "The library draws from the key frame at or before the time asked, so a picture may come\n"
    "from a little earlier: the report gives the time asked, never a time the picture shows.\n"
    "Pictures are PNG, JPEG or WebP by the name's extension (.png, .jpg, .jpeg, .webp); \"-\"\n"
    "writes PNG to standard output, and the report then goes to standard error with --json\n"
    "only. A contact sheet has a header (name, size, length, video, format, audio, distinct\n"
    "pictures), a time on every tile, and times spread over the length but its first and\n"
    "last 5%; a tile that repeats the one before is tried once more a little later.\n"
    "With --out-dir, each file's thumbnail is DIR/NAME.png, where NAME is the file's name with\n"
    "its extension (clip.mkv -> clip.mkv.png) and, under --recursive, its folders below DIR.\n"
    "Thumbnails already there are kept unless --force: a run that was stopped resumes.\n"
    "With several DIRs, or DIRs and FILEs, each DIR's thumbnails go below a folder named\n"
    "after it (DIR/, then DIR-2/ for a second DIR of that name), and a FILE whose name an\n"
    "earlier FILE took is PARENT-NAME.png (PARENT: its folder), then PARENT-NAME-2.png.\n"
    "--recursive reads the video and audio files below DIR by their names' MIME types (all\n"
    "with --all-files), no link (--follow does), FIFO, socket or device, and skips the output\n"
    "folder, the cache and the pictures it wrote; what it passes by is counted in the summary.\n"
    "A folder that vanishes or cannot be read is noted, and the run then exits 1.\n"
    "A file without a picture (audio without a cover) gets none, and that is no failure\n"
    "(\"no video: no thumbnail\") unless --strict, for --thumbnail, --out-dir, --sheet, --cache and\n"
    "--previews.\n"
    "With -a, the picture is cropped to fill the square of --size N; with -f, film strip holes\n"
    "run down both sides of it. The short options are ffmpegthumbnailer's (-i -o -s -t -q -c -a -f),\n"
    "and a run in its form (-i IN -o OUT, without --json) prints nothing unless a file fails.\n"
    "\n"
    "Each file is read in a worker process of its own (--jobs of them): a file that crashes\n"
    "the decoder (\"crashed: signal 11 (Segmentation fault)\"), takes longer than --timeout\n"
    "(\"timed out after 60 s\") or needs more than --memory-limit (\"over the memory limit\")\n"
    "fails alone, and its worker is replaced; none of these is recorded in the cache's fail/.\n"
    "FIFOs, sockets, devices and the kernel's files are refused (\"not a regular file\"). Pictures\n"
    "are written to a temporary file and renamed (with --in-place, an empty file prepared\n"
    "at --thumbnail is filled instead); links below --out-dir or the cache are not followed.\n"
    "A picture may be read by whom the video may be read by, within the umask.\n"
    "Names and tags are shown with control characters escaped (\\x1b, \\u009b); JSON keeps\n"
    "them exact, and a name or tags that are not UTF-8 also as \"file_bytes\" and \"tags_bytes\"\n"
    "(\\xNN escapes).\n"
    "With --size N (default 320), the picture fits into NxN and is exactly that fit, never larger\n"
    "than the video; with --size WxH it is centred in that box, with transparent bands.\n"
    "--cache fills the desktop's shared thumbnail cache ($XDG_CACHE_HOME/thumbnails, else\n"
    "~/.cache/thumbnails) that file managers read: one entry per --flavor (normal 128, large 256,\n"
    "x-large 512, xx-large 1024 pixels; default normal and large). Entries that match the file's\n"
    "modification time are left alone, and so are files recorded there as failed (both count as\n"
    "up to date), unless --force; a file that cannot be drawn is recorded under\n"
    "fail/mediameta-VERSION/.\n"
    "--previews DIR writes DIR/NAME.vtt, a WebVTT track with one cue per picture\n"
    "(NAME-K.jpg#xywh=X,Y,W,H), sprite sheets DIR/NAME-0.jpg, NAME-1.jpg and so on of --grid\n"
    "pictures each (default 10x10), a picture every\n"
    "--every seconds (default 10) or --count of them spread over the length (at most one a\n"
    "second), each --size N on its longer side (default 160), and DIR/NAME.html, a page that\n"
    "plays the video with them (the player's files go to DIR/plyr/; serve DIR's parent with\n"
    "python3 -m http.server and open the page). A time the library cannot draw repeats the\n"
    "picture before; a picture equal to the one before counts as a repeat. The files have at\n"
    "most the video's read permissions. One FILE's previews are drawn on --jobs threads. A\n"
    "current set (made with the same settings after the video last changed) is kept unless\n"
    "--force.\n"
    "A file that fails is named on standard error with the reason, in FFmpeg's words where it\n"
    "gave some (\"could not open: moov atom not found\", \"could not open: not a media file\").\n"
    "The library's and FFmpeg's own lines are shown only with --verbose, a few for each file\n"
    "and the rest counted. Standard output holds only the report. With many files, a progress\n"
    "bar is drawn on standard error when it is a terminal, and a summary line ends the run.\n"
    "Ctrl-C or SIGTERM stops the run: partial pictures are removed, the JSON closed and the\n"
    "summary printed (a second Ctrl-C ends at once).\n"
    "--animated OUT.webp writes an animated WebP of the one FILE: --count pictures (default 10)\n"
    "spread over the length but its first and last 5%, each --size N (default 320) and shown\n"
    "for --delay MS (default 500), looping; with --out-dir, each file's DIR/NAME.webp.\n"
    "Not together: --thumbnail with --out-dir or --recursive, --sheet with --recursive, --json\n"
    "with --json-lines, -q with --quality, --cache with pictures of other kinds, --previews\n"
    "with --thumbnail, --out-dir, --sheet or --at, --animated with --previews, --sheet or --at,\n"
    "--gallery with --thumbnail, --out-dir, --previews, --animated, --sheet or --at.\n"
    "\n"
    "Examples:\n"
    "  mediameta clip.mkv\n"
    "  mediameta --json clip.mkv | python3 -m json.tool\n"
    "  mediameta --thumbnail clip.jpg --size 256 clip.mkv\n"
    "  mediameta --thumbnail clip.png --size 640x360 --at 25% clip.mkv\n"
    "  mediameta -i clip.mkv -o clip.jpg -s 256 -t 25% -q 8 -f\n"
    "  mediameta --sheet 4x4 sheet.png --size 240 --background black clip.mkv\n"
    "  mediameta --recursive ~/Videos --out-dir thumbs --jobs 4 --json > videos.json\n"
    "  mediameta --cache --recursive ~/Videos --jobs 4\n"
    "  mediameta --previews previews --recursive ~/Videos --jobs 4\n"
    "  mediameta --gallery gallery --recursive ~/Videos --jobs 4\n"
    "\n";

// The help's groups, in the order it shows them.
const char kInput[] = "Input", kPictures[] = "Pictures", kSheets[] = "Sheets", kPreviews[] = "Seek-bar previews",
           kCollections[] = "Collections", kDesktop[] = "Desktop", kOutput[] = "Output";

// A validator that answers why the option's text does not parse.
template <typename Parse>
CLI::Validator Checked(Parse parse, std::string why) {
    // CLI11 takes an empty answer as acceptance and any other text as the error. The parse result
    // is tested for presence alone, so `parse` should return an optional: with ParseWhole, "0"
    // gives a value that holds 0 and passes, where a bare number 0 would count as a failure. Both
    // captures are copies because the validator lives on in the option after this call.
    return CLI::Validator(
        [parse, why](std::string& text) -> std::string { return parse(text) ? "" : why + ": " + text; }, "");
}

// CLI11 2.1 spells the usage line from the options; ours names the positional plainly.
// The usage line comes first, then what the command does.
class HelpFormatter : public CLI::Formatter {
public:
    // Carries the description as well, since make_help below asks for usage, positionals, groups
    // and footer but for no separate description.
    std::string make_usage(const CLI::App* app, std::string) const override {
        return std::string(kUsageLine) + "\n" + app->get_description();
    }
    std::string make_description(const CLI::App*) const override { return ""; }
    // The type and default only: conflicts are said in the options' text, not
    // in CLI11's inline "Excludes:" lists, and OUT after COLSxROWS needs no " x 2".
    std::string make_option_opts(const CLI::Option* option) const override {
        // Builds what follows the option's name, each part with its own leading space: a type name
        // N with the default 1 gives " N=1", and a positional gets " ..." at the end.
        std::string opts;
        if (option->get_type_size() == 0) return opts;
        if (!option->get_type_name().empty()) opts += " " + option->get_type_name();
        if (!option->get_default_str().empty()) opts += "=" + option->get_default_str();
        if (option->get_positional()) opts += " ...";
        return opts;
    }
    // The groups in a fixed order, whatever order the options are defined in: -h
    // gives each option a line, --help (CLI11's "all" mode) its long help too.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        // Replaces CLI11's own layout as a whole, so a part that is not added here does not appear
        // in the help at all.
        std::string text = make_usage(app, name) + make_positionals(app);
        // An option is shown only if its group is in this list; one left in CLI11's default group,
        // or put in a new group that is not added here, parses but is missing from both forms of
        // help. The comparison is by text, as get_group() returns a std::string.
        for (const char* group : {kInput, kPictures, kSheets, kPreviews, kCollections, kDesktop, kOutput}) {
            const auto options = app->get_options(
                [&](const CLI::Option* option) { return option->get_group() == group && option->nonpositional(); });
            // Without this, a group that has no options would still get its heading.
            if (options.empty()) continue;
            // The short form goes back to CLI11's make_group, which formats each option through
            // make_option_opts above, so the types and defaults look alike in both forms.
            if (mode != CLI::AppFormatMode::All) {
                text += make_group(group, false, options);
                continue;
            }
            text += "\n" + std::string(group) + ":\n";
            // Holds addresses of table entries, so two options count as one when FindOptionHelp
            // returns the same entry for both. The set starts anew for each group: options that
            // share an entry must also share a group, or the entry is printed twice.
            std::set<const OptionHelp*> shown;  // -h and --help share one entry
            for (const CLI::Option* option : options) {
                const OptionHelp* help = HelpOf(option);
                // An option without a table entry is not dropped: it goes on to the next
                // statement, which falls back to CLI11's spelling of its names and adds no long
                // text.
                if (help && !shown.insert(help).second) continue;
                text += "  " + (help ? std::string(help->names) : make_option_name(option, false)) +
                        make_option_opts(option) + "\n" + (help ? FillLines(PlainHelp(help->text), 8, 80) : "");
            }
        }
        return text + "\n" + make_footer(app);
    }

private:
    // The option's entry in the one table the manual page is made from.
    static const OptionHelp* HelpOf(const CLI::Option* option) {
        // The first long name is the key, and a short name serves only where there is no long one:
        // "-i,--input" is looked up as "--input", "-q" as "-q". Renaming or reordering long names
        // therefore has to be matched in the table. Taking the first short name relies on the
        // option having a name with dashes, which the nonpositional() filter in make_help ensures.
        return FindOptionHelp(option->get_lnames().empty() ? "-" + option->get_snames().front()
                                                           : "--" + option->get_lnames().front());
    }
};

// The options others exclude or need, kept as their groups define them.
struct Linked {
    // These pointers are borrowed: the CLI::App owns the options, and they stay valid as long as
    // it does. They start as null and are set by the Define functions; Link follows them without a
    // test, so each must be set before Link runs.
    CLI::Option* thumbnail = nullptr;
    CLI::Option* at = nullptr;
    CLI::Option* sheet = nullptr;
    CLI::Option* recursive = nullptr;
    CLI::Option* outDir = nullptr;
    CLI::Option* previews = nullptr;
    CLI::Option* animated = nullptr;
    CLI::Option* gallery = nullptr;
};

// The command, its help's layout, --help and --version.
std::unique_ptr<CLI::App> NewApp() {
    auto app = std::make_unique<CLI::App>(kDescription, "mediameta");
    // Both help() calls in ParseCommandLine end up in this formatter's make_help.
    auto formatter = std::make_shared<HelpFormatter>();
    formatter->column_width(30);
    app->formatter(formatter);
    app->footer(kFooter + HelpExitStatuses());
    // The text given here is what the CallForVersion exception carries, and ParseCommandLine
    // prints it from there.
    app->set_version_flag("--version", std::string("mediameta ") + MEDIAMETA_VERSION,
                          "Print the version and the FFmpeg series bound here, and exit")
        ->group(kOutput);
    // A new CLI::App already owns "-h,--help" as its help flag. This call replaces it with -h
    // alone and so frees the name --help for the next call; in the opposite order, adding --help
    // would fail as a duplicate.
    app->set_help_flag("-h", "Print each option in a line, and exit")->group(kOutput);
    app->set_help_all_flag("--help", "Print each option at length, and exit")->group(kOutput);
    return app;
}

void DefineInput(CLI::App* app, TypedOptions* typed, Linked* linked) {
    // One value for each -i, and no extra ones: a vector option would otherwise go on taking the
    // words after it. So "-i a.mkv b.mkv" puts a.mkv in `inputs` and leaves b.mkv to the
    // positional FILE, while TakeAll makes "-i a.mkv -i b.mkv" keep both.
    app->add_option("-i,--input", typed->inputs, "A media file to read, as FILE (repeatable)")
        ->type_name("FILE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(kInput);
    // Takes its values the same way as --input: "-r DIR clip.mkv" reads clip.mkv as a FILE, not as
    // a second folder.
    linked->recursive = app->add_option("-r,--recursive", typed->directories,
                                        "Read the media under DIR, hidden files aside (repeatable)")
                            ->type_name("DIR")
                            ->expected(1)
                            ->allow_extra_args(false)
                            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                            ->group(kInput);
    app->add_flag("--follow", typed->follow, "--recursive: read links to files and folders too (loops are cut)")
        ->group(kInput);
    app->add_flag("--all-files", typed->allFiles, "--recursive: try every file, not only video and audio by name")
        ->group(kInput);
}

void DefinePictures(CLI::App* app, TypedOptions* typed, std::string* at, Linked* linked) {
    linked->thumbnail = app->add_option("-o,--thumbnail", typed->thumbnail,
                                        "The one FILE's thumbnail (.png .jpg .webp, - for standard output)")
                            ->type_name("OUT")
                            ->group(kPictures);
    // default_str sets just the text the help shows; the value used when --size is absent is the
    // one TypedOptions starts with. Reading that field here keeps the two in step.
    app->add_option("-s,--size", typed->size,
                    "N: fitted into NxN, no bands (0: the video's own size); WxH: a box, transparent bands")
        ->type_name("N|WxH")
        ->default_str(typed->size)
        ->group(kPictures);
    // Bound to a plain string outside TypedOptions; ParseCommandLine copies it over only if the
    // option was given, so that no time asked stays distinct from a time asked.
    linked->at =
        app->add_option("-t,--at", *at, "Where the thumbnail is taken (see TIME); default: a representative pick")
            ->type_name("TIME")
            ->group(kPictures);
    // The names are matched exactly, so "PNG" is refused. "jpg" is accepted beside "jpeg" and
    // stored as it was typed.
    app->add_option("-c,--format", typed->format, "Picture format whatever the name says: png, jpeg or webp")
        ->type_name("FMT")
        ->check(CLI::IsMember({"png", "jpg", "jpeg", "webp"}).description(""))
        ->group(kPictures);
    auto* quality = app->add_option("--quality", typed->quality, "JPEG and WebP quality, 1 to 100")
                        ->type_name("Q")
                        ->default_str(typed->quality)
                        ->group(kPictures);
    // Writes to the same field as --quality, rescaled from tenths, so that later code sees one
    // scale. It must be a transform: CLI11 lets a check look at the text but discards its changes.
    // The two options exclude each other because they would overwrite one another's value.
    app->add_option("-q", typed->quality, "The same from 0 (worst) to 10 (best): 8 is --quality 80")
        ->type_name("N")
        ->transform(CLI::Validator(
            [](std::string& text) -> std::string {
                const auto tenth = ParseWhole(text, 10);
                if (!tenth) return "wants 0 to 10: " + text;
                // 8 becomes 80 and 10 becomes 100, but 0 would become 0, below the scale of
                // --quality, which starts at 1; the maximum lifts it to 1.
                text = std::to_string(std::max<long long>(1, *tenth * 10));
                return "";
            },
            ""))
        ->excludes(quality)
        ->group(kPictures);
    app->add_flag("-a,--square", typed->square, "Crop the picture to fill N x N (--size N), as a square")
        ->group(kPictures);
    app->add_flag("-f,--film-strip", typed->filmStrip, "Draw film strip holes down both sides of the thumbnail")
        ->group(kPictures);
}

void DefineSheets(CLI::App* app, TypedOptions* typed, Linked* linked) {
    // Each use takes two words, as in "--sheet 4x4 sheet.png", and leaves the word after them to
    // FILE. application_index(0) limits the check to the first of the two; without it, the output
    // name would be tested as COLSxROWS too and refused.
    linked->sheet =
        app->add_option("--sheet", typed->sheet, "A contact sheet of COLSxROWS tiles of the one FILE (.png .jpg .webp)")
            ->type_name("COLSxROWS OUT")
            ->group(kSheets)
            ->expected(2)
            ->allow_extra_args(false)
            ->check(Checked([](const std::string& text) { return ParseDimensions(text, kLargestGrid); },
                            "wants COLSxROWS, each 1 to " + std::to_string(kLargestGrid) + ", then OUT.png")
                        .application_index(0));
    app->add_option("--gap", typed->gap, "Contact sheet: pixels around and between tiles, 0 to 64")
        ->type_name("PX")
        ->default_str(typed->gap)
        ->group(kSheets);
    app->add_option("--background", typed->background, "Contact sheet: #rrggbb, white, black or grey")
        ->type_name("COLOUR")
        ->default_str(typed->background)
        ->group(kSheets);
}

void DefinePreviews(CLI::App* app, TypedOptions* typed, Linked* linked) {
    linked->previews = app->add_option("--previews", typed->previews,
                                       "Write seek-bar previews of every FILE into DIR: track, sprite sheets, page")
                           ->type_name("DIR")
                           ->group(kPreviews);
    // `typed->every` holds its initial value even when --count is given instead, so it does not
    // tell by itself which of the two was asked for.
    auto* every = app->add_option("--every", typed->every, "Previews: seconds from one picture to the next")
                      ->type_name("SECONDS")
                      ->default_str(typed->every);
    auto* count = app->add_option("--count", typed->count,
                                  "Previews: this many pictures spread over the length instead; --animated: pictures")
                      ->type_name("N")
                      ->group(kPreviews);
    // CLI11 makes an exclusion mutual, so saying it on one side is enough, and the order on the
    // command line does not matter.
    every->excludes(count);
    auto* grid = app->add_option("--grid", typed->grid, "Previews: pictures per sprite sheet")
                     ->type_name("COLSxROWS")
                     ->default_str(typed->grid);
    auto* baseUrl = app->add_option("--base-url", typed->baseUrl,
                                    "Previews: put URL before the sheets' names in the track (default: relative)")
                        ->type_name("URL");
    auto* page = app->add_option("--page", typed->page, "Previews: the one FILE's page goes to PATH, not DIR/NAME.html")
                     ->type_name("PATH");
    // These are refused without --previews. --count is not in the list because it also sets the
    // number of pictures of --animated; requiring --previews for it would break that use, so it
    // got its group above.
    for (CLI::Option* detail : {every, grid, baseUrl, page}) detail->needs(linked->previews)->group(kPreviews);
    linked->gallery =
        app->add_option("--gallery", typed->gallery,
                        "Write DIR/index.html, a page of every video's card, with its thumbnail, animation, previews")
            ->type_name("DIR")
            ->group(kPreviews);
}

void DefineAnimated(CLI::App* app, std::string* animated, TypedOptions* typed, Linked* linked) {
    // The name is optional because under --out-dir the outputs are named after the files. CLI11
    // still takes a plain word that follows as OUT: in "--animated clip.mkv", clip.mkv is the
    // output and not a FILE.
    linked->animated =
        app->add_option("--animated", *animated,
                        "An animated WebP of the one FILE, looping (with --out-dir, no OUT: DIR/NAME.webp each)")
            ->type_name("[OUT.webp]")
            ->expected(0, 1)
            ->group(kPictures);
    // Relies on `linked->animated` having been set just above.
    app->add_option("--delay", typed->delay, "--animated: milliseconds each picture is shown")
        ->type_name("MS")
        ->default_str(typed->delay)
        ->needs(linked->animated)
        ->group(kPictures);
}

void DefineCollections(CLI::App* app, TypedOptions* typed, uint64_t* memoryLimit, Linked* linked) {
    linked->outDir = app->add_option("--out-dir", typed->outDir, "Write each file's thumbnail into DIR (see below)")
                         ->type_name("DIR")
                         ->group(kCollections);
    app->add_flag("--force", typed->force, "Replace existing thumbnails in --out-dir or current --cache entries")
        ->group(kCollections);
    // "0" passes the check, as it parses to a value. The "1" shown as the default is written by
    // hand and does not set `typed->jobs`, so it has to be kept equal to that field's initial
    // value; the same goes for the "60" of --timeout.
    app->add_option("-j,--jobs", typed->jobs, "Worker processes, each reading one file at a time; 0: one per core")
        ->type_name("N")
        ->default_str("1")
        ->check(Checked([](const std::string& text) { return ParseWhole(text, kMostJobs); },
                        "wants 0 to " + std::to_string(kMostJobs)))
        ->group(kCollections);
    // The upper bound is one week, 604800 seconds. The bounds are unsigned.
    app->add_option("--timeout", typed->timeout, "Seconds one file may take before it fails; 0: no limit")
        ->type_name("SECONDS")
        ->default_str("60")
        ->check(CLI::Range(0u, 7u * 24 * 3600).description(""))
        ->group(kCollections);
    // Goes to a separate number because 0 has a meaning of its own, no limit, which must not be
    // confused with the option being absent. The upper bound is 2^30 MiB, or 2^50 bytes, so a
    // conversion to bytes still fits in 64 bits.
    app->add_option("--memory-limit", *memoryLimit,
                    "Memory of each worker; 0: no limit (default: half the RAM shared by the jobs)")
        ->type_name("MiB")
        ->check(CLI::Range(uint64_t{0}, uint64_t{1} << 30).description(""))
        ->group(kCollections);
    app->add_flag("--nice", typed->nice, "Read the files at low priority (niceness +10), as a thumbnailer should")
        ->group(kCollections);
}

void DefineDesktop(CLI::App* app, TypedOptions* typed) {
    app->add_flag("--in-place", typed->inPlace, "Fill an empty file prepared at --thumbnail (a desktop thumbnailer's)")
        ->group(kDesktop);
    app->add_flag("--cache", typed->cache, "Fill the desktop's thumbnail cache for every FILE (see below)")
        ->group(kDesktop);
    // One name for each --flavor, as with --input: "--flavor normal clip.mkv" leaves clip.mkv to
    // FILE, and two sizes need the option twice.
    app->add_option("--flavor", typed->flavors, "Cache size to fill: normal, large, x-large, xx-large (repeatable)")
        ->type_name("NAME")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(kDesktop);
    app->add_option("--desktop", typed->desktop,
                    "This user's file managers draw videos with mediameta, or again as before; status: who draws what")
        ->type_name("enable|disable|status")
        ->check(CLI::IsMember({"enable", "disable", "status"}).description(""))
        ->group(kDesktop);
}

void DefineOutput(CLI::App* app, TypedOptions* typed) {
    // Kept in a variable so that --json-lines can exclude it on the spot; pairs within one group
    // need no entry in Linked.
    auto* json = app->add_flag("--json", typed->json, "Print a JSON array, one object per file")->group(kOutput);
    app->add_flag("--json-lines", typed->jsonLines, "Print one JSON object per line, each as soon as its turn comes")
        ->excludes(json)
        ->group(kOutput);
    app->add_flag("--strict", typed->strict, "Count a file without a picture (audio without a cover) as failed")
        ->group(kOutput);
    app->add_flag("-v,--verbose", typed->verbose, "Show the library's and FFmpeg's lines, a few for each file")
        ->group(kOutput);
    app->add_flag("--quiet", typed->quiet, "No progress or summary; failures still shown")->group(kOutput);
    app->add_flag("--no-report", typed->noReport,
                  "Print no report; failures still shown (for programs that run mediameta)")
        ->group(kOutput);
}

// What may not go together across the groups.
void Link(const Linked& linked) {
    // One direction for each pair is enough. Pairs that are left out are allowed on purpose of
    // use: --previews and --gallery go with --recursive, and --animated goes with --out-dir, which
    // then names its outputs.
    linked.thumbnail->excludes(linked.outDir)->excludes(linked.recursive);
    linked.sheet->excludes(linked.recursive);
    linked.previews->excludes(linked.thumbnail)->excludes(linked.outDir)->excludes(linked.sheet)->excludes(linked.at);
    linked.animated->excludes(linked.previews)->excludes(linked.sheet)->excludes(linked.at);
    for (CLI::Option* other :
         {linked.thumbnail, linked.outDir, linked.previews, linked.animated, linked.sheet, linked.at})
        linked.gallery->excludes(other);
}

// The one definition of the command's options: help, parsing and OptionNames
// all read it. Short options mean what they mean to ffmpegthumbnailer. The
// groups are defined so that of two options that exclude each other, the one
// the usage error names first comes first.
std::unique_ptr<CLI::App> DefineOptions(TypedOptions* typed, std::string* at, uint64_t* memoryLimit,
                                        std::string* animated) {
    // The options keep references to `typed`, `at`, `memoryLimit` and `animated`, and parsing
    // writes through them, so the caller must keep all four alive until parsing is done.
    auto app = NewApp();
    app->add_option("FILE", typed->files, "Media files to read")->type_name("");
    Linked linked;
    DefinePictures(app.get(), typed, at, &linked);
    DefineSheets(app.get(), typed, &linked);
    DefineInput(app.get(), typed, &linked);
    DefineCollections(app.get(), typed, memoryLimit, &linked);
    DefineDesktop(app.get(), typed);
    DefinePreviews(app.get(), typed, &linked);
    DefineAnimated(app.get(), animated, typed, &linked);
    DefineOutput(app.get(), typed);
    // Has to come after the Define calls: before them, some of the pointers in `linked` would
    // still be null.
    Link(linked);
    app->add_flag("--worker", typed->worker)->group("");
    return app;
}
}  // namespace

// The message can quote words from the command line, so it goes through TerminalSafe before it
// reaches the terminal. The 2 returned is the exit status that ParseCommandLine passes on.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "mediameta: %s\n%sRun 'mediameta --help' for more information.\n",
                 TerminalSafe(message).c_str(), kUsageLine);
    return 2;
}

// Returns a status when the run should end here, 0 after help or version and 2 after a usage
// error, and nullopt when it should go on. After an error, `typed` may be partly filled.
std::optional<int> ParseCommandLine(int argc, char** argv, TypedOptions* typed) {
    std::string at;
    uint64_t memoryLimit = 0;
    std::string animated;
    const auto app = DefineOptions(typed, &at, &memoryLimit, &animated);
    try {
        // CLI11 reports help and version requests as exceptions too, and their types derive from
        // ParseError. Their handlers must stay ahead of the one for ParseError, or --help would
        // end as a usage error with status 2.
        app->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app->help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        // The All mode is what makes make_help take its long branch.
        std::fputs(app->help("", CLI::AppFormatMode::All).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        // Help also returns 0, so this flag is how a caller tells that the version was asked for.
        typed->versionAsked = true;
        return 0;
    } catch (const CLI::ParseError& error) {
        return UsageError(error.what());
    }
    // From here on, the count tells an option that was given from one left out, which the value
    // alone cannot: "--memory-limit 0" sets the field to 0, while no option leaves it untouched.
    // CLI11 throws for a name it does not know, and these calls are outside the try block, so a
    // renamed option must be renamed here as well.
    if (app->count("--at") > 0) typed->at = at;
    // `typed->size` has an initial value, so the field looks the same whether the default was
    // typed or not.
    typed->sizeGiven = app->count("--size") > 0;
    if (app->count("--memory-limit") > 0) typed->memoryLimit = memoryLimit;
    // --animated may stand without a name, so its presence is taken from the count and not from
    // the text.
    if (app->count("--animated") > 0) typed->animated = animated;
    return std::nullopt;
}

std::vector<std::string> OptionNames() {
    // Nothing is parsed here; these variables exist because the options need something to bind to.
    // The names are copied into the result, so it does not depend on `app` after the return.
    TypedOptions typed;
    std::string at;
    uint64_t memoryLimit = 0;
    std::string animated;
    const auto app = DefineOptions(&typed, &at, &memoryLimit, &animated);
    std::vector<std::string> names;
    for (const CLI::Option* option : app->get_options()) {
        // Leaves out the positional FILE, which has no dashes, and options that belong to no
        // group. The help and version flags have a group and are listed.
        if (option->get_group().empty() || option->get_positional()) continue;
        // CLI11 stores names without their dashes, so they are put back here: "-i,--input" yields
        // "-i" and then "--input".
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    return names;
}
