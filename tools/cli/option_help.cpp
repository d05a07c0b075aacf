/*
 * Holds the help text of the command line as two constant tables, one of options and one of exit
 * statuses, and turns them into terminal text and manual page source. The texts carry a small
 * markup, backquotes round literals and asterisks round placeholders, so that one wording serves
 * both outputs. PlainHelp drops the markers for the terminal, while RoffHelp turns them into fonts
 * and escapes what roff would misread. Either result then goes through FillLines, in that order,
 * so that lines are measured on the converted text. ManualPageOptions and ManualPageExitStatuses
 * build the blocks that manual_page.cpp puts in place of its @OPTIONS@ and @EXIT_STATUS@ lines.
 * The tables are not changed after start-up, and the functions keep no state between calls.
 */
#include "cli/option_help.h"

#include <regex>
#include <sstream>

namespace {

// Each option's names as typed, its value's placeholders, and what it does.
const std::vector<OptionHelp> kOptionHelps = {
    {"-h,--help", "", "Print the help and exit: with -h, each option in a line; with --help, each option at length."},
    {"--version", "",
     "Print the version, then the FFmpeg series the library binds here (as “FFmpeg 7.x "
     "(libavformat 61)”) or why none can be bound, and exit."},
    {"--json", "",
     "Print a JSON array, one object per file. A file that failed has an `error` field; values the "
     "library does not know are `null`. A file name that is not UTF-8 is a string with U+FFFD in "
     "`file` and, in `file_bytes`, its bytes with those outside UTF-8 as `\\x`*NN* and backslashes "
     "doubled (Python: codecs.escape_decode(value.encode())[0]). Tags that are not UTF-8 keep "
     "their bytes the same way in `tags_bytes`."},
    {"--json-lines", "",
     "One JSON object per file (the same fields as --json) on a line of its own, written and "
     "flushed as soon as that file's turn comes, in input order."},
    {"-i,--input", "*FILE*", "A media file to read, as a *FILE* argument is (repeatable); these come first."},
    {"-o,--thumbnail", "*OUT*",
     "Write the thumbnail of the one *FILE*, in the format its extension names (.png, .jpg, "
     ".jpeg, .webp; `-` writes PNG to standard output); without --at, a representative pick (see "
     "below). Not with --out-dir or --recursive."},
    {"-s,--size", "*N*|*W*x*H*",
     "*N* (default 320): the picture is fitted into *N* x *N* and written at exactly the fitted "
     "size, opaque, with nothing beside it, never larger than the video; 0 is the video's own size "
     "(at most 8192 on its longer side). *W*x*H*: a box of that "
     "size, the picture fitted and centred in it, the bands beside it transparent. For a contact "
     "sheet, the box each tile is fitted into (tiles have no bands)."},
    {"-t,--at", "*TIME*",
     "Where the thumbnail is taken: seconds or a percentage of the length (see *TIME* "
     "below)."},
    {"-c,--format", "*FMT*",
     "Write pictures as `png`, `jpeg` (or `jpg`) or `webp` whatever their names say (a "
     "thumbnailer's temporary output name has no extension of ours)."},
    {"--quality", "*Q*", "JPEG and WebP quality, 1 to 100 (default 90)."},
    {"-q", "*N*",
     "The same quality from 0 (worst) to 10 (best), as ffmpegthumbnailer takes it: *N* times 10, 0 "
     "being 1. Not with --quality."},
    {"-a,--square", "",
     "The thumbnail fills the square of --size *N*: the picture is drawn large enough for its "
     "shorter side to fill *N* and its middle is kept (one more library call). Never larger than "
     "the video's shorter side."},
    {"-f,--film-strip", "",
     "Film strip holes run down both sides of the thumbnail, over the picture's edges, as file "
     "managers show video."},
    {"--sheet", "*COLS*x*ROWS* *OUT*",
     "Draw a contact sheet of *COLS* x *ROWS* tiles of the one *FILE*, with a header, into *OUT*, "
     "a picture of the format its extension names as for --thumbnail (.png, .jpg, .jpeg, "
     ".webp); each of *COLS* and *ROWS* is 1 to 32. Not with --recursive."},
    {"--gap", "*PX*", "Contact sheet: pixels around and between the tiles, 0 to 64 (default 8)."},
    {"--background", "*COLOUR*",
     "Contact sheet: `#`*rrggbb*, `white`, `black` or `grey` (default white). The text is dark "
     "on a light colour, light on a dark one."},
    {"-r,--recursive", "*DIR*",
     "Read the media files under *DIR*, hidden ones aside (repeatable; with it, a folder named as a "
     "*FILE* is walked too). A file is media by the MIME type of its name in the shared MIME "
     "database, as the desktop guesses it: video and audio types, and those the installed "
     ".thumbnailer entry lists; other files are skipped and counted (\"12 other files skipped\", and "
     "in JSON as {\"skipped\": \"other file\", \"mime_type\": ...}) unless --all-files. A *FILE* named "
     "on the command line is always read. No symbolic link below *DIR* is read unless --follow "
     "(\"3 links not followed\"), nor a FIFO, socket or device (counted too); the output "
     "folder, the cache and the run's own temporary files are skipped wherever they lie. A folder "
     "that vanishes or cannot be read during the walk is noted and counted in the summary; the walk "
     "goes on, and the run exits 1. The walk feeds the workers as it goes. With several *DIR*s, or *DIR*s and *FILE*s, "
     "each *DIR*'s thumbnails go below a folder named after it (a second *DIR* of that name: "
     "*DIR*-2), and a *FILE* whose name an earlier one took is *PARENT*-*NAME*.png (then "
     "*PARENT*-*NAME*-2.png), *PARENT* being its folder's name. The names follow from the command "
     "line alone."},
    {"--follow", "",
     "With --recursive, read links to files and folders too; a link back up the tree is not walked "
     "again."},
    {"--all-files", "",
     "With --recursive, try every file below *DIR* whatever its name's type (a file that is no "
     "media then fails)."},
    {"--in-place", "",
     "With --thumbnail: an empty file of ours prepared at that name is filled in place, as a "
     "desktop thumbnailer's caller expects (the installed thumbnailer entry passes it); anything "
     "else there is replaced by a rename."},
    {"--out-dir", "*DIR*",
     "Write each file's thumbnail into *DIR* as *NAME*.png, where *NAME* is the file's name with "
     "its extension (clip.mkv becomes clip.mkv.png) and, under --recursive, its folders below "
     "*DIR*. Existing thumbnails there are kept unless --force, so a stopped run can be resumed. "
     "Folders below *DIR* are created and entered without following symbolic links (a file whose "
     "folder is one fails); *DIR* itself may be a link."},
    {"--force", "", "Replace thumbnails that already exist in --out-dir, or current entries of --cache."},
    {"-j,--jobs", "*N*", "Worker processes, each reading one file at a time (default 1); 0 means one per core."},
    {"--timeout", "*SECONDS*",
     "A file that takes longer fails with \"timed out after *SECONDS* s\" (default 60; 0: no "
     "limit)."},
    {"--memory-limit", "*MiB*",
     "The most data memory each worker (or the command, reading one FILE) may take (default half the "
     "physical memory divided by the jobs, at least 256; 0: no limit), times the threads of one that "
     "draws one file's previews on several. A file stopped by it fails with \"over the memory limit "
     "(*N* MiB): try --memory-limit\" and, like a time-out or a crash, is not recorded as failed "
     "in the cache."},
    {"--nice", "", "Read the files at low priority (niceness raised by 10), as a thumbnailer should."},
    {"--strict", "",
     "Count a file without a picture (audio without a cover) as failed, for --thumbnail, "
     "--out-dir, --sheet, --cache and --previews alike."},
    {"--cache", "",
     "Fill the desktop's shared thumbnail cache for every *FILE* (and every file under "
     "--recursive): `$XDG_CACHE_HOME/thumbnails`, else `~/.cache/thumbnails`, which file managers "
     "read. Each entry is named by the MD5 of the file's `file://` URI and records the file's URI "
     "and modification time. Entries that match the file's modification time are left alone, and "
     "so are files recorded as failed, unless --force: both count as up to date, and a run where "
     "nothing new failed exits 0. A file that cannot be drawn, or has no picture, is recorded "
     "under `fail/mediameta-`*VERSION*, as file managers record it. The summary line counts the "
     "files made, up to date and failed."},
    {"--flavor", "*NAME*",
     "The cache size to fill (repeatable): `normal` (128 pixels), `large` (256), `x-large` (512) "
     "or `xx-large` (1024); default normal and large."},
    {"--previews", "*DIR*",
     "Write seek-bar previews of every *FILE* (and every file under --recursive) into *DIR*, as "
     "web players and media servers read them: *DIR*`/`*NAME*`.vtt`, a WebVTT track with one cue "
     "per picture, contiguous from 0 to the second after the length (the library cuts the length to "
     "whole seconds, the video may go on until then), each naming a region of a sprite sheet "
     "(*NAME*`-0.jpg#xywh=`*X*,*Y*,*W*,*H*); the sheets *NAME*`-0.jpg`, *NAME*`-1.jpg` ...; and "
     "*NAME*`.html`, a page that plays the video with the previews on its seek bar (Plyr, whose "
     "files are copied into *DIR*`/plyr/`; the page loads nothing else). *NAME* is the file's name "
     "with its extension, below the folders it has under a --recursive root. The pictures are "
     "drawn in time order; when FILEs alone are named, each file's worker shares the --jobs among "
     "them and draws its times on that many threads, so one long file with --jobs 2 takes both "
     "cores. A time the library cannot draw repeats the picture before, and the report counts as "
     "repeats the pictures equal to the one before (the same key frame drawn again, too). Every "
     "file of the set has at most the video's read permissions, within the umask. A set made with the same settings "
     "after the "
     "video last changed is kept unless --force. Serve a folder that holds both the videos and "
     "*DIR* with a server that answers range requests, or the browser cannot seek (README names one: "
     "Python's http.server with Debian's python3-rangehttpserver), and open the page; it says so "
     "when the browser cannot play the video."},
    {"--every", "*SECONDS*", "Previews: whole seconds from one picture to the next (default 10)."},
    {"--count", "*N*",
     "Previews: *N* pictures over equal spans of the length instead, never more than one a second. "
     "--animated: its pictures, 1 to 100 (default 10), never more than one a second."},
    {"--grid", "*COLS*x*ROWS*",
     "Previews: pictures per sprite sheet (default 10x10); the last sheet holds only the rows it "
     "needs. Each picture is --size *N* pixels on its longer side (default 160, never more than "
     "the video), in --format (default jpg; png or webp)."},
    {"--base-url", "*URL*",
     "Previews: put *URL* before each sheet's name in the track, instead of a URL relative to the "
     "track: `http(s)://`*HOST*[`:`*PORT*]`/`..., `//`*HOST*`/`... or a path. The page's policy admits "
     "pictures from that origin (and only it) beside its own server."},
    {"--page", "*PATH*",
     "Previews: write the one *FILE*'s page to *PATH* (and the player beside it) instead of "
     "*DIR*`/`*NAME*`.html`."},
    {"--gallery", "*DIR*",
     "Write a page of the videos, *DIR*`/index.html`: one card per video (its thumbnail, name, length "
     "and size) whose picture moves while the pointer rests on it or the card has the keyboard's "
     "focus, linking to the video's seek-bar page; each folder below a --recursive root is a "
     "section. Each video gets, below *DIR* as below its root, the thumbnail *NAME*`.png` (--size, "
     "default 320), the animation *NAME*`.webp` (as --animated with --out-dir) and the seek-bar "
     "previews *NAME*`.vtt`, *NAME*`-0.jpg` ... and *NAME*`.html` (as --previews, 160 pixels), read "
     "in the workers and kept when there unless --force. The page is written at the end of the run, "
     "a stopped one too, from the files this run read, with at most the read permissions all their "
     "videos share; it loads nothing from elsewhere and shows still pictures in a browser without "
     "animated WebP. Serve a folder that holds both the videos and *DIR* as for --previews."},
    {"--animated", "[*OUT*`.webp`]",
     "Write an animated WebP of the one *FILE* to *OUT*`.webp`, looping: --count pictures (default 10) "
     "from key frames spread over the length but its first and last 5%, a picture nearly one flat "
     "tone or nearly all black or white, or the same as the one before, tried once more halfway to "
     "the next time; each fitted into --size *N* (default 320), shown for --delay. With --out-dir, "
     "no *OUT*: each file's is *DIR*`/`*NAME*`.webp` beside its thumbnail, kept when there unless "
     "--force. Not with --previews, --sheet or --at."},
    {"--delay", "*MS*", "--animated: milliseconds each picture is shown, 20 to 60000 (default 500)."},
    {"-v,--verbose", "",
     "Show the library's and FFmpeg's own lines on standard error, each after the name of its "
     "file: the first five of a file, then how many more there were (\"… 480 more FFmpeg "
     "messages\"). Without it they are not shown."},
    {"--quiet", "", "No progress or summary; failures and the command's own fatal errors are still shown."},
    {"--no-report", "",
     "Print no report; failures are still named on standard error, one line each. The desktop "
     "entry runs the command so: nothing on success."},
    {"--desktop", "`enable`|`disable`|`status`",
     "For the user running it. `enable` copies the entry into `$XDG_DATA_HOME/thumbnailers` (else "
     "`~/.local/share/thumbnailers`), which GNOME's thumbnail factory (GNOME Files, Nemo, Caja) "
     "reads before the system's folders, so that mediameta draws every type it names even where "
     "ffmpegthumbnailer or totem are installed (the entry runs `mediameta` when PATH finds this very "
     "command, else this command by its absolute path, as from a build tree); adds a block ranking the entry above "
     "tumbler's "
     "video plug-ins to `$XDG_CONFIG_HOME/tumbler/tumbler.rc` (else `~/.config`), keeping the rest "
     "of the file; and removes the factory's failure records of video and audio files (by the "
     "name's MIME type) so that they are tried again. `disable` removes that entry and that block, "
     "and only them (a file of the user's of the same name is left alone), and those failure "
     "records again. `status` lists, for each type the entry names, the entry the factory will run "
     "and why, says when that entry's command cannot run (not found, or not executable; status 1), "
     "and whether tumbler.rc ranks mediameta first. Pictures already in the cache stay "
     "until redrawn, for instance with `mediameta --cache --force --recursive` *DIR*."},

};

// An option's name as the page spells it: bold, with minus signs, not hyphens.
std::string RoffOption(const std::string& name) {
    // `--json` becomes `\fB\-\-json\fR`. In the replacement text std::regex_replace treats only
    // `$` specially, so the backslash goes through as it stands. The name is not passed through
    // RoffEscaped: RoffHelp's pattern lets only lower-case letters and hyphens in here, and the
    // hyphens are handled on this line.
    return "\\fB" + std::regex_replace(name, std::regex("-"), "\\-") + "\\fR";
}

// Backslashes, and the few characters beyond ASCII the texts use, as roff spells them.
std::string RoffEscaped(const std::string& text) {
    std::string out;
    // The walk goes byte by byte, not character by character. Near the end of the text compare()
    // looks at the fewer bytes that are left, so a cut-off sequence simply does not match.
    for (size_t i = 0; i < text.size(); ++i) {
        // A bare backslash would start a roff escape and swallow what follows it; `\e` prints one.
        // Text that has been through here must not come through again, or the backslashes of its
        // own escapes would be printed.
        if (text[i] == '\\') {
            out += "\\e";
        } else if (text.compare(i, 3, "\u2026") == 0) {
            // The character takes three bytes in UTF-8: two are skipped here and the third by the
            // loop's ++i. The same holds for the three branches below.
            out += "\\[u2026]", i += 2;
        } else if (text.compare(i, 3, "\u2264") == 0) {
            out += "\\(<=", i += 2;
        } else if (text.compare(i, 3, "\u201c") == 0) {
            out += "\\(lq", i += 2;
        } else if (text.compare(i, 3, "\u201d") == 0) {
            out += "\\(rq", i += 2;
        } else {
            // Any other byte is copied as it is, the bytes of further characters beyond ASCII
            // included. A help text that brings in a new one needs a branch of its own above if
            // the page is to spell it as an escape.
            out += text[i];
        }
    }
    return out;
}

// The one source for both the terminal help and the manual page, which print the entries in this
// order. The texts go through PlainHelp and RoffHelp like those of the options, so a backquote or
// an asterisk here would be markup. The statuses from 130 on are 128 plus a signal's number: 130
// is 128 + 2 (SIGINT), 139 is 128 + 11 (SIGSEGV), 141 is 128 + 13 (SIGPIPE) and 143 is 128 + 15
// (SIGTERM).
const std::vector<ExitStatusHelp> kExitStatuses = {
    {0,
     "Every FILE was read and every picture written, or -h, --help, --version or --desktop did what it was "
     "asked. A file without video (audio without a cover) is no failure unless --strict, nor, with --cache, a "
     "file recorded before as one that cannot be drawn."},
    {1,
     "Some FILE was not read (not found, not readable, a folder, not a regular file, not media) or some picture "
     "not written; a folder of --recursive was left unread; FFmpeg, a plug-in or an output folder could not be "
     "had; the report could not be written; or --desktop could not do what it was asked."},
    {2, "A usage error: the command line asks for nothing the command can do, and nothing was read."},
    {130, "Stopped by SIGINT (Ctrl-C): what was read is reported, the rest counted as not read."},
    {139,
     "One FILE, read in the command's own process, crashed it (a segmentation fault; another signal ends it "
     "with 128 + that signal): its report and error line are written first. Among many files a crash fails "
     "that file alone (status 1)."},
    {141, "Stopped because standard output closed while the run went on (its reader, such as head, left)."},
    {143, "Stopped by SIGTERM, as by SIGINT."},
};

}  // namespace

// Hands out the table itself, not a copy; the reference stays valid as long as the program runs.
// The table is filled during start-up, so a static initialiser in another source file cannot count
// on finding it filled.
const std::vector<ExitStatusHelp>& ExitStatuses() { return kExitStatuses; }

// Lays the statuses out in two columns for a terminal: the number from column 2, the text from
// column 8, with wrapped lines aligned under the text.
std::string HelpExitStatuses() {
    std::string text = "Exit status:\n";
    for (const ExitStatusHelp& exit : kExitStatuses) {
        std::string status = std::to_string(exit.status);
        // Two spaces in front and six characters here make up the 8 columns of the indent below:
        // 130 gives `  130   `. A change to one of these numbers needs the same change in
        // FillLines' indent and in the substr().
        status.resize(6, ' ');
        // The markers are dropped before the text is filled; the other way round they would count
        // towards the width and lines would break early.
        const std::string filled = FillLines(PlainHelp(exit.text), 8, 80);
        // The first line's indent is cut off because the status column stands in its place; later
        // lines keep theirs. An entry needs some text: for an empty one FillLines returns an empty
        // string, and substr(8) on that throws std::out_of_range.
        text += "  " + status + filled.substr(8);
    }
    return text;
}

// Each status becomes a `.TP` paragraph: the bold number is its tag and the text its indented
// body.
std::string ManualPageExitStatuses() {
    std::string page;
    // The indent is 0 because roff takes leading spaces as a request to break the line. The width
    // of 78 shapes only the page's source, since roff fills the paragraphs again when it sets
    // them.
    for (const ExitStatusHelp& exit : kExitStatuses)
        page += ".TP\n.B " + std::to_string(exit.status) + "\n" + FillLines(RoffHelp(exit.text), 0, 78);
    return page;
}

// The order of this table is also the order of the options in the manual page.
const std::vector<OptionHelp>& OptionHelps() { return kOptionHelps; }

// Looks an option up by one of its names, typed with its dashes: both `-s` and `--size` find the
// same entry, `size` or `--siz` find none. The pointer leads into the table, so the caller must
// not free it; nullptr means that no entry has the name.
const OptionHelp* FindOptionHelp(const std::string& name) {
    for (const OptionHelp& help : kOptionHelps) {
        // An entry's names are split at the commas and compared whole, so the table must have no
        // space beside a comma: with `-h, --help` the second name would be ` --help` and would not
        // be found.
        std::istringstream names(help.names);
        for (std::string one; std::getline(names, one, ',');)
            if (one == name) return &help;
    }
    return nullptr;
}

// Both markers go wherever they stand, paired or not, so a help text cannot show a literal
// asterisk or backquote on the terminal. Backslashes stay: a backquoted `\x` followed by *NN*
// comes out as `\xNN`.
std::string PlainHelp(const std::string& markup) { return std::regex_replace(markup, std::regex(R"([*`])"), ""); }

// Copies the markup from left to right, escaping the stretches between matches and setting each
// match in its font: literals and option names bold, placeholders italic. A backquoted `\x`
// followed by *NN* gives `\fB\ex\fR\fINN\fR`. Markers must come in pairs and do not nest: a lone
// asterisk would pair with the opening one of the next placeholder and shift the fonts from there
// on.
std::string RoffHelp(const std::string& markup) {
    // Spans first (`literal`, *placeholder*), then option names in the rest.
    const std::regex span(R"(`([^`]*)`|\*([^*]*)\*|(^|[\s(/"])(-{1,2}[a-z][a-z-]*))");
    std::string out;
    size_t from = 0;
    // The leftmost match wins, so an option name inside backquotes belongs to its literal and is
    // not matched by itself. Outside them a name counts only at the start or after a space, `(`,
    // `/` or a double quote, which keeps the hyphen of `seek-bar` out. A name with a digit or a
    // capital would be bold only up to that character.
    for (std::sregex_iterator it(markup.begin(), markup.end(), span), end; it != end; ++it) {
        const std::smatch& m = *it;
        // position() counts from the start of the whole markup, not from the previous match, so
        // the difference is the length of the plain stretch in between, which may be 0.
        out += RoffEscaped(markup.substr(from, m.position() - from));
        if (m[1].matched) {
            // Escaping comes first and the hyphens second: in the other order the backslash of
            // each `\-` would itself be turned into `\e`.
            out += "\\fB" + std::regex_replace(RoffEscaped(m[1].str()), std::regex("-"), "\\-") + "\\fR";
        } else if (m[2].matched) {
            out += "\\fI" + RoffEscaped(m[2].str()) + "\\fR";
        } else {
            // The character before the name is part of the match and has to be put back, or
            // `(--size` would lose its bracket and words would run together. At the start of the
            // text this group is empty.
            out += m[3].str() + RoffOption(m[4].str());
        }
        from = m.position() + m.length();
    }
    // The rest after the last match, or the whole text when nothing matched.
    out += RoffEscaped(markup.substr(from));
    // A line of the page must not start with a control character.
    return std::regex_replace(out, std::regex(R"(^([.']))"), "\\&$1");
}

// Breaks text into lines of at most `width` bytes, the indent included, each ended by a newline.
// Words are split at whitespace, so runs of spaces and newlines in the input shrink to one space
// or a line break. Empty text gives an empty string, not an empty line. Sizes are bytes, so a line
// with characters beyond ASCII breaks somewhat earlier than its look would ask.
std::string FillLines(const std::string& text, size_t indent, size_t width) {
    std::istringstream words(text);
    std::string out, line;
    for (std::string word; words >> word;) {
        // The 1 is the space before the new word. With indent 8 and width 80, a line of 66 takes a
        // word of 5 (8 + 66 + 1 + 5 = 80), while a word of 6 makes 81 and starts the next line.
        // The test for an empty line keeps a word longer than the width from leaving a blank line
        // before it; such a word is not cut and sticks out.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The loop writes a line out only when a further word does not fit, so the last one is still
    // pending here.
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
}

// Each option becomes a `.TP` paragraph: a macro line with its names and value as the tag, then
// its long help as the body.
std::string ManualPageOptions() {
    std::string page;
    for (const OptionHelp& help : kOptionHelps) {
        // ".B \-\-json", or ".BR \-o ", " \-\-thumbnail " \fIOUT\fR"": bold names, the value after them.
        std::string names;
        // `.BR` sets its arguments in bold and roman by turns and joins them without spaces, so
        // the quoted comma between two names is the roman one: `-h,--help` becomes `\-h ", "
        // \-\-help`. With n names this makes 2n - 1 arguments, and the value that follows falls on
        // a roman turn however many names there are.
        std::istringstream list(help.names);
        for (std::string name; std::getline(list, name, ',');)
            names += (names.empty() ? "" : " \", \" ") + std::regex_replace(name, std::regex("-"), "\\-");
        // A space in `names` can come only from the separator added above, so this holds for a
        // single name without a value, which needs no alternation and gets a plain `.B`.
        const bool alone = names.find(' ') == std::string::npos && !*help.value;
        // An option without a value has an empty string in the table, not a null pointer, as its
        // first character is read here. The space inside the quotes parts the value from the name,
        // since `.BR` adds none. A double quote in a value would end the macro's argument early.
        const std::string value = *help.value ? " \" " + RoffHelp(help.value) + "\"" : "";
        // The macro line is not passed through FillLines: `.TP` takes the one line after it as the
        // tag, and a macro reads its arguments from a single line, so a wrapped one would spill
        // into the body. `-i,--input` with *FILE* gives `.BR \-i ", " \-\-input " \fIFILE\fR"`.
        page += ".TP\n" + std::string(alone ? ".B " : ".BR ") + names + value + "\n" +
                FillLines(RoffHelp(help.text), 0, 78);
    }
    return page;
}
