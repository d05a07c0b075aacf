// End-to-end tests of the mediameta command: it runs as a child process on the
// generated fixtures, and what it prints is checked against ffprobe and libpng.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture_path.h"
#include "job/settings.h"
#include "scratch_folder.h"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Has to be a path and not a bare name, because Launch hands it to posix_spawn, which does not
// search PATH.
const std::string kCommand = MEDIAMETA_COMMAND;

// Used for the names of parameterised tests, which may hold no dot: "tagged.mkv" becomes "tagged".
std::string Stem(const char* file) { return fs::path(file).stem().string(); }

// Hours are not padded, minutes and seconds are: 5 gives "0:00:05" and 3725 gives "1:02:05".
std::string Clock(int64_t seconds) {
    char clock[32];
    std::snprintf(clock, sizeof clock, "%d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    return clock;
}

// A file that cannot be opened reads as empty text, the same as an empty one, so a caller to whom
// the difference matters has to check for the file itself.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder's entries by name.
std::set<std::string> Names(const fs::path& folder) {
    // Hidden entries are listed as well, so a partial file left behind under a dot name makes a
    // comparison with the expected set fail. A folder that does not exist throws.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Replaces whatever the file held. The temporary stream is closed at the end of the statement, so
// the content is complete on disk when the function returns.
void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One made by default is what Spawn returns when the child could not be started. Its status of -1
// matches none that the tests expect.
struct Result {
    int status = -1;  // the exit status, or -signal
    std::string out;
    std::string err;
};

// Runs `program` with its standard output and error in files (no pipe to fill up).
// With `terminalError`, standard error is a pseudo-terminal instead.
// With `standardOutput`, standard output is that file, opened for writing.
Result Spawn(const std::string& program, const std::vector<std::string>& arguments, bool terminalError = false,
             const char* standardOutput = nullptr) {
    // The counter keeps the runs of one test process apart, and the process id keeps apart test
    // processes that share the temporary folder.
    static int runs = 0;
    const fs::path scratch =
        fs::path(testing::TempDir()) / ("cli_test_run_" + std::to_string(getpid()) + "_" + std::to_string(runs++));
    const std::string outPath = scratch.string() + ".out", errPath = scratch.string() + ".err";
    int master = -1, slave = -1;
    // The master end stays here to be read, and the slave end becomes the child's standard error,
    // which is what makes the command believe it writes to a terminal.
    if (terminalError && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};

    // These actions are carried out in the child, in the order added, before the program starts.
    // This process's own descriptors stay as they are.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Opened without O_CREAT, so the file has to exist already, as /dev/full does. No .out file is
    // made in that case and `out` comes back empty.
    if (standardOutput != nullptr)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, standardOutput, O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (terminalError) {
        // The child gets the slave as descriptor 2 and gives up its inherited copy of the master,
        // which belongs to the reader on this side.
        posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, master);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // posix_spawn wants pointers to char but does not write through them. They lead into `program`
    // and `arguments`, which outlive the call, and a null pointer has to end the list.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    // This variant looks up a name without a slash in PATH, which is how ffprobe and ffmpeg are
    // found. It returns the error number instead of setting errno.
    const int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Result result;
    if (terminalError) {
        // While this process held the slave open too, reading the master would not end after the
        // child is gone, and the loop below would block for good.
        close(slave);
        char chunk[4096];
        // The terminal is drained before waitpid: its buffer is small, and a child blocked on a
        // full one would not exit. On Linux the read fails with EIO once the last slave is closed,
        // which ends the loop, while an interrupted read is tried again.
        for (ssize_t got; (got = read(master, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR);)
            if (got > 0) result.err.append(chunk, static_cast<size_t>(got));
        close(master);
    }
    // Looked at only now, so that the terminal's descriptors are closed on this path as well.
    if (spawned != 0) return {};
    int status = 0;
    waitpid(child, &status, 0);
    // A signal is stored as a negative number to tell a death from an exit: a child killed by
    // SIGSEGV gives -11, one that exits with 128 + 11 gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.out = ReadFile(outPath);
    // With a terminal there is no .err file and the text has been collected already. Removing a
    // file that was not made is no error for fs::remove.
    if (!terminalError) result.err = ReadFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
}

Result Mediameta(const std::vector<std::string>& arguments) { return Spawn(kCommand, arguments); }

// The independent answer that the command's report is compared with. If ffprobe fails, its output
// is no JSON and the parse throws, which GoogleTest reports as a failure of the test.
json Probe(const std::string& file) {
    const Result probe = Spawn("ffprobe", {"-v", "error", "-of", "json", "-show_format", "-show_streams", file});
    EXPECT_EQ(probe.status, 0) << probe.err;
    return json::parse(probe.out);
}

// The stream the library picks as best of its kind: the first, in our fixtures.
const json* ProbedStream(const json& probe, const std::string& type) {
    // The result points into `probe`, so it is valid only while that object lives. Null stands for
    // a file without a stream of this type.
    for (const json& stream : probe["streams"])
        if (stream["codec_type"] == type) return &stream;
    return nullptr;
}

// The library hands out text of at most 49 bytes, cut between UTF-8 characters.
std::string AsTheLibraryCuts(std::string text) {
    if (text.size() <= 49) return text;
    // Steps back while the first byte left out is a continuation byte, that is 10xxxxxx in binary.
    // For a two-byte character at offsets 48 and 49, the byte at 49 is a continuation, so the
    // length drops to 48, where the lead byte stops the loop and the whole character is left out.
    size_t length = 49;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return text.substr(0, length);
}

// A missing stream and a stream without tags both give an empty object, not null, which is what
// the command is expected to print for them. Keys are cut like values.
json ExpectedTags(const json* owner) {
    json tags = json::object();
    if (owner != nullptr && owner->contains("tags"))
        for (const auto& [key, value] : (*owner)["tags"].items()) tags[AsTheLibraryCuts(key)] = AsTheLibraryCuts(value);
    return tags;
}

// Eight bits for each of red, green, blue and alpha, rows packed without padding from the top
// down. `read` stays false when the file is missing or is not a whole PNG.
struct Png {
    bool read = false;
    int width = 0;
    int height = 0;
    // Whether the file itself has an alpha channel. The pixels below have one in any case.
    bool alpha = false;
    std::vector<uint8_t> rgba;

    // There is no range check, so the caller keeps to the picture. The widening comes before the
    // multiplication so that the offset is not computed in int.
    const uint8_t* At(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

Png ReadPng(const fs::path& path) {
    png_image image;
    // libpng's simplified interface demands a zeroed structure with its version set before the
    // first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Png png;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return png;
    // Noted before the next line replaces the format. From there on the format is the one asked of
    // libpng, which always has alpha.
    png.alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    png.width = static_cast<int>(image.width);
    png.height = static_cast<int>(image.height);
    // The macro works from the width, the height and the format in `image`, so it is right only
    // after RGBA has been put in.
    png.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows, the layout that At relies on. No background
    // is needed because alpha is kept.
    png.read = png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr) != 0;
    return png;
}

// Pixels of one rectangle of a picture, to compare two pictures' parts.
std::vector<uint8_t> Region(const Png& png, int x0, int y0, int width, int height) {
    // Rows are appended one after another, so two results are equal only if the rectangles agree
    // in each pixel and channel.
    std::vector<uint8_t> pixels;
    for (int y = y0; y < y0 + height; ++y) pixels.insert(pixels.end(), png.At(x0, y), png.At(x0 + width, y));
    return pixels;
}

// An environment variable set for a while, put back as it was.
class ScopedVariable {
public:
    // The old value is copied into a string before setenv runs, because that call may invalidate
    // the pointer getenv returned.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        const char* before = std::getenv(name);
        if (before != nullptr) before_ = before;
        setenv(name, value.c_str(), 1);
    }
    // A variable that was not set before is removed again. Setting it to empty text would be a
    // different state for the program that reads it.
    ~ScopedVariable() { before_ ? setenv(name_, before_->c_str(), 1) : unsetenv(name_); }
    // A copy would restore the variable a second time, possibly over a later change.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Not owned, so the name has to outlive the object. The tests pass literals.
    const char* name_;
    std::optional<std::string> before_;
};

// Gives each test a scratch folder of its own, so that outputs, planted links and copied fixtures
// of one test cannot meet those of another.
class CommandTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchFolder("cli_test");
        // A fatal failure here makes GoogleTest skip the test's body, so nothing is written
        // relative to an empty path.
        ASSERT_FALSE(dir_.empty());
    }
    // Symbolic links are removed as links and not followed, so the links that some tests plant in
    // this folder do not lead the clean-up elsewhere.
    void TearDown() override { fs::remove_all(dir_); }

    // Wants a relative name, with folders if need be. The / of fs::path drops the left side when
    // the right side is absolute.
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // A file that claims to be Matroska and is not.
    std::string Broken() const {
        // Written anew on each call and always with the same bytes, so it may be called several
        // times in one test.
        WriteFile(dir_ / "broken.mkv", "not media at all\n");
        return Path("broken.mkv");
    }

    fs::path dir_;
};

// ---- What is printed about a file, against ffprobe ----

class ReportTest : public CommandTest, public testing::WithParamInterface<const char*> {};

// Each expectation is derived from what ffprobe says about the same file, so no value of a fixture
// is written down here.
TEST_P(ReportTest, JsonMatchesFfprobeAndStaysApartFromTheLibrarysLines) {
    const std::string file = Fixture(GetParam());
    const Result run = Mediameta({"--json", file});
    ASSERT_EQ(run.status, 0) << run.err;
    // The library did print its lines, and without --verbose nobody sees them.
    EXPECT_EQ(run.err, "");
    const json report = json::parse(run.out);
    ASSERT_TRUE(report.is_array());
    ASSERT_EQ(report.size(), 1u);
    const json& entry = report[0];
    const json probe = Probe(file);
    const json* video = ProbedStream(probe, "video");
    const json* audio = ProbedStream(probe, "audio");

    EXPECT_EQ(entry["file"], file);
    EXPECT_FALSE(entry.contains("error"));
    // The library names the container only when there is a picture to decode.
    EXPECT_EQ(entry["format"], video ? probe["format"]["format_name"] : json());
    // The whole object is compared, which also catches a key too many.
    if (video)
        EXPECT_EQ(entry["video"], json({{"width", (*video)["width"]}, {"height", (*video)["height"]}}));
    else
        EXPECT_TRUE(entry["video"].is_null());
    EXPECT_EQ(entry["audio"], audio != nullptr);
    // ffprobe gives the length as text with decimals, and the library gives whole seconds. The
    // cast cuts rather than rounds, so "5.9" would have to be reported as 5.
    const auto seconds = static_cast<int64_t>(std::stod(probe["format"]["duration"].get<std::string>()));
    EXPECT_EQ(entry["length_seconds"], seconds);
    EXPECT_EQ(entry["length"], Clock(seconds));
    EXPECT_EQ(entry["tags"]["container"], ExpectedTags(&probe["format"]));
    EXPECT_EQ(entry["tags"]["video"], ExpectedTags(video));
    EXPECT_EQ(entry["tags"]["audio"], ExpectedTags(audio));
}

// Tags may be printed in another order than ffprobe lists them, so the check has two halves. Each
// tag line is looked for anywhere in the output, then the tag lines of a section are folded into
// their number and the layout is compared exactly.
TEST_P(ReportTest, TextShowsEveryTagInItsSection) {
    const std::string file = Fixture(GetParam());
    const Result run = Mediameta({file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("MetadataExtractor"), std::string::npos) << run.out;
    const json probe = Probe(file);
    const json* video = ProbedStream(probe, "video");
    const json* audio = ProbedStream(probe, "audio");
    const auto seconds = static_cast<int64_t>(std::stod(probe["format"]["duration"].get<std::string>()));

    std::string expected = file + "\n";
    expected += "  format: " + (video ? probe["format"]["format_name"].get<std::string>() : "unknown") + "\n";
    expected +=
        "  video:  " +
        (video ? std::to_string((*video)["width"].get<int>()) + "x" + std::to_string((*video)["height"].get<int>())
               : "none") +
        "\n";
    expected += std::string("  audio:  ") + (audio ? "yes" : "none") + "\n";
    expected += "  length: " + Clock(seconds) + " (" + std::to_string(seconds) + " s)\n";
    // The order of this list is the order in which the sections have to be printed. A null owner
    // means the file has no such stream, which is expected to look like a section without tags.
    const std::pair<const char*, const json*> sections[] = {
        {"container", &probe["format"]}, {"video", video}, {"audio", audio}};
    for (const auto& [name, owner] : sections) {
        const json tags = ExpectedTags(owner);
        // An empty section says " none" on its heading and still contributes "<0 tags>", because
        // the folding below starts a count at every heading.
        expected += std::string("  ") + name + " tags:" + (tags.empty() ? " none" : "") + "\n";
        // ffprobe's object is sorted; the command prints in the file's order.
        std::vector<std::string> lines;
        for (const auto& [key, value] : tags.items()) lines.push_back("    " + key + ": " + value.get<std::string>());
        for (const std::string& line : lines) EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line;
        expected += "<" + std::to_string(lines.size()) + " tags>\n";
    }
    // Replace each section's tag lines by their count, then compare the whole layout.
    std::istringstream printed(run.out);
    std::string layout, line;
    // -1 means outside a tag section. A heading sets it to 0, and from then on it counts the lines
    // below that heading.
    int tagLines = -1;
    // Closes the section being counted, if there is one. Called while outside a section it adds
    // nothing.
    auto flush = [&] {
        if (tagLines >= 0) layout += "<" + std::to_string(tagLines) + " tags>\n";
        tagLines = -1;
    };
    while (std::getline(printed, line)) {
        // Four blanks mark a tag line; headings and the other fields are indented by two. The tag
        // lines are counted here and left out of the layout.
        if (line.rfind("    ", 0) == 0) {
            ++tagLines;
            continue;
        }
        // Has to come before the new line is added, so that the count lands at the end of its own
        // section and not after the next heading.
        flush();
        layout += line + "\n";
        if (line.find(" tags:") != std::string::npos) tagLines = 0;
    }
    // The last section has no line after it that would have closed it.
    flush();
    EXPECT_EQ(layout, expected);
}

// The second fixture has sound and no picture, which takes both tests through their branches for a
// missing video stream.
INSTANTIATE_TEST_SUITE_P(Fixtures, ReportTest, testing::Values("tagged.mkv", "audio.m4a"),
                         [](const auto& info) { return Stem(info.param); });

TEST_F(CommandTest, TagsThatAreNotOneLineOfUtf8) {
    const Result run = Mediameta({"--json", Fixture("oddtags.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const json tags = json::parse(run.out)[0]["tags"]["container"];
    EXPECT_EQ(tags["title"], "caf\xEF\xBF\xBD");  // U+FFFD for the Latin-1 byte
    // JSON keeps the line break as it is. The text report below has to show it as a backslash and
    // an n, so that a tag cannot spill over into a line that looks like another field.
    EXPECT_EQ(tags["COMMENT"], "line one\nline two");
    const Result text = Mediameta({Fixture("oddtags.mkv")});
    EXPECT_NE(text.out.find("\n    COMMENT: line one\\nline two\n"), std::string::npos) << text.out;
}

// A bare H.264 stream has no container that could state a length. Both JSON fields have to be null
// then, since a 0 would read as a real length.
TEST_F(CommandTest, UnknownLengthIsSaidSo) {
    const Result run = Mediameta({"--json", Fixture("raw.h264")});
    ASSERT_EQ(run.status, 0) << run.err;
    const json entry = json::parse(run.out)[0];
    EXPECT_TRUE(entry["length"].is_null());
    EXPECT_TRUE(entry["length_seconds"].is_null());
    EXPECT_NE(Mediameta({Fixture("raw.h264")}).out.find("  length: unknown\n"), std::string::npos);
}

TEST_F(CommandTest, WithoutFileReadsTheBundledSample) {
    // What scripts/run.sh runs first: one line of ours, none of the library's or FFmpeg's.
    const Result run = Mediameta({"--thumbnail", Path("t.png"), "--sheet", "3x2", Path("s.png"), "--size", "320"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Compared whole and not searched, so one stray line from the library or from FFmpeg fails the
    // test.
    EXPECT_EQ(run.err, "mediameta: no FILE given: showing the bundled sample\n");
    // Cuts the output at its first line break: a report starts with the path of its file, here the
    // sample in the source tree.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), (fs::path(MEDIAMETA_SOURCE_DIR) / "samples/sample.mkv").string());
    for (const char* line :
         {"  video:  640x360\n", "  audio:  yes\n", "    title: Sample clip\n", "    language: eng\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line;
}

// ---- Thumbnails and contact sheets ----

struct ThumbnailCase {
    const char* file;
    const char* size;
    // The size of the whole picture, bands included. In these cases it is the box that was asked
    // for.
    int width, height;
    // Where the picture lands; the rest is transparent bands.
    int left, top, right, bottom;
};

void PrintTo(const ThumbnailCase& c, std::ostream* out) { *out << c.file << " in " << c.size; }

class ThumbnailTest : public CommandTest, public testing::WithParamInterface<ThumbnailCase> {};

// Draws one frame into the box and looks at each pixel: inside the stated rectangle it has to be
// opaque, outside it all four channels have to be 0.
TEST_P(ThumbnailTest, PictureIsOpaqueAndBandsAreTransparent) {
    const ThumbnailCase& c = GetParam();
    const Result run = Mediameta({"--thumbnail", Path("thumb.png"), "--size", c.size, "--at", "0", Fixture(c.file)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("  thumbnail: " + Path("thumb.png") + " (" + c.size +
                           ", key frame at or before 0:00:00) (as asked)\n"),
              std::string::npos)
        << run.out;
    const Png png = ReadPng(Path("thumb.png"));
    ASSERT_TRUE(png.read);
    EXPECT_TRUE(png.alpha);
    ASSERT_EQ(png.width, c.width);
    ASSERT_EQ(png.height, c.height);
    // Counted and checked once after the loops. An expectation for each pixel could print tens of
    // thousands of failures for a single shifted edge.
    int wrong = 0;
    for (int y = 0; y < png.height; ++y) {
        for (int x = 0; x < png.width; ++x) {
            const uint8_t* p = png.At(x, y);
            const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
            // Inside, alpha alone is checked, because the colours depend on the video. Outside,
            // the four channels are joined by OR, so a colour left under zero alpha counts as
            // wrong too.
            if (inside ? p[3] != 255 : (p[0] | p[1] | p[2] | p[3]) != 0) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    // The test pattern's first bar is red: blue and red were not swapped on the way to RGBA.
    const uint8_t* bar = png.At(c.left + 8, (c.top + c.bottom) / 2 + 10);
    // Wide margins, because the colour has been through lossy video compression and a conversion
    // to RGB. Swapped channels would still miss them by far.
    EXPECT_GT(bar[0], 200);
    EXPECT_LT(bar[1], 60);
    EXPECT_LT(bar[2], 60);
}

// Right and bottom are exclusive. A 16:9 picture in 320x240 is 320x180, which leaves (240 - 180) /
// 2 = 30 rows above and below, so it covers rows 30 to 210. The portrait one is 180x240 with (320
// - 180) / 2 = 70 columns on either side.
INSTANTIATE_TEST_SUITE_P(Boxes, ThumbnailTest,
                         testing::Values(ThumbnailCase{"tagged.mkv", "320x240", 320, 240, 0, 30, 320, 210},
                                         ThumbnailCase{"portrait.mp4", "320x240", 320, 240, 70, 0, 250, 240},
                                         ThumbnailCase{"tagged.mkv", "160x90", 160, 90, 0, 0, 160, 90}),
                         [](const auto& info) {
                             return Stem(info.param.file) + "_" + std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST_F(CommandTest, AtTakesSecondsOrAShareOfTheLength) {
    // Uses EXPECT where a test body would use ASSERT: GoogleTest's fatal assertions return without
    // a value, which a function returning a string cannot do.
    auto draw = [&](const std::string& at, const std::string& name) {
        const Result run = Mediameta({"--thumbnail", Path(name), "--at", at, Fixture("tagged.mkv")});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    };
    // 20% of the five whole seconds the library reports is second 1.
    EXPECT_NE(draw("1", "seconds.png").find(" at or before 0:00:01)"), std::string::npos);
    EXPECT_NE(draw("20%", "share.png").find(" at or before 0:00:01)"), std::string::npos);
    EXPECT_NE(draw("0:00:04", "clock.png").find(" at or before 0:00:04)"), std::string::npos);
    const Png seconds = ReadPng(Path("seconds.png")), share = ReadPng(Path("share.png")),
              clock = ReadPng(Path("clock.png"));
    ASSERT_TRUE(seconds.read && share.read && clock.read);
    // Second 1 and 20% have to lead to the same frame. The comparison after it shows that --at has
    // an effect at all, since two pictures drawn without it would be equal as well.
    EXPECT_EQ(seconds.rgba, share.rgba);
    EXPECT_NE(seconds.rgba, clock.rgba);
}

TEST_F(CommandTest, ContactSheetTilesEvenlySpacedPictures) {
    const Result run =
        Mediameta({"--json", "--sheet", "3x2", Path("sheet.png"), "--size", "160x90", Fixture("tagged.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const json sheet = json::parse(run.out)[0]["sheet"];
    EXPECT_EQ(sheet["file"], Path("sheet.png"));
    EXPECT_EQ(sheet["columns"], 3);
    EXPECT_EQ(sheet["rows"], 2);
    // The middles of six equal spans of the length but its first and last 5%
    // (0 1 2 2 3 4), each moved on when it repeated the picture before: key
    // frames are at 0.023, 1.023, ... 5.023 s.
    EXPECT_EQ(sheet["asked_seconds"], json({0, 2, 3, 4, 5, 5}));
    EXPECT_EQ(sheet["drawn"], "key frame at or before");
    EXPECT_EQ(sheet["retried_tiles"], json({1, 2, 3, 4}));
    // Six tiles but five different pictures, because second 5 appears twice in the list of asked
    // times.
    EXPECT_EQ(sheet["distinct"], 5);
    const Png png = ReadPng(Path("sheet.png"));
    ASSERT_TRUE(png.read);
    // A sheet has a background, so unlike a thumbnail in a box it needs no transparency.
    EXPECT_FALSE(png.alpha);
    EXPECT_EQ(png.width, 3 * 160 + 4 * 8);  // tiles and gaps; the header above them
    // Measured from the bottom, where the layout is fixed: two rows, each 90 pixels of tile and 8
    // of gap. The height of the header above them need not be known.
    const int top = png.height - 2 * (90 + 8);
    // Tiles repeat every 160 + 8 = 168 pixels across and every 90 + 8 = 98 down, after a left gap
    // of 8. Only the upper left 120x60 of each tile is compared. The second and third tile of the
    // lower row have to match.
    EXPECT_EQ(Region(png, 8 + 168, top + 98, 120, 60), Region(png, 8 + 2 * 168, top + 98, 120, 60));  // both at 5 s
    // The first two tiles show different times and have to differ, so that the equality above
    // cannot come from a sheet of blank tiles.
    EXPECT_NE(Region(png, 8, top, 120, 60), Region(png, 8 + 168, top, 120, 60));
}

TEST_F(CommandTest, PicturesOfAFileWithoutVideoAreNoFailureUnlessStrict) {
    const Result run = Mediameta({"--thumbnail", Path("t.png"), "--sheet", "2x2", Path("s.png"), Fixture("audio.m4a")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("audio.m4a: no video: no thumbnail\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("  audio:  yes\n"), std::string::npos) << run.out;
    const Result strict =
        Mediameta({"--strict", "--thumbnail", Path("t.png"), "--sheet", "2x2", Path("s.png"), Fixture("audio.m4a")});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("audio.m4a: no video\n"), std::string::npos) << strict.err;
    // Looked at after both runs, which were given the same names, so it holds for the run without
    // --strict as well.
    EXPECT_FALSE(fs::exists(Path("t.png")));
    EXPECT_FALSE(fs::exists(Path("s.png")));
}

// ---- Many files ----

class BatchTest : public CommandTest, public testing::WithParamInterface<int> {};

// Two of the five files cannot be read. They must be named in the report and on standard error
// while the other three are handled, whether one worker reads them all or three share them.
TEST_P(BatchTest, BadFilesAreNamedAndTheOthersDone) {
    const std::vector<std::string> files = {Fixture("tagged.mkv"), Broken(), Fixture("audio.m4a"), Fixture("cif.mp4"),
                                            Path("missing.mkv")};
    // The same expectations have to hold for any number of jobs, so the count comes from the
    // parameter.
    std::vector<std::string> arguments = {"--json", "--out-dir", Path("thumbs"), "--jobs", std::to_string(GetParam())};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const Result run = Mediameta(arguments);
    EXPECT_EQ(run.status, 1);
    const json report = json::parse(run.out);
    // Fatal, because the loop below indexes the report by the position of each file.
    ASSERT_EQ(report.size(), files.size());
    // A file without video gets no thumbnail there, and that is no failure.
    const char* const errors[] = {nullptr, "could not open: EBML header parsing failed", nullptr, nullptr, "not found"};
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(report[i]["file"], files[i]);  // in the order given, whatever the threads did
        if (errors[i] == nullptr) {
            EXPECT_FALSE(report[i].contains("error")) << report[i];
            // File 2 is the one with sound alone: it has a report without an error, but no
            // picture.
            EXPECT_EQ(report[i]["thumbnail"]["written"], i != 2);
        } else {
            EXPECT_EQ(report[i]["error"], errors[i]);
            EXPECT_NE(run.err.find("mediameta: " + files[i] + ": " + errors[i] + "\n"), std::string::npos) << run.err;
        }
    }
    // A failed file gives its name and the reason, with no empty tag sections that could be taken
    // for a file without tags.
    EXPECT_FALSE(report[1].contains("tags"));
    for (const char* written : {"thumbs/tagged.mkv.png", "thumbs/cif.mp4.png"}) {
        const Png png = ReadPng(Path(written));
        EXPECT_TRUE(png.read) << written;
        EXPECT_EQ(png.width, 320);
    }
    // Exactly the two pictures checked above. Neither the file without video nor the failed ones
    // may leave anything in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("thumbs")), fs::directory_iterator()), 2);
    EXPECT_EQ(report[2]["warnings"], json({"no video: no thumbnail"}));
    // Matched up to the comma, because the time that follows differs from run to run.
    EXPECT_NE(run.err.find("mediameta: 5 files, 2 failed, 2 pictures written, "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" (1 without a picture)\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress bar off a terminal";
}

INSTANTIATE_TEST_SUITE_P(Jobs, BatchTest, testing::Values(1, 3),
                         [](const auto& info) { return info.param == 1 ? "OneWorker" : "ThreeWorkers"; });

// Three runs over one tree: the first makes the pictures, the second has to keep what is there,
// and the third replaces it because of --force.
TEST_F(CommandTest, RecursiveMirrorsFoldersAndKeepsExistingThumbnails) {
    fs::create_directories(dir_ / "media/a");
    fs::create_directories(dir_ / "media/b");
    // The walk has to pass by hidden folders and hidden files. Both hold a good video, so reading
    // either would raise the count of two below.
    fs::create_directories(dir_ / "media/.cache");
    fs::copy_file(Fixture("tagged.mkv"), dir_ / "media/a/clip.mkv");
    fs::copy_file(Fixture("cif.mp4"), dir_ / "media/b/clip.mkv");
    fs::copy_file(Fixture("cif.mp4"), dir_ / "media/.cache/hidden.mkv");
    fs::copy_file(Fixture("cif.mp4"), dir_ / "media/.hidden.mkv");
    // The target does not exist. Such a link in the tree must not make the run fail.
    fs::create_symlink(dir_ / "media/gone.mkv", dir_ / "media/a/dangling.mkv");
    // Folder links are not walked into: one back up the tree, one out of it.
    fs::create_directory_symlink(dir_ / "media", dir_ / "media/a/loop");
    fs::create_directories(dir_ / "elsewhere");
    fs::copy_file(Fixture("cif.mp4"), dir_ / "elsewhere/outside.mkv");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "media/b/out");
    // The thumbnails go inside the tree that is read: a second run must not read them.
    const std::vector<std::string> arguments = {"--recursive", Path("media"), "--out-dir", Path("media/thumbs")};

    const Result first = Mediameta(arguments);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("2 files, 0 failed, 2 pictures written"), std::string::npos) << first.err;
    // The order of the reports follows the names and not the order in which the file system lists
    // the folders.
    EXPECT_LT(first.out.find(Path("media/a/clip.mkv")), first.out.find(Path("media/b/clip.mkv")));
    // Fitted into 320 x 320 by default, no bands: 16:9 and CIF (352x288, 11:9).
    EXPECT_EQ(ReadPng(Path("media/thumbs/a/clip.mkv.png")).height, 180);
    // 320 x 288 / 352 is 261.8, cut down to 261.
    EXPECT_EQ(ReadPng(Path("media/thumbs/b/clip.mkv.png")).height, 261);
    EXPECT_EQ(first.out.find("loop"), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("outside.mkv"), std::string::npos) << first.out;
    EXPECT_EQ(Names(Path("media/thumbs/a")), std::set<std::string>{"clip.mkv.png"});
    EXPECT_EQ(Names(Path("media/thumbs/b")), std::set<std::string>{"clip.mkv.png"});

    // No picture at all, so the run below shows that a thumbnail is kept because its name exists,
    // without a look at its content.
    WriteFile(dir_ / "media/thumbs/a/clip.mkv.png", "mine");
    const Result again = Mediameta(arguments);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("2 files, 0 failed, 0 pictures written"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("(2 existing kept)"), std::string::npos) << again.err;
    EXPECT_NE(again.out.find("(kept, it exists)"), std::string::npos) << again.out;
    EXPECT_EQ(ReadFile(dir_ / "media/thumbs/a/clip.mkv.png"), "mine");

    // The same line once more with --force, which has to replace the text written above by a real
    // picture.
    std::vector<std::string> forced = arguments;
    forced.push_back("--force");
    ASSERT_EQ(Mediameta(forced).status, 0);
    EXPECT_TRUE(ReadPng(Path("media/thumbs/a/clip.mkv.png")).read);
    // A picture is written under a temporary name and renamed, and after three runs none of those
    // names may be left.
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "media/thumbs"))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

// A Videos folder as people keep one: companions beside the videos, a link, a FIFO.
struct VideosCase {
    const char* name;
    std::vector<std::string> arguments;  // "%name": a path in the test's folder
    std::set<std::string> read;          // below Videos/
    std::set<std::string> skippedOther;  // below Videos/, skipped as other files
    int status;
    std::vector<std::string> summary;       // parts of the summary line
    std::set<std::string> cachedOrWritten;  // out/'s pictures, or how many cache entries ("#2")
};

void PrintTo(const VideosCase& c, std::ostream* out) { *out << c.name; }

// Builds one folder with three media files, four companions, a link and a FIFO. Each case walks it
// with other options and states what has to be read, skipped and written.
class VideosFolderTest : public CommandTest, public testing::WithParamInterface<VideosCase> {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // After the base class's SetUp, because Path needs the scratch folder.
        cacheHome_.emplace("XDG_CACHE_HOME", Path("cache"));
        fs::create_directories(dir_ / "Videos/Show");
        fs::copy_file(Fixture("cif.mp4"), dir_ / "Videos/Show/ep1.mp4");
        fs::copy_file(Fixture("tagged.mkv"), dir_ / "Videos/ep2.MKV");  // globs ignore case
        fs::copy_file(Fixture("audio.m4a"), dir_ / "Videos/song.m4a");
        fs::copy_file(Fixture("cover.jpg"), dir_ / "Videos/folder.jpg");
        WriteFile(dir_ / "Videos/Show/ep1.nfo", "<episodedetails><title>One</title></episodedetails>\n");
        WriteFile(dir_ / "Videos/Show/ep1.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
        WriteFile(dir_ / "Videos/notes.txt", "to watch\n");
        // A relative target is resolved from the folder of the link, so it leads to ep2.MKV beside
        // it.
        fs::create_symlink("ep2.MKV", dir_ / "Videos/link.mkv");
        // Opening a FIFO that has no writer blocks, so a walk that tried to read this one would
        // hang until its timeout.
        ASSERT_EQ(mkfifo(Path("Videos/pipe.mkv").c_str(), 0644), 0);
    }
    void TearDown() override {
        // Puts the variable back before the folder it names is deleted.
        cacheHome_.reset();
        CommandTest::TearDown();
    }

private:
    std::optional<ScopedVariable> cacheHome_;  // the desktop's cache below the test's folder
};

// Sorts each reported file into one of four sets by its "skipped" field and compares every set as
// a whole, so that a file that is missing, read by mistake or skipped for the wrong reason shows
// up.
TEST_P(VideosFolderTest, AWalkReadsTheMediaAndCountsWhatItPassesBy) {
    const VideosCase& c = GetParam();
    std::vector<std::string> arguments = {"--json-lines"};
    // The cases are made before any scratch folder exists, so they mark their paths with % and the
    // folder is filled in here.
    for (const std::string& argument : c.arguments)
        arguments.push_back(argument[0] == '%' ? Path(argument.substr(1)) : argument);
    const Result run = Mediameta(arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string videos = Path("Videos") + "/";
    // A name may land in two of these: in the NamedFile case notes.txt is read because it was
    // typed and also reported as skipped by the walk.
    std::set<std::string> read, other, links, fifos;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const json report = json::parse(line);
        std::string file = report["file"];
        ASSERT_EQ(file.rfind(videos, 0), 0u) << file;
        file = file.substr(videos.size());
        // A report without the field gives empty text, which means the file was read.
        const std::string skipped = report.value("skipped", "");
        (skipped.empty() ? read : skipped == "other file" ? other : skipped == "FIFO" ? fifos : links).insert(file);
        // The type is looked at only on the skipped entry, as the same file can be reported as
        // read too.
        if (file == "notes.txt" && !skipped.empty()) EXPECT_EQ(report["mime_type"], "text/plain");
    }
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(other, c.skippedOther);
    EXPECT_EQ(links, std::set<std::string>{"link.mkv"});
    EXPECT_EQ(fifos, std::set<std::string>{"pipe.mkv"});
    for (const std::string& part : c.summary) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    // Holds in both directions: the summary mentions other files when some were skipped and stays
    // silent when there were none.
    EXPECT_EQ(run.err.find("other file") != std::string::npos, !c.skippedOther.empty()) << run.err;
    // Roots and folders typed with slashes at their end print with single ones (URIs aside).
    const std::string printed = std::regex_replace(run.out + run.err, std::regex("file:///"), "/");
    EXPECT_EQ(printed.find("//"), std::string::npos) << printed;
    // Pictures below out/ are listed by name. Cache entries are only counted, so two of them
    // appear here as "#2".
    std::set<std::string> made;
    if (fs::exists(Path("out")))
        for (const auto& entry : fs::recursive_directory_iterator(Path("out")))
            if (entry.is_regular_file()) made.insert(fs::relative(entry.path(), Path("out")).string());
    if (fs::exists(Path("cache/thumbnails/normal")))
        made.insert("#" + std::to_string(std::distance(fs::directory_iterator(Path("cache/thumbnails/normal")),
                                                       fs::directory_iterator())));
    EXPECT_EQ(made, c.cachedOrWritten);
}

const std::set<std::string> kMedia = {"Show/ep1.mp4", "ep2.MKV", "song.m4a"};
const std::set<std::string> kCompanions = {"Show/ep1.nfo", "Show/ep1.srt", "folder.jpg", "notes.txt"};
// The end of the summary line, line break included, so nothing may follow it. The 4 is the number
// of companions above.
const std::string kPassedBy = "; 4 other files skipped: --all-files; 1 FIFO skipped; 1 link not followed: --follow\n";

// OutDir reads three files and writes two pictures, since song.m4a has no video. AllFiles reads
// the four companions as well, seven files in all, and exits 1 because of those that are no media.
INSTANTIATE_TEST_SUITE_P(Walks, VideosFolderTest,
                         testing::Values(VideosCase{"Recursive",
                                                    {"--recursive", "%Videos//"},
                                                    kMedia,
                                                    kCompanions,
                                                    0,
                                                    {"3 files, 0 failed, 0 pictures written", kPassedBy},
                                                    {}},
                                         VideosCase{"OutDir",
                                                    {"--recursive", "%Videos/", "--out-dir", "%out//"},
                                                    kMedia,
                                                    kCompanions,
                                                    0,
                                                    {"3 files, 0 failed, 2 pictures written", kPassedBy},
                                                    {"Show/ep1.mp4.png", "ep2.MKV.png"}},
                                         VideosCase{"Cache",
                                                    {"--cache", "--flavor", "normal", "--recursive", "%Videos"},
                                                    kMedia,
                                                    kCompanions,
                                                    0,
                                                    {"3 files: 2 made, 0 up to date, 0 failed", kPassedBy},
                                                    {"#2"}},
                                         // Every regular file is tried, and those that are no media fail.
                                         VideosCase{"AllFiles",
                                                    {"--all-files", "--recursive", "%Videos"},
                                                    {"Show/ep1.mp4", "ep2.MKV", "song.m4a", "Show/ep1.nfo",
                                                     "Show/ep1.srt", "folder.jpg", "notes.txt"},
                                                    {},
                                                    1,
                                                    {"7 files, ", "; 1 FIFO skipped; 1 link not followed: --follow\n"},
                                                    {}},
                                         // A FILE named is read whatever its type; the walk still passes it by.
                                         VideosCase{"NamedFile",
                                                    {"--recursive", "%Videos", "%Videos/notes.txt"},
                                                    {"Show/ep1.mp4", "ep2.MKV", "song.m4a", "notes.txt"},
                                                    kCompanions,
                                                    1,
                                                    {"4 files, 1 failed",
                                                     "notes.txt: could not open: not a media file\n", kPassedBy},
                                                    {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The last argument makes standard error a pseudo-terminal. Standard output still goes to a file
// and has to stay pure JSON.
TEST_F(CommandTest, ProgressBarOnlyOnATerminal) {
    const Result run = Spawn(kCommand, {"--json", Fixture("tagged.mkv"), Fixture("cif.mp4"), Broken()}, true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(json::parse(run.out).size(), 3u);
    // The bar has to reach the total with a failed file among the three, so failures count as
    // done.
    EXPECT_NE(run.err.find("] 3/3 "), std::string::npos) << run.err;
    // The failure still comes through, the bar cleared before it; the library's lines do not.
    EXPECT_EQ(run.err.find("MetadataExtractor::GetLength"), std::string::npos) << run.err;
    // \r goes back to the first column and \033[K erases to the end of the line. Without the two,
    // the message would be mixed with what is left of a longer bar.
    EXPECT_NE(run.err.find("\r\033[Kmediameta: " + Path("broken.mkv") + ": could not open"), std::string::npos);
    EXPECT_NE(run.err.find("3 files, 1 failed"), std::string::npos) << run.err;
}

TEST_F(CommandTest, QuietLeavesOnlyFailures) {
    const Result run = Mediameta({"--quiet", "--json", Fixture("audio.m4a"), Broken()});
    EXPECT_EQ(run.status, 1);
    // Compared whole: with --quiet neither a summary nor the note about the file without video may
    // appear.
    EXPECT_EQ(run.err, "mediameta: " + Path("broken.mkv") + ": could not open: EBML header parsing failed\n");
    EXPECT_EQ(json::parse(run.out).size(), 2u);
}

// ---- Why a file failed, and FFmpeg's lines ----

struct ReasonCase {
    const char* name;
    // A function, so that the fixture is read when the test runs and not when the cases are
    // registered.
    std::function<std::string()> bytes;  // the file's content
    const char* extension;
    const char* reason;
};

void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.name; }

class ReasonTest : public CommandTest, public testing::WithParamInterface<ReasonCase> {};

// The same reason has to appear in three places: the JSON entry, the text report and the line on
// standard error. The last two are compared whole.
TEST_P(ReasonTest, IsSaidInTheReportOnStandardErrorAndInJson) {
    const std::string file = Path(std::string("bad") + GetParam().extension);
    WriteFile(file, GetParam().bytes());
    const std::string error = std::string("could not open: ") + GetParam().reason;
    // This variable hides the type of the same name, but json::parse below still means the type,
    // because the lookup of a name before :: ignores variables.
    const Result json = Mediameta({"--json", file});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json::parse(json.out)[0]["error"], error);
    const Result text = Mediameta({file});
    EXPECT_EQ(text.out, file + "\n  error: " + error + "\n");
    EXPECT_EQ(text.err, "mediameta: " + file + ": " + error + "\n");  // and not one FFmpeg line
}

std::string Random(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u;  // xorshift: the same bytes every run
    // The start value must not be 0, as shifts and XOR would then give 0 for good and the file
    // would be all zeros.
    for (char& byte : bytes) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

// cif.mp4 keeps its moov box at the end: without it, or cut short, no track is described.
std::string WithoutMoov() {
    const std::string mp4 = ReadFile(Fixture("cif.mp4"));
    // A box starts with its size in four bytes and then its type in four, so the box begins 4
    // bytes before the name that was found.
    const size_t at = mp4.find("moov") - 4;
    // The size is big-endian and includes the box's own header. The bytes 00 00 03 20, for
    // example, mean 800, and the 800 bytes from `at` on are left out below.
    const uint32_t size = uint32_t(uint8_t(mp4[at])) << 24 | uint32_t(uint8_t(mp4[at + 1])) << 16 |
                          uint32_t(uint8_t(mp4[at + 2])) << 8 | uint8_t(mp4[at + 3]);
    return mp4.substr(0, at) + mp4.substr(at + size);
}

// The same random bytes fail for another reason when the name ends in .mkv. Half of the mp4 gives
// the same reason as one without its moov box, because that box was in the half cut off.
INSTANTIATE_TEST_SUITE_P(Files, ReasonTest,
                         testing::Values(ReasonCase{"Empty", [] { return std::string(); }, ".mp4", "empty file"},
                                         ReasonCase{"Random", [] { return Random(65536); }, ".bin", "not a media file"},
                                         ReasonCase{"RandomNamedMatroska", [] { return Random(65536); }, ".mkv",
                                                    "EBML header parsing failed"},
                                         ReasonCase{"MoovLess", WithoutMoov, ".mp4", "moov atom not found"},
                                         ReasonCase{"Truncated",
                                                    [] {
                                                        const std::string mp4 = ReadFile(Fixture("cif.mp4"));
                                                        return mp4.substr(0, mp4.size() / 2);
                                                    },
                                                    ".mp4", "moov atom not found"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture's bytes damaged throughout: FFmpeg complains thousands of times.
std::string Corrupt() {
    std::string mp4 = ReadFile(Fixture("faststart.mp4"));
    // The first 8000 bytes stay as they are, then every fifth byte is replaced by a value that
    // depends on its position alone: at 8000 it is 8000 x 37 = 296000, whose low byte is 64. The
    // damage is therefore the same on each run.
    for (size_t i = 8000; i < mp4.size(); i += 5) mp4[i] = static_cast<char>(i * 37);
    return mp4;
}

// The same damaged file is read twice, without and with --verbose. The first run may print nothing
// but the failure, and the second a handful of lines of that file and one line that counts the
// rest.
TEST_F(CommandTest, VerboseShowsAFewLinesOfEachFileAndCountsTheRest) {
    WriteFile(Path("corrupt.mp4"), Corrupt());
    const Result quiet = Mediameta({"--thumbnail", Path("t.png"), Path("corrupt.mp4")});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;  // the failure alone

    // With --quiet too: progress and summary are one thing, the lines asked for another.
    const Result verbose =
        Mediameta({"-v", "--quiet", "--out-dir", Path("out"), Path("corrupt.mp4"), Fixture("tagged.mkv")});
    std::vector<std::string> lines;
    // Each turn appends an empty string and reads into it. The read that fails at the end has
    // appended one too many, which is taken off after the loop.
    for (std::istringstream err(verbose.err); std::getline(err, lines.emplace_back());) {
    }
    lines.pop_back();
    const std::string corrupt = "mediameta: " + Path("corrupt.mp4") + ": ";
    // The prefix holds the path, so lines about the other file and those without a file are not
    // counted.
    const auto ofCorrupt =
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(corrupt, 0) == 0; });
    EXPECT_EQ(ofCorrupt, 5 + 1 + 1) << verbose.err;  // five lines, the count, the failure
    // The path goes into a pattern, so its special characters are escaped first: in the
    // replacement, $& is the matched character and the backslash is put before it. A dot would
    // otherwise match any character.
    const std::regex counted("^" + std::regex_replace(corrupt, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                             "\u2026 [0-9]+ more FFmpeg messages$");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::regex_match(line, counted);
    })) << verbose.err;
    // The limit on lines is per file: the flood from the damaged one must not use up what the next
    // one may print.
    EXPECT_NE(verbose.err.find("mediameta: " + Fixture("tagged.mkv") + ": MetadataExtractor::GetLength(): 0 5\n"),
              std::string::npos)
        << verbose.err;
    EXPECT_EQ(verbose.err.find('\033'), std::string::npos) << "FFmpeg's colours stay in the worker";
}

// ---- The command line itself ----

TEST_F(CommandTest, HelpAndVersion) {
    for (const char* flag : {"-h", "--help"}) {  // each option in a line, and at length
        const Result help = Mediameta({flag});
        EXPECT_EQ(help.status, 0);
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // help begins with the usage line.
        EXPECT_EQ(help.out.rfind("Usage: mediameta [OPTIONS] [FILE...]\n", 0), 0u) << help.out;
        for (const char* option : {"--json",
                                   "-o,--thumbnail OUT",
                                   "-s,--size N|WxH=320",
                                   "-t,--at TIME",
                                   "--quality Q",
                                   "--gap PX",
                                   "--background COLOUR",
                                   "--sheet COLSxROWS OUT",
                                   "-i,--input FILE",
                                   "-q N",
                                   "-a,--square",
                                   "-f,--film-strip",
                                   "-c,--format FMT",
                                   "-v,--verbose",
                                   "\nInput:\n",
                                   "\nPictures:\n",
                                   "\nSheets:\n",
                                   "\nCollections:\n",
                                   "\nDesktop:\n",
                                   "\nOutput:\n",
                                   "Not together: --thumbnail with --out-dir",
                                   "--recursive DIR",
                                   "--out-dir DIR",
                                   "--jobs N",
                                   "--quiet",
                                   "--force",
                                   "--version",
                                   "--json-lines",
                                   "--strict",
                                   "--timeout SECONDS",
                                   "--memory-limit MiB",
                                   "--nice",
                                   "crashed: signal 11",
                                   "not a regular file",
                                   "no video: no thumbnail",
                                   "file_bytes"})
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
        EXPECT_EQ(help.out.find("Excludes"), std::string::npos) << help.out;  // conflicts are said in words
        EXPECT_EQ(help.out.find(" x 2"), std::string::npos) << help.out;
    }
    const Result version = Mediameta({"--version"});
    EXPECT_EQ(version.status, 0);
    // Then the FFmpeg series bound here, as the library's list names it.
    EXPECT_TRUE(std::regex_match(
        version.out, std::regex("mediameta " MEDIAMETA_VERSION "\nFFmpeg [0-9]+\\.[0-9x]+ \\(libavformat [0-9]+\\)\n")))
        << version.out;
}

struct BadCase {
    const char* name;
    std::vector<std::string> arguments;  // "@name" is a fixture, "%name" a file in the test's folder
    // A part of the expected message, searched for in standard error and not compared with the
    // whole.
    const char* message;
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

class BadOptionTest : public CommandTest, public testing::WithParamInterface<BadCase> {};

// The files each case starts with, and what the command must leave as it found.
std::map<std::string, std::string> Contents(const fs::path& dir) {
    // Keyed by the path below the folder. A subfolder is recorded as "/", so a folder that appears
    // is noticed even when it is empty.
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        contents[fs::relative(entry.path(), dir).string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "/";
    return contents;
}

// Makes the files that the cases refer to, takes a snapshot, runs the command and compares. The
// two folders hold files of the same name, and input.png is a video under a picture's name.
TEST_P(BadOptionTest, PrintsWhyAndExits2) {
    fs::copy_file(Fixture("cif.mp4"), Path("copy.mp4"));
    fs::copy_file(Fixture("cif.mp4"), Path("input.png"));  // FFmpeg reads it by its content
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    fs::copy_file(Fixture("cif.mp4"), dir_ / "a/x.mp4");
    fs::copy_file(Fixture("cif.mp4"), dir_ / "b/x.mp4");
    // Taken after the set-up and before the run, so any difference later is the command's doing.
    const auto before = Contents(dir_);
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments) {
        // @ names a fixture that is read where it lies, and % a path in the test's own folder,
        // which the command could write to.
        if (argument[0] == '@')
            arguments.push_back(Fixture(argument.substr(1)));
        else if (argument[0] == '%')
            arguments.push_back(Path(argument.substr(1)));
        else
            arguments.push_back(argument);
    }
    const Result run = Mediameta(arguments);
    // 2 is kept for a wrong command line, where 1 would mean that a file failed. Standard output
    // has to stay empty, so that a program reading it gets no half report.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(Contents(dir_), before) << "a usage error writes nothing";
}

// Every usage error of the command, options and their combinations alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptionTest,
    testing::Values(
        BadCase{"UnknownOption", {"--bogus"}, "Usage: mediameta [OPTIONS] [FILE...]"},
        BadCase{"ZeroWidth", {"--size", "0x10", "@tagged.mkv"}, "--size wants N or WxH"},
        BadCase{"OwnSizeOfASheet",
                {"--size", "0", "--sheet", "2x2", "%s.png", "@tagged.mkv"},
                "--size 0, the video's own size, is for thumbnails"},
        BadCase{"OwnSizeOfPreviews", {"-s", "0", "--previews", "%p", "@tagged.mkv"}, "--size 0, the video's own"},
        BadCase{"SizeWithThreeSides", {"--size", "320x240x2", "@tagged.mkv"}, "--size wants N or WxH"},
        BadCase{"PercentOver100", {"--at", "150%", "@tagged.mkv"}, "--at wants"},
        BadCase{"MinutesOver59", {"--at", "1:75", "@tagged.mkv"}, "--at wants"},
        BadCase{"AtNotATime", {"--at", "soon", "@tagged.mkv"}, "--at wants"},
        BadCase{"JobsNotANumber", {"--jobs", "many", "@tagged.mkv"}, "--jobs: wants"},
        BadCase{"MemoryLimitBelowWhatAWorkerNeeds",
                {"--memory-limit", "100", "@tagged.mkv"},
                "--memory-limit wants 0 or at least 256 MiB"},
        BadCase{"EmptyGrid", {"--sheet", "0x2", "%s.png", "@tagged.mkv"}, "--sheet: wants COLSxROWS"},
        BadCase{"SheetWithoutOutput", {"@tagged.mkv", "--sheet", "3x2"}, "Usage:"},
        BadCase{"ThumbnailWithoutOutput", {"--thumbnail"}, "Usage:"},
        BadCase{"ThumbnailOfTwoFiles", {"--thumbnail", "%t.png", "@tagged.mkv", "@cif.mp4"}, "use --out-dir"},
        BadCase{"ThumbnailAndOutDir",
                {"--thumbnail", "%t.png", "--out-dir", "%out", "@tagged.mkv"},
                "--thumbnail excludes --out-dir"},
        BadCase{"RecursiveNotADirectory", {"--recursive", "%nowhere\x1b]0;x"}, "nowhere\\x1b]0;x: not a directory"},
        BadCase{"FollowWithoutRecursive", {"--follow", "%copy.mp4"}, "--follow is for --recursive"},
        BadCase{"InPlaceWithoutThumbnail", {"--in-place", "%copy.mp4"}, "--in-place fills the file"},
        BadCase{"ThumbnailNotAPicture", {"--thumbnail", "%copy.mp4", "%copy.mp4"}, "pictures are .png, .jpg"},
        BadCase{"GifThumbnail", {"-o", "%t.gif", "@tagged.mkv"}, "pictures are .png, .jpg, .jpeg or .webp"},
        BadCase{"ThumbnailWithoutExtension", {"-o", "%t", "@tagged.mkv"}, "pictures are"},
        BadCase{"FormatGif", {"--format", "gif", "-o", "%t", "@tagged.mkv"}, "--format"},
        BadCase{"SheetNotAPicture", {"--sheet", "2x2", "%s.png.txt", "@tagged.mkv"}, "pictures are"},
        // OUT forgotten: the FILE was taken for it.
        BadCase{
            "SheetOutForgotten", {"--sheet", "3x3", "%copy.mp4"}, "/copy.mp4 is a file to read, not a picture name)"},
        BadCase{"ThumbnailOutForgotten",
                {"-c", "png", "-o", "%copy.mp4"},
                "-o (--thumbnail) wants OUT before FILE: OUT is missing"},
        BadCase{"ThumbnailNamedLikeNoPicture", {"-o", "%t.mp4"}, "pictures are"},  // no such file: a bad name
        BadCase{"TwoPicturesOnStandardOutput",
                {"-o", "-", "--sheet", "2x2", "-", "@tagged.mkv"},
                "only one picture can go to standard output"},
        BadCase{"QualityZero", {"--quality", "0", "-o", "%t.jpg", "@tagged.mkv"}, "--quality wants 1 to 100"},
        BadCase{"QualityOver100", {"--quality", "101", "-o", "%t.jpg", "@tagged.mkv"}, "--quality wants 1 to 100"},
        BadCase{"TenthsOver10", {"-q", "11", "-o", "%t.jpg", "@tagged.mkv"}, "-q: wants 0 to 10"},
        BadCase{"TenthsAndQuality", {"-q", "8", "--quality", "80", "-o", "%t.jpg", "@tagged.mkv"}, "excludes"},
        BadCase{"SquareOfABox", {"-a", "-s", "320x240", "-o", "%t.png", "@tagged.mkv"}, "-a (--square) fills"},
        BadCase{"SquareWithoutThumbnail", {"-a", "@tagged.mkv"}, "add -o OUT or --out-dir DIR"},
        BadCase{"FilmStripOnASheetAlone", {"-f", "--sheet", "2x2", "%s.png", "@tagged.mkv"}, "-f (--film-strip)"},
        BadCase{"OldThumbnailShortOption", {"-t", "%t.png", "@tagged.mkv"}, "--at wants"},  // -t is the time now
        BadCase{"GapOver64", {"--gap", "65", "--sheet", "2x2", "%s.png", "@tagged.mkv"}, "--gap wants 0 to 64"},
        BadCase{"BackgroundOfFiveDigits",
                {"--background", "#12345", "--sheet", "2x2", "%s.png", "@tagged.mkv"},
                "--background wants"},
        BadCase{"ThumbnailOverItsInput", {"-o", "%input.png", "%input.png"}, "would overwrite the input"},
        BadCase{"UnknownFlavor", {"--cache", "--json", "--flavor", "huge", "%x.mkv"}, "--flavor wants"},
        BadCase{"CacheAndThumbnail",
                {"--cache", "--json", "%x.mkv", "--thumbnail", "%out.png"},
                "--cache writes the cache's own files"},
        BadCase{"CacheAndOutDir",
                {"--cache", "--json", "%x.mkv", "--out-dir", "%out"},
                "--cache writes the cache's own files"},
        BadCase{"CacheWithoutFiles", {"--cache", "--json"}, "--cache wants FILEs"},
        BadCase{"DesktopWithFile", {"--desktop", "enable", "%x.mkv"}, "--desktop sets up this user's desktop"},
        BadCase{"DesktopUnknownAction", {"--desktop", "on"}, "--desktop"},
        BadCase{"AnimatedNotWebp", {"--animated", "%a.png", "@tagged.mkv"}, "OUT ends in .webp"},
        BadCase{"AnimatedWithoutOut", {"@tagged.mkv", "--animated"}, "--animated wants OUT.webp, or --out-dir"},
        BadCase{"AnimatedOfTwoFiles", {"--animated", "%a.webp", "@tagged.mkv", "@cif.mp4"}, "use --out-dir"},
        BadCase{"AnimatedOutWithOutDir", {"--out-dir", "%out", "--animated", "%a.webp", "@tagged.mkv"}, "takes no OUT"},
        BadCase{"AnimatedInABox", {"--size", "320x240", "--animated", "%a.webp", "@tagged.mkv"}, "wants --size N"},
        BadCase{"AnimatedAndPreviews",
                {"--previews", "%p", "--animated", "%a.webp", "@tagged.mkv"},
                "--previews excludes --animated"},
        BadCase{"AnimatedCountOver100",
                {"--count", "101", "--animated", "%a.webp", "@tagged.mkv"},
                "--count wants 1 to 100 pictures with --animated"},
        BadCase{"DelayTooShort", {"--delay", "10", "--animated", "%a.webp", "@tagged.mkv"}, "--delay wants 20 to"},
        BadCase{"DelayWithoutAnimated", {"--delay", "100", "@tagged.mkv"}, "--delay requires --animated"},
        BadCase{"CountAlone", {"--count", "5", "@tagged.mkv"}, "--count is for --previews or --animated"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Isolation: workers, safe writes, hostile names, stopping ----

// Puts the stand-in libavformat (or another folder) first for the commands run meanwhile.
class LibraryPath {
public:
    // The loader reads the variable when a program starts, so this affects the commands started
    // while the object lives and not the running test. The object has to be declared before the
    // command is started.
    explicit LibraryPath(const std::string& folder = MEDIAMETA_STAND_IN_DIR) {
        setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
        // Under AddressSanitizer the crash stays a crash, not its report and exit 1.
        const char* asan = getenv("ASAN_OPTIONS");
        // Copied before it is changed. An unset variable is remembered as empty text.
        if (asan != nullptr) saved_ = asan;
        // Options already set are kept and the new one is added after a colon, where the last
        // mention wins. With no options before, the colon is left out.
        setenv("ASAN_OPTIONS", (saved_ + (saved_.empty() ? "" : ":") + "handle_segv=0").c_str(), 1);
    }
    ~LibraryPath() {
        unsetenv("LD_LIBRARY_PATH");
        saved_.empty() ? unsetenv("ASAN_OPTIONS") : setenv("ASAN_OPTIONS", saved_.c_str(), 1);
    }

private:
    std::string saved_;
};

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    // /proc holds other entries besides processes, and a process may end during the walk. In both
    // cases there is no line to read and the entry is passed over.
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The line reads "pid (name) state ppid ...". The name may itself contain blanks and
        // brackets, so the fields are counted from the last closing bracket.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        // Two further on lies the state, after the bracket and a blank, and the parent's id
        // follows it.
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) children.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return children;
}

// The command running in the background, its standard output on a pipe and its
// standard error in a file. Whatever still runs at the end of the test is killed.
struct Running {
    // Above 0 while there is a process to clean up. Wait sets it back to -1, because an id that
    // has been reaped may be given to another process.
    pid_t pid = -1;
    int out = -1;
    std::string errPath;

    Running() = default;
    // Launch returns one of these by value. The source gives up its process and its pipe, as its
    // destructor would otherwise kill and close what the new owner holds.
    Running(Running&& other) noexcept : pid(other.pid), out(other.out), errPath(std::move(other.errPath)) {
        other.pid = -1;
        other.out = -1;
    }
    // Assigning would first have to end the process already held, and no test needs that.
    Running& operator=(Running&&) = delete;
    ~Running() {
        if (pid > 0) {
            // The workers go first. Once their parent is dead they get another parent, and
            // ChildrenOf could not find them any more.
            for (pid_t worker : ChildrenOf(pid)) kill(worker, SIGKILL);
            kill(pid, SIGKILL);
            // Reaps the killed command, so that no zombie is left among the children of the test
            // process.
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
        if (!errPath.empty()) fs::remove(errPath);
    }

    // Reads one line of standard output (without its newline); empty at the end.
    std::string Line() {
        // Reads a byte at a time, so that nothing beyond the line break is taken out of the pipe.
        // What follows stays there for the next Line, for Rest or for a poll.
        std::string line;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    std::string Rest() {
        // Returns when the pipe's last writer has closed it, so it also waits for the command to
        // end or to close its output.
        std::string rest;
        char chunk[4096];
        for (ssize_t got; (got = read(out, chunk, sizeof chunk)) > 0;) rest.append(chunk, static_cast<size_t>(got));
        return rest;
    }
    std::string Err() const { return ReadFile(errPath); }
    // The exit status, or -signal.
    int Wait() {
        // Blocks until the command has ended, then closes the pipe. Output that is still wanted
        // has to be read with Rest before this call. Err keeps working afterwards, as its file
        // stays until the destructor.
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        close(out);
        out = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    // The worker processes it runs now.
    std::vector<pid_t> Workers() const { return ChildrenOf(pid); }
    size_t Children() const { return Workers().size(); }
};

Running Launch(const std::vector<std::string>& arguments) {
    static int launches = 0;
    Running running;
    running.errPath = (fs::path(testing::TempDir()) /
                       ("cli_test_launch_" + std::to_string(getpid()) + "_" + std::to_string(launches++) + ".err"))
                          .string();
    int ends[2];
    // The object returned here has no process and no pipe, so its destructor leaves both alone.
    if (pipe(ends) != 0) return running;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The write end becomes the command's standard output. Standard error goes to a file, so a
    // test that reads only the pipe cannot leave the command blocked on messages.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, running.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The command must not hold the read end of its own output. If it did, closing that end in the
    // test would not break the pipe, and the run would not notice that its reader has gone.
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    std::vector<char*> argv{const_cast<char*>(kCommand.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn(&running.pid, kCommand.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // This process has to let go of the write end, or Rest would wait for an end that does not
    // come.
    close(ends[1]);
    running.out = ends[0];
    return running;
}

// Tries for up to 600 x 50 ms = 30 s. The condition is asked once more for the result even after
// it has held, so it has to be repeatable and must not use up what it looks at.
bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 600 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return condition();
}

// The process has ended (a zombie not yet reaped by its new parent counts).
bool Gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No such entry: the process has ended and been reaped. An id that has just ended can also
    // show the state Z, which the last line accepts.
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
}

TEST_F(CommandTest, CrashingAndHangingFilesFailAloneAndTheOthersAreDone) {
    const LibraryPath standIn;
    const std::vector<std::string> names = {"a.mkv", "CRASH.mkv", "b.mp4", "HANG.mkv", "c.mkv"};
    const char* const sources[] = {"tagged.mkv", "tagged.mkv", "cif.mp4", "tagged.mkv", "portrait.mp4"};
    // Two jobs and a timeout of 2 s: one worker can be stuck while the other goes on with the rest
    // of the files.
    std::vector<std::string> arguments = {"--json", "--out-dir", Path("thumbs"), "--jobs", "2", "--timeout", "2"};
    for (size_t i = 0; i < names.size(); ++i) {
        fs::copy_file(Fixture(sources[i]), dir_ / names[i]);
        arguments.push_back(Path(names[i]));
    }
    const Result run = Mediameta(arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    const json report = json::parse(run.out);
    ASSERT_EQ(report.size(), names.size());
    EXPECT_EQ(report[1]["error"], "crashed: signal 11 (Segmentation fault)");
    EXPECT_EQ(report[3]["error"], "timed out after 2 s");
    // The files before, between and after the two bad ones. Their pictures are decoded again here,
    // since a report could claim one that is not there.
    for (size_t i : {0, 2, 4}) {
        EXPECT_FALSE(report[i].contains("error")) << report[i];
        EXPECT_TRUE(ReadPng(Path("thumbs/" + names[i] + ".png")).read) << names[i];
    }
    EXPECT_NE(run.err.find(Path("CRASH.mkv") + ": crashed: signal 11 (Segmentation fault)\n"), std::string::npos);
    EXPECT_NE(run.err.find("5 files, 2 failed, 3 pictures written"), std::string::npos) << run.err;

    // One file without --jobs goes the same way; --quiet still names the failure.
    const Result one = Mediameta({"--quiet", "--timeout", "1", "--thumbnail", Path("t.png"), Path("HANG.mkv")});
    EXPECT_EQ(one.status, 1);
    // The whole of standard error, with the shorter timeout that was typed for this run.
    EXPECT_EQ(one.err, "mediameta: " + Path("HANG.mkv") + ": timed out after 1 s\n");
}

// The shared objects a process has mapped, by file name.
std::set<std::string> MappedLibraries(pid_t pid) {
    std::set<std::string> names;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        // The path is the last field of a line and starts at its first slash; lines for anonymous
        // memory have none. A name with a version after .so is kept whole.
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            names.insert(fs::path(line.substr(slash)).filename().string());
    }
    return names;
}

TEST_F(CommandTest, ThePlanningProcessMapsNoPictureTextLayoutOrFfmpegLibrary) {
    const LibraryPath standIn;
    fs::copy_file(Fixture("tagged.mkv"), dir_ / "HANG.mkv");
    // Two files: read by a worker.
    Running run = Launch({"--timeout", "0", "--out-dir", Path("out"), Path("HANG.mkv"), Fixture("tagged.mkv")});
    pid_t worker = -1;
    // The worker hangs in av_read_frame: by then it has the library and FFmpeg mapped.
    ASSERT_TRUE(WaitFor([&] {
        // Sets `worker` as a side effect, and the lines below use the id for which the condition
        // held.
        const std::vector<pid_t> children = ChildrenOf(run.pid);
        worker = children.empty() ? -1 : children.front();
        return worker > 0 && MappedLibraries(worker).count(MEDIAMETA_TEST_AVFORMAT) > 0;
    }));
    const std::set<std::string> workerMaps = MappedLibraries(worker);
    // Shows that the list read from /proc does contain such libraries, so that their absence from
    // the parent's list below means something.
    EXPECT_TRUE(std::any_of(workerMaps.begin(), workerMaps.end(),
                            [](const std::string& name) { return name.rfind("libmediameta.so", 0) == 0; }));
    // Compared by the start of the name, so any version of a library counts.
    for (const std::string& name : MappedLibraries(run.pid))
        for (const char* forbidden : {"libmediameta.so",
                                      "libavformat",
                                      "libavcodec",
                                      "libavutil",
                                      "libswscale",
                                      "libswresample",
                                      "mediameta-images.so",
                                      "mediameta-sheets.so",
                                      "mediameta-desktop.so",
                                      "mediameta-mime.so",
                                      "libpng",
                                      "libjpeg",
                                      "libwebp",
                                      "libcairo",
                                      "libpango",
                                      "libharfbuzz",
                                      "libfontconfig",
                                      "libfreetype",
                                      "libglib",
                                      "libgobject",
                                      "libgio",
                                      "libX11"})
            EXPECT_NE(name.rfind(forbidden, 0), 0u) << "the parent maps " << name;
    kill(run.pid, SIGTERM);
    // The command handles the signal and exits by itself with 128 + 15 = 143. Had the signal
    // killed it, Wait would give -15.
    EXPECT_EQ(run.Wait(), 128 + SIGTERM);
}

TEST_F(CommandTest, QuietStillPrintsFatalErrors) {
    fs::create_directories(dir_ / "nothing");
    // Text under the name of the FFmpeg library, in the folder that the loader searches first.
    WriteFile(dir_ / "nothing" / MEDIAMETA_TEST_AVFORMAT, "not a library");
    const LibraryPath broken(Path("nothing"));
    const Result run = Mediameta({"--quiet", Fixture("tagged.mkv")});
    EXPECT_EQ(run.status, 1);
    // Every series tried, each with what it lacks: here the file that is no library.
    EXPECT_NE(run.err.find("mediameta: no FFmpeg could be loaded ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::string(": no ") + MEDIAMETA_TEST_AVFORMAT), std::string::npos) << run.err;
}

// A FIFO without a writer would block whoever opens it, and /dev/zero has no end. Both have to be
// refused by their type, and the good file after them still read.
TEST_F(CommandTest, InputsThatAreNotFilesAreRefusedAtOnce) {
    ASSERT_EQ(mkfifo(Path("pipe.mkv").c_str(), 0600), 0);
    const Result run = Mediameta({"--json", Path("pipe.mkv"), "/dev/zero", Fixture("tagged.mkv")});
    EXPECT_EQ(run.status, 1);
    const json report = json::parse(run.out);
    EXPECT_EQ(report[0]["error"], "not a regular file");
    EXPECT_EQ(report[1]["error"], "not a regular file");
    EXPECT_FALSE(report[2].contains("error"));
}

struct PlantCase {
    const char* name;
    const char* plant;  // below the output folder, a link to the target outside it
    bool folder;        // the target is a folder
};

void PrintTo(const PlantCase& c, std::ostream* out) { *out << c.name; }

class PlantedLinkTest : public CommandTest, public testing::WithParamInterface<PlantCase> {};

// Plants a link where the command is about to write and runs it with --force. Whatever the link
// leads to has to stay as it was.
TEST_P(PlantedLinkTest, WritingNeverFollowsThem) {
    const PlantCase& c = GetParam();
    fs::create_directories(dir_ / "media/sub");
    fs::copy_file(Fixture("tagged.mkv"), dir_ / "media/sub/clip.mkv");
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "outside");
    WriteFile(dir_ / "outside/secret", "mine");
    // Mode 0600 differs from that of a picture the command makes, so the check of the mode at the
    // end would notice if the target had been taken over.
    fs::permissions(dir_ / "outside/secret", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path target = c.folder ? dir_ / "outside" : dir_ / "outside/secret";
    // For a link at the place of a picture, the subfolder has to exist first. For the one at "sub"
    // the parent is the output folder itself.
    fs::create_directories((dir_ / "out" / c.plant).parent_path());
    fs::create_symlink(target, dir_ / "out" / c.plant);
    // The output root and the folder walked may be links the user chose: only those two are followed.
    fs::create_directory_symlink(dir_ / "out", dir_ / "chosen");
    fs::create_directory_symlink(dir_ / "media", dir_ / "videos");

    // --force, because a link planted at the final name would otherwise count as an existing
    // picture and be kept, and nothing would be written at all.
    const Result run = Mediameta({"--json", "--force", "--recursive", Path("videos"), "--out-dir", Path("chosen")});
    EXPECT_EQ(ReadFile(dir_ / "outside/secret"), "mine");
    // The secret is still the only entry, so nothing new was written into the folder either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "outside"), fs::directory_iterator()), 1);
    const json report = json::parse(run.out);
    ASSERT_EQ(report.size(), 1u) << run.err;
    // A link in place of a subfolder fails the file, since a picture below it would land outside.
    // A link at a file's name is no reason to fail: the picture is written and the target left
    // alone.
    if (c.folder) {
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(report[0]["error"].get<std::string>().find("sub: is a symbolic link, not followed"),
                  std::string::npos)
            << report[0];
    } else {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ReadPng(dir_ / "out/sub/clip.mkv.png").read);
        for (const auto& entry : fs::directory_iterator(dir_ / "out/sub"))
            if (entry.path().filename() != ".clip.mkv.png.part")
                EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    }
    struct stat written {};
    // lstat describes the name itself. With stat, a link to a regular file would pass the check
    // below.
    if (!c.folder && lstat((dir_ / "out/sub/clip.mkv.png").c_str(), &written) == 0) {
        EXPECT_TRUE(S_ISREG(written.st_mode));
        // 0644 without the write bits of group and others, which it does not have, is 0644 again:
        // readable by everyone and writable by the owner.
        EXPECT_EQ(written.st_mode & 0777, 0644 & ~0022u);
    }
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedLinkTest,
                         testing::Values(PlantCase{"AtTheFinalName", "sub/clip.mkv.png", false},
                                         // The names the writer really tries are planted in AtomicWriteTest.
                                         PlantCase{"AtThePartialName", "sub/.clip.mkv.png.part", false},
                                         PlantCase{"AsASubFolder", "sub", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sends control bytes through each way into the output: a file's name, a tag, a codec's name in
// FFmpeg's messages and a line from the loader. Text for people has to show them spelled out, and
// JSON has to give them back.
TEST_F(CommandTest, ControlCharactersAreEscapedForPeopleAndExactInJson) {
    // Escape sequences for a terminal, a bell, the control character U+009B in its two UTF-8
    // bytes, and a byte that cannot occur in UTF-8.
    const std::string hostile = "x\x1b[2J\x1b]0;owned\a\xc2\x9b\xff";
    const std::string shown = "x\\x1b[2J\\x1b]0;owned\\x07\\u009b\\xff";
    fs::copy_file(Fixture("tagged.mkv"), Path(hostile + ".mkv"));
    WriteFile(dir_ / (hostile + "-broken.mkv"), "not media");
    // The tag's text is written as two literals because a hex escape takes as many digits as
    // follow: joined, the c would become part of \x9b.
    const Result tag = Spawn("ffmpeg", {"-v", "error", "-i", Fixture("tagged.mkv"), "-c", "copy", "-metadata",
                                        "artist=a\x1b[2Jb\xc2\x9b"
                                        "c",
                                        Path("tag.mkv")});
    ASSERT_EQ(tag.status, 0) << tag.err;
    // FFmpeg names a codec it does not know as the file spells it, on standard error.
    std::string codec = ReadFile(Fixture("tagged.mkv"));
    const size_t id = codec.find("V_MPEG4/ISO/AVC");
    ASSERT_NE(id, std::string::npos);
    // The replacement is 15 bytes long like the name it replaces, so the sizes stored in the file
    // still hold and nothing but the codec becomes unknown.
    codec.replace(id, 15, "V_\b\x7f\xc2\x9b\r\x1b[2Jxxxx");
    WriteFile(dir_ / "codec.mkv", codec);
    const std::vector<std::string> files = {Path(hostile + ".mkv"), Path(hostile + "-broken.mkv"), Path("tag.mkv"),
                                            Path("codec.mkv")};

    // --verbose relays FFmpeg's own lines.
    std::vector<std::string> verbose = files;
    verbose.insert(verbose.begin(), "--verbose");
    const Result text = Mediameta(verbose);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find(Path(shown + ".mkv") + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("    ARTIST: a\\x1b[2Jb\\u009bc\n"), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("mediameta: " + Path(shown + "-broken.mkv") + ": could not open: "), std::string::npos)
        << text.err;
    EXPECT_NE(text.err.find("Unknown/unsupported AVCodecID V_\\x08\\x7f\\u009b"), std::string::npos) << text.err;
    // The same files without --verbose and with standard error on a terminal, where raw control
    // bytes would do their harm.
    const Result terminal = Spawn(kCommand, files, true);
    EXPECT_NE(terminal.err.find(shown), std::string::npos) << terminal.err;
    // What a worker prints before its first file (a loader's complaint) is relayed, escaped.
    setenv("STAND_IN_LOADER_LINE", ("loader: " + hostile).c_str(), 1);
    const Result loader = [] {
        const LibraryPath standIn;
        return Mediameta({Fixture("tagged.mkv")});
    }();
    unsetenv("STAND_IN_LOADER_LINE");
    // The worker's capture has dropped the escape sequences (FFmpeg's colours); the rest is escaped here.
    EXPECT_NE(loader.err.find("loader: x0;owned\\x07\\u009b\\xff\n"), std::string::npos) << loader.err;
    // Looks for the raw bytes in both streams of all three runs, so it also covers places that the
    // checks above do not name.
    for (const Result* run : {&text, &terminal, &loader}) {
        for (const std::string& raw :
             {std::string("\x1b[2J"), std::string("\x1b]0"), std::string("\a"), std::string("\xc2\x9b"),
              std::string("\xff"), std::string("\x7f"), std::string("\b")}) {
            EXPECT_EQ(run->out.find(raw), std::string::npos);
            EXPECT_EQ(run->err.find(raw), std::string::npos);
        }
    }

    // These two are readable, so there is one line for each, in this order: the one with the odd
    // name, then the one with the odd tag.
    const Result lines = Mediameta(std::vector<std::string>{"--json-lines", files[0], files[2]});
    std::istringstream stream(lines.out);
    std::string line;
    std::getline(stream, line);
    const json named = json::parse(line);
    // Not UTF-8: the string holds U+FFFD, the bytes stay recoverable.
    EXPECT_EQ(named["file"], Path("x\x1b[2J\x1b]0;owned\a\xc2\x9b\xef\xbf\xbd.mkv"));
    EXPECT_EQ(named["file_bytes"], Path("x\x1b[2J\x1b]0;owned\a\xc2\x9b\\xff.mkv"));
    std::getline(stream, line);
    // The tag is valid UTF-8, so JSON returns it unchanged, control characters included.
    EXPECT_EQ(json::parse(line)["tags"]["container"]["ARTIST"],
              "a\x1b[2Jb\xc2\x9b"
              "c");
}

struct StopCase {
    int signal;
    // 128 + the signal: 143 for SIGTERM, which is 15, and 130 for SIGINT, which is 2.
    int status;
    const char* name;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StopSignalTest : public CommandTest, public testing::WithParamInterface<StopCase> {};

// One worker reads three files: the first is finished, the second hangs, and the third is not
// started. The signal has to end the run with complete JSON, a summary, no worker and no partial
// file.
TEST_P(StopSignalTest, MidBatchStopsCleanly) {
    const LibraryPath standIn;
    fs::copy_file(Fixture("tagged.mkv"), dir_ / "a.mkv");
    fs::copy_file(Fixture("tagged.mkv"), dir_ / "HANG.mkv");
    fs::copy_file(Fixture("cif.mp4"), dir_ / "c.mp4");
    Running run = Launch(
        {"--json", "--timeout", "0", "--out-dir", Path("thumbs"), Path("a.mkv"), Path("HANG.mkv"), Path("c.mp4")});
    // a.mkv is done once its report reached the parent, which prints it at once;
    // the picture is renamed into place a moment before. HANG.mkv never ends:
    // the wait has a deadline of its own.
    std::string out;
    char chunk[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.find("a.mkv.png") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{run.out, POLLIN, 0};
        // The time left shrinks with each turn, so several small reads cannot stretch the wait
        // beyond its deadline.
        ASSERT_TRUE(left.count() > 0 && poll(&ready, 1, static_cast<int>(left.count())) == 1)
            << "no report naming a.mkv.png within 30 s; standard output so far:\n"
            << out << "\nstandard error:\n"
            << run.Err();
        // A report may arrive in pieces, so the text is collected and searched as a whole.
        const ssize_t got = read(run.out, chunk, sizeof chunk);
        ASSERT_GT(got, 0) << "the run ended before a.mkv's report:\n" << out << run.Err();
        out.append(chunk, static_cast<size_t>(got));
    }
    ASSERT_TRUE(fs::exists(Path("thumbs/a.mkv.png")));
    const std::vector<pid_t> workers = run.Workers();
    ASSERT_EQ(workers.size(), 1u);
    kill(run.pid, GetParam().signal);
    // Has to come before Wait, which closes the pipe. What is read here includes the end of the
    // JSON array.
    out += run.Rest();
    EXPECT_EQ(run.Wait(), GetParam().status);
    // Checked without waiting: the command must have ended its worker before it exits itself.
    EXPECT_TRUE(Gone(workers[0]));
    // The JSON is closed and the summary says why the run ended early.
    const json report = json::parse(out);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0]["file"], Path("a.mkv"));
    EXPECT_NE(run.Err().find(std::string("1 file, 0 failed, 1 picture written, ")), std::string::npos) << run.Err();
    // Two not read are the hanging file and the one after it. The file that was finished is in the
    // count before.
    EXPECT_NE(run.Err().find(std::string("; stopped by ") + GetParam().name + ", 2 not read\n"), std::string::npos)
        << run.Err();
    EXPECT_EQ(Names(Path("thumbs")), std::set<std::string>{"a.mkv.png"}) << "no partial file left";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         testing::Values(StopCase{SIGTERM, 143, "SIGTERM"}, StopCase{SIGINT, 130, "SIGINT"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads two reports from a run that cannot finish. Line would block if the command held its output
// back until the end.
TEST_F(CommandTest, JsonLinesArriveWhileTheRunGoesOn) {
    const LibraryPath standIn;
    fs::copy_file(Fixture("tagged.mkv"), dir_ / "HANG.mkv");
    Running run = Launch({"--json-lines", "--timeout", "0", "--out-dir", Path("out"), Fixture("tagged.mkv"),
                          Fixture("audio.m4a"), Path("HANG.mkv")});
    for (const char* name : {"tagged.mkv", "audio.m4a"}) {
        const json line = json::parse(run.Line());
        EXPECT_EQ(line["file"], Fixture(name));
    }
    // Both lines came while the third file still hangs.
    int status = 0;
    // With WNOHANG the answer 0 means that the command is still running.
    EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0);
    kill(run.pid, SIGINT);
    // The interrupted file leaves no line at all, neither a whole one nor a part.
    EXPECT_EQ(run.Rest(), "");
    EXPECT_EQ(run.Wait(), 130);
}

TEST_F(CommandTest, JobsZeroRunsOneWorkerPerCore) {
    const LibraryPath standIn;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> arguments = {"--jobs", "0", "--timeout", "0", "--out-dir", Path("out")};
    // One file more than there are cores. With as many files as cores, one worker per file would
    // look the same as one worker per core.
    for (unsigned i = 0; i <= cores; ++i) {
        fs::copy_file(Fixture("tagged.mkv"), dir_ / ("HANG" + std::to_string(i) + ".mkv"));
        arguments.push_back(Path("HANG" + std::to_string(i) + ".mkv"));
    }
    Running run = Launch(arguments);
    EXPECT_TRUE(WaitFor([&] { return run.Children() >= cores; }));
    // Gives a worker too many the time to appear before the exact count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run.Children(), cores);
    kill(run.pid, SIGTERM);
    run.Rest();
    EXPECT_EQ(run.Wait(), 143);
}

// Each worker's limits as the kernel holds them: "Max data size" and "Max address space", in bytes or "unlimited".
std::map<std::string, std::string> Limits(pid_t pid) {
    std::map<std::string, std::string> limits;
    std::ifstream file("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(file, line);) {
        // "Max data size             unlimited            unlimited            bytes"
        for (const char* name : {"Max data size", "Max address space"})
            if (line.rfind(name, 0) == 0) {
                // The first value after the name is the soft limit, the one in force.
                std::istringstream fields(line.substr(std::strlen(name)));
                fields >> limits[name];
            }
    }
    return limits;
}

struct MemoryCase {
    const char* name;
    std::vector<std::string> arguments;
    // The number of workers, and also what the default limit is divided by.
    unsigned jobs;
    std::optional<uint64_t> mebibytes;  // of data for each worker, 0 for unlimited; none: the default
    bool oneFile = false;               // read in the command's own process, which is limited instead
};

void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.name; }

class MemoryLimitTest : public CommandTest, public testing::WithParamInterface<MemoryCase> {};

// Half the machine's memory, shared by the workers.
uint64_t HalfTheMemoryFor(unsigned jobs) {
    // In mebibytes, with 64-bit factors because the number of bytes exceeds 32 bits on common
    // machines. With 16384 MiB and two jobs each gets 4096. With 1024 MiB and four it would be
    // 128, which the lower bound raises.
    const uint64_t mebibytes = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
    return std::max<uint64_t>(kLeastMemoryLimit, mebibytes / 2 / jobs);
}

// Keeps the readers hanging on their files and reads their limits from /proc, as the kernel
// enforces them and not as the command reports them.
TEST_P(MemoryLimitTest, EachWorkersDataIsLimitedNotItsAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more than any limit";
#endif
    const MemoryCase& c = GetParam();
    const LibraryPath standIn;
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--jobs", std::to_string(c.jobs), "--timeout", "0", "--out-dir", Path("out")});
    // One file more than workers: each worker busy, one waiting.
    for (unsigned i = 0; i < (c.oneFile ? 1 : c.jobs + 1); ++i) {
        fs::copy_file(Fixture("tagged.mkv"), dir_ / ("HANG" + std::to_string(i) + ".mkv"));
        arguments.push_back(Path("HANG" + std::to_string(i) + ".mkv"));
    }
    Running run = Launch(arguments);
    // Each reader has set its limits once it hangs reading its file.
    std::vector<pid_t> workers;
    // The number of readers and the mapped FFmpeg library together show that each has come past
    // its own set-up. Looking earlier could find a worker without its limit.
    ASSERT_TRUE(WaitFor([&] {
        workers = c.oneFile ? std::vector<pid_t>{run.pid} : run.Workers();
        return workers.size() == c.jobs && std::all_of(workers.begin(), workers.end(), [](pid_t worker) {
                   return MappedLibraries(worker).count(MEDIAMETA_TEST_AVFORMAT) > 0;
               });
    }));
    const uint64_t mebibytes = c.mebibytes ? *c.mebibytes : HalfTheMemoryFor(c.jobs);
    // The kernel lists bytes: 300 MiB appear as 314572800.
    const std::string data = mebibytes == 0 ? "unlimited" : std::to_string(mebibytes * 1024 * 1024);
    for (pid_t worker : workers) {
        const auto limits = Limits(worker);
        EXPECT_EQ(limits.at("Max data size"), data);
        EXPECT_EQ(limits.at("Max address space"), "unlimited");  // threads reserve far more than they use
    }
    // The planning process is not limited.
    if (!c.oneFile) EXPECT_EQ(Limits(run.pid).at("Max data size"), "unlimited");
}

INSTANTIATE_TEST_SUITE_P(Settings, MemoryLimitTest,
                         testing::Values(MemoryCase{"Typed", {"--memory-limit", "1024"}, 1, 1024},
                                         MemoryCase{"TypedForEachOfTwo", {"--memory-limit", "300"}, 2, 300},
                                         MemoryCase{"ZeroIsNoLimit", {"--memory-limit", "0"}, 1, 0},
                                         MemoryCase{"DefaultHalfTheMemory", {}, 1, std::nullopt},
                                         MemoryCase{"DefaultSharedByTwo", {}, 2, std::nullopt},
                                         MemoryCase{"OneFileTyped", {"--memory-limit", "1024"}, 1, 1024, true},
                                         MemoryCase{"OneFileDefault", {}, 1, std::nullopt, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Preloads a library into the commands run meanwhile.
class Preload {
public:
    // Like LibraryPath, this reaches the commands started while it lives. AddressSanitizer insists
    // on being the first library loaded and would refuse to start behind a preloaded one, so that
    // check is turned off.
    explicit Preload(const char* library) {
        setenv("LD_PRELOAD", library, 1);
        const char* asan = getenv("ASAN_OPTIONS");
        if (asan != nullptr) saved_ = asan;
        setenv("ASAN_OPTIONS", (saved_ + (saved_.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
    }
    ~Preload() {
        unsetenv("LD_PRELOAD");
        saved_.empty() ? unsetenv("ASAN_OPTIONS") : setenv("ASAN_OPTIONS", saved_.c_str(), 1);
    }

private:
    // What ASAN_OPTIONS held before, with the change a LibraryPath had made included. Objects are
    // destroyed in reverse order, so when both are in use each puts back the state that it found.
    std::string saved_;
};

// Catches a worker at the moment when the partial file is written and the final name is not there
// yet, once by the timeout and once by a signal.
TEST_F(CommandTest, AWorkerStoppedMidWriteRemovesItsPartialFile) {
    const Preload hang(HANG_IN_RENAME);  // the rename onto *HANGWRITE* never returns
    fs::copy_file(Fixture("tagged.mkv"), dir_ / "HANGWRITE.mkv");
    // Timed out while the partial file is written.
    const Result run = Mediameta({"--json", "--timeout", "1", "--out-dir", Path("out"), Path("HANGWRITE.mkv")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(json::parse(run.out)[0]["error"], "timed out after 1 s");
    // The folder itself has been made, or listing it would throw, and it has to be empty.
    EXPECT_EQ(Names(Path("out")), std::set<std::string>{});
    // Stopped by SIGTERM at the same moment.
    setenv("HANG_IN_RENAME_MARK", Path("hanging").c_str(), 1);
    Running stopped = Launch({"--timeout", "0", "--out-dir", Path("out"), Path("HANGWRITE.mkv")});
    // The command received its copy of the environment when it was started, so the variable can go
    // at once.
    unsetenv("HANG_IN_RENAME_MARK");
    // The mark file says that the rename has been reached. A fixed pause could come too early or
    // too late.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Path("hanging")); }));
    EXPECT_EQ(Names(Path("out")).size(), 1u);  // the partial file
    kill(stopped.pid, SIGTERM);
    EXPECT_EQ(stopped.Wait(), 143);
    EXPECT_EQ(Names(Path("out")), std::set<std::string>{});
}

// Where a stop can catch a batch's picture between landing on disk and its
// record reaching the printer.
enum class Catch {
    kLanded,         // the worker renamed the picture and has not sent its report
    kReportWaiting,  // the report is in the pipe and the command has not read it
};

struct StopPoint {
    const char* name;
    Catch caught;
    int signal;
    std::vector<std::string> files;  // those named with `caught`'s mark are caught, one per stop
};

void PrintTo(const StopPoint& point, std::ostream* out) { *out << point.name; }

class StopAndResumeTest : public CommandTest, public testing::WithParamInterface<StopPoint> {};

// Runs the same command line again and again, stopping it once at each marked file, and then lets
// it finish. Over all the runs, each picture on disk must have been reported as written once.
TEST_P(StopAndResumeTest, EveryPictureOnDiskHasOneRecordAndTheRestCountAsNotRead) {
    const StopPoint& point = GetParam();
    const LibraryPath standIn;              // SLOW files take 1.5 s
    const Preload landing(HANG_IN_RENAME);  // a LANDED picture's worker waits for a signal
    setenv("HANG_IN_RENAME_MARK", Path("landed").c_str(), 1);
    std::vector<std::string> arguments = {"--json-lines", "--timeout", "0", "--out-dir", Path("thumbs")};
    const char* mark = point.caught == Catch::kLanded ? "LANDED" : "SLOW";
    // Later runs keep the pictures already made, so they pass the earlier marks and are caught at
    // the next one.
    std::vector<size_t> caught;  // one per stop, by its place among the files
    for (size_t i = 0; i < point.files.size(); ++i) {
        const std::string& name = point.files[i];
        fs::copy_file(Fixture(name.find(".mp4") != std::string::npos ? "cif.mp4" : "tagged.mkv"), dir_ / name);
        arguments.push_back(Path(name));
        if (name.find(mark) != std::string::npos) caught.push_back(i);
    }
    const size_t stops = caught.size();
    // Added up over all rounds and not reset, because a picture reported in one run and again in
    // the next is the error this is after.
    std::map<std::string, int> writtenRecords;  // by picture, over all runs
    const auto check = [&](const std::string& out, const std::string& err, size_t round) {
        size_t records = 0;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line); ++records) {
            const json thumbnail = json::parse(line)["thumbnail"];
            // A record without a new picture is right only for one that an earlier run left, which
            // has to be marked as kept.
            if (thumbnail["written"] == true)
                ++writtenRecords[thumbnail["file"]];
            else
                EXPECT_EQ(thumbnail["kept"], true) << line;
        }
        // Each picture is entered with the number 1, so comparing the two maps finds a picture
        // without a record, a record without a picture and a picture recorded twice.
        std::map<std::string, int> onDisk;
        for (const auto& entry : fs::directory_iterator(Path("thumbs"))) onDisk[entry.path().string()] = 1;
        EXPECT_EQ(writtenRecords, onDisk) << "round " << round << ": each picture, and only those, has one record";
        // The stopped runs have to name the number left over. With five files and two records that
        // is "3 not read". The last round is not stopped and says nothing of the kind.
        if (round < stops) {
            const std::string notRead = std::to_string(point.files.size() - records) + " not read\n";
            EXPECT_NE(err.find(notRead), std::string::npos) << "round " << round << ": " << err;
        }
    };
    for (size_t round = 0; round < stops; ++round) {
        // The mark of the round before would otherwise end the wait below at once.
        fs::remove(Path("landed"));
        Running run = Launch(arguments);
        std::string out;
        if (point.caught == Catch::kLanded) {
            ASSERT_TRUE(WaitFor([&] { return fs::exists(Path("landed")); })) << run.Err();
        } else {
            // Once the file before has its record, the worker has the SLOW one; the
            // command is held still while the worker draws it and sends its report.
            const size_t at = caught[round];
            // Reads until the file before the marked one has been reported. When the marked file
            // is the first, nothing comes before it and the loop is skipped.
            while (at > 0) {
                const std::string line = run.Line();
                ASSERT_FALSE(line.empty()) << run.Err();
                // Lines read here are part of this run's output and have to be counted by the
                // check as well.
                out += line + "\n";
                if (json::parse(line)["file"] == Path(point.files[at - 1])) break;
            }
            // The one worker is running. The pause after it lets the worker get on with the slow
            // file before its parent is halted.
            ASSERT_TRUE(WaitFor([&] { return run.Children() == 1; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Halts the command and not its worker, which goes on to draw the picture and puts its
            // report into the pipe, where nobody reads it.
            kill(run.pid, SIGSTOP);
            ASSERT_TRUE(WaitFor([&] { return fs::exists(Path("thumbs/" + point.files[at] + ".png")); }));
            // The picture appears a little before the report is sent, so the report is given time
            // to arrive.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // A halted process receives this signal only when it continues. Sending it before SIGCONT
        // lets the command wake with both the signal and the unread report waiting. The other way
        // round it could read the report first, and the case would be missed.
        kill(run.pid, point.signal);
        kill(run.pid, SIGCONT);
        out += run.Rest();
        EXPECT_EQ(run.Wait(), 128 + point.signal) << run.Err();
        check(out, run.Err(), round);
    }
    unsetenv("HANG_IN_RENAME_MARK");
    // No signal and no mark any more: this run has to finish, keep the pictures that are there and
    // make the rest.
    const Result resumed = Mediameta(arguments);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    check(resumed.out, resumed.err, stops);
    // In the end each of the files has been recorded as written, over all runs together.
    EXPECT_EQ(writtenRecords.size(), point.files.size());
}

INSTANTIATE_TEST_SUITE_P(Stops, StopAndResumeTest,
                         testing::Values(StopPoint{"PictureInPlaceReportNotSent",
                                                   Catch::kLanded,
                                                   SIGINT,
                                                   {"a.mkv", "LANDED1.mkv", "c.mp4", "LANDED2.mkv", "e.mkv"}},
                                         StopPoint{"ReportInThePipeUnread",
                                                   Catch::kReportWaiting,
                                                   SIGTERM,
                                                   {"SLOW1.mkv", "b.mp4", "SLOW2.mkv", "d.mkv"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- One FILE read in the command's own process, against a worker ----

struct OneFileCase {
    const char* name;
    const char* file;  // a copy of tagged.mkv, the stand-in's mark in its name; "broken.mkv": no media
    std::vector<std::string> options;
    int status;                     // of both runs
    const char* error;              // in the report; null: none
    std::set<std::string> written;  // in --out-dir
    bool hangInRename = false;      // a partial picture is caught by the timeout
};

void PrintTo(const OneFileCase& c, std::ostream* out) { *out << c.name; }

class OneFileTest : public CommandTest, public testing::WithParamInterface<OneFileCase> {};

// The seconds of a summary differ from run to run.
std::string WithoutSeconds(const std::string& text) {
    // Replaces the elapsed time by a fixed text, so that ", 1.2 s" and ", 1.3 s" at the end of a
    // line compare equal.
    return std::regex_replace(text, std::regex(", [0-9]+\\.[0-9] s\n"), ", N s\n");
}

// One FILE is read by the command itself; the same file as the one file of a
// walked folder goes to a worker. Both print, write and end alike, but for a
// crash, which the command re-raises: its caller sees the signal.
TEST_P(OneFileTest, EndsAsInAWorker) {
    const OneFileCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    const auto limit = std::find(c.options.begin(), c.options.end(), "--memory-limit");
    // The limit is the word after the option. 0 asks for no limit, so that case can run under
    // AddressSanitizer too.
    if (limit != c.options.end() && *std::next(limit) != "0") GTEST_SKIP() << "no memory limit under AddressSanitizer";
#endif
    const LibraryPath standIn;
    // Made only for the cases that want it, but kept in the test's scope so that it lasts for both
    // runs.
    std::optional<Preload> hang;
    if (c.hangInRename) hang.emplace(HANG_IN_RENAME);
    fs::create_directories(dir_ / "in");
    if (std::string(c.file) == "broken.mkv")
        WriteFile(dir_ / "in" / c.file, "not media at all\n");
    else
        fs::copy_file(Fixture("tagged.mkv"), dir_ / "in" / c.file);
    // The output folder is checked and then removed, so that the second run starts like the first.
    // A picture left there would be kept and not drawn, and the two outputs would differ.
    auto run = [&](const std::vector<std::string>& inputs) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--out-dir", Path("out")});
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const Result result = Mediameta(arguments);
        EXPECT_EQ(Names(Path("out")), c.written) << "inputs " << inputs.back();
        fs::remove_all(Path("out"));
        return result;
    };
    const Result alone = run({Path("in/" + std::string(c.file))});
    // A walk hands even a single file to a worker. The folder holds just this one, so both runs
    // print the same path.
    const Result walked = run({"--recursive", Path("in")});
    EXPECT_EQ(walked.status, c.status) << walked.err;
    // The one outcome with two statuses: the worker's crash makes the command exit with 1, but in
    // its own process the signal ends the command itself, which Spawn gives as -11.
    const bool crash = c.error != nullptr && std::string(c.error).rfind("crashed", 0) == 0;
    EXPECT_EQ(alone.status, crash ? -SIGSEGV : c.status) << alone.err;
    // Identical to the byte, the report of a crash included, which the command has to print before
    // the signal ends it.
    EXPECT_EQ(alone.out, walked.out);
    EXPECT_EQ(WithoutSeconds(alone.err), WithoutSeconds(walked.err));
    EXPECT_NE(alone.err.find("1 file, "), std::string::npos) << alone.err;
    // The text reports have been compared above. What follows needs JSON.
    if (std::find(c.options.begin(), c.options.end(), "--json") == c.options.end()) return;
    const json report = json::parse(alone.out);
    ASSERT_EQ(report.size(), 1u);
    if (c.error == nullptr)
        EXPECT_FALSE(report[0].contains("error")) << report[0];
    else
        EXPECT_EQ(report[0].value("error", "").rfind(c.error, 0), 0u) << report[0];
}

// GREEDY is read twice: it fails with a limit of 300 MiB and succeeds without one, so the failure
// comes from the limit and not from the file.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, OneFileTest,
    testing::Values(
        OneFileCase{"Good", "good.mkv", {"--json"}, 0, nullptr, {"good.mkv.png"}},
        OneFileCase{"NotMedia", "broken.mkv", {"--json"}, 1, "could not open: ", {}},
        OneFileCase{"Crash", "CRASH.mkv", {"--json"}, 1, "crashed: signal 11 (Segmentation fault)", {}},
        OneFileCase{"CrashInText", "CRASH.mkv", {}, 1, "crashed: signal 11 (Segmentation fault)", {}},
        OneFileCase{"Hang", "HANG.mkv", {"--json", "--timeout", "1"}, 1, "timed out after 1 s", {}},
        OneFileCase{"OverTheLimit",
                    "GREEDY.mkv",
                    {"--json", "--memory-limit", "300"},
                    1,
                    "over the memory limit (300 MiB): try --memory-limit",
                    {}},
        OneFileCase{"WithinNoLimit", "GREEDY.mkv", {"--json", "--memory-limit", "0"}, 0, nullptr, {"GREEDY.mkv.png"}},
        OneFileCase{"PartialPictureRemoved",
                    "HANGWRITE.mkv",
                    {"--json", "--timeout", "1"},
                    1,
                    "timed out after 1 s",
                    {},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandTest, OneFileStoppedWithItsPictureInPlaceStillHasItsRecord) {
    const Preload landing(HANG_IN_RENAME);  // the picture lands, then the reading waits a second
    setenv("HANG_IN_RENAME_MARK", Path("landed").c_str(), 1);
    fs::copy_file(Fixture("tagged.mkv"), dir_ / "LANDED.mkv");
    Running run = Launch({"--json-lines", "--out-dir", Path("thumbs"), Path("LANDED.mkv")});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Path("landed")); })) << run.Err();
    // No child process, so it is the command itself that is reading the file when the signal
    // arrives.
    EXPECT_EQ(run.Children(), 0u) << "a worker was started";
    kill(run.pid, SIGINT);
    const std::string out = run.Rest();
    EXPECT_EQ(run.Wait(), 128 + SIGINT) << run.Err();
    unsetenv("HANG_IN_RENAME_MARK");
    ASSERT_TRUE(fs::exists(Path("thumbs/LANDED.mkv.png")));
    // The whole output is parsed as one value, so a second record would fail here.
    const json report = json::parse(out);
    EXPECT_EQ(report["thumbnail"]["written"], true) << out;
    // Nothing is left unread, although the run was stopped: the file had its picture and counts as
    // done.
    EXPECT_NE(run.Err().find("; stopped by SIGINT, 0 not read\n"), std::string::npos) << run.Err();
}

// Catches the command while it hangs in the middle of reading and looks at what it has loaded by
// then.
TEST_F(CommandTest, OneFileIsReadInTheCommandsOwnProcessWithWhatItNeedsAlone) {
    const LibraryPath standIn;
    fs::copy_file(Fixture("tagged.mkv"), dir_ / "HANG.mkv");
    Running run = Launch({"--timeout", "0", "--thumbnail", Path("t.png"), Path("HANG.mkv")});
    // It hangs in av_read_frame: the library and FFmpeg are mapped, no picture is written yet.
    ASSERT_TRUE(WaitFor([&] { return MappedLibraries(run.pid).count(MEDIAMETA_TEST_AVFORMAT) > 0; }));
    EXPECT_EQ(run.Children(), 0u) << "a worker was started";
    const std::set<std::string> maps = MappedLibraries(run.pid);
    EXPECT_TRUE(std::any_of(maps.begin(), maps.end(),
                            [](const std::string& name) { return name.rfind("libmediameta.so", 0) == 0; }));
    // These are needed for writing pictures. Loading them before there is one to write would cost
    // each run that only reads.
    for (const char* plugin : {"mediameta-images.so", "mediameta-sheets.so", "mediameta-desktop.so"})
        EXPECT_EQ(maps.count(plugin), 0u) << plugin << " is mapped before any picture is written";
    kill(run.pid, SIGTERM);
    EXPECT_EQ(run.Wait(), 128 + SIGTERM);
    // Here the file does count as not read, because the signal came before any picture was made.
    EXPECT_NE(run.Err().find("; stopped by SIGTERM, 1 not read\n"), std::string::npos) << run.Err();
}

// SIGKILL cannot be handled, so the command has no chance to end its worker. The worker has to go
// by itself when its parent is gone.
TEST_F(CommandTest, KillingTheCommandEndsItsWorkers) {
    const LibraryPath standIn;
    fs::copy_file(Fixture("tagged.mkv"), dir_ / "HANG.mkv");
    Running run = Launch({"--timeout", "0", "--out-dir", Path("out"), Path("HANG.mkv"), Fixture("tagged.mkv")});
    std::vector<pid_t> workers;
    ASSERT_TRUE(WaitFor([&] { return (workers = run.Workers()).size() == 1; }));
    kill(run.pid, SIGKILL);  // no chance to stop them
    // Negative because the signal killed it and it did not exit by itself.
    EXPECT_EQ(run.Wait(), -SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return Gone(workers[0]); }));
    kill(workers[0], SIGKILL);  // not left behind if it failed
}

TEST_F(CommandTest, TheEarliestTimeoutIsKeptWhileAnotherWorkerIsBusy) {
    const LibraryPath standIn;
    // Two workers: HANG1 from 0 s, SLOW from 0 s to 1.5 s, then HANG2 from 1.5 s.
    for (const char* name : {"HANG1.mkv", "SLOW.mkv", "HANG2.mkv"}) fs::copy_file(Fixture("tagged.mkv"), dir_ / name);
    Running run = Launch({"--json-lines", "--jobs", "2", "--timeout", "2", "--out-dir", Path("out"), Path("HANG1.mkv"),
                          Path("SLOW.mkv"), Path("HANG2.mkv")});
    // Lines follow the order of the files given. SLOW is done at 1.5 s, but its line waits for
    // that of HANG1 at 2 s and is the second one read here.
    EXPECT_EQ(json::parse(run.Line())["error"], "timed out after 2 s");
    EXPECT_FALSE(json::parse(run.Line()).contains("error"));
    // HANG1 failed at 2 s; HANG2 fails only at 3.5 s.
    pollfd out{run.out, POLLIN, 0};
    // An answer of 0 means that nothing arrived within 700 ms. That is until about 2.7 s, while
    // the third file is not due before 3.5 s.
    EXPECT_EQ(poll(&out, 1, 700), 0) << "HANG2 failed together with HANG1: its timeout was waited for";
    EXPECT_EQ(json::parse(run.Line())["error"], "timed out after 2 s");
    EXPECT_EQ(run.Wait(), 1);
}

TEST_F(CommandTest, AClosedStandardOutputEndsTheRunAndItsStatus) {
    // Each write to /dev/full fails as if the disk were full, so the report cannot be delivered
    // although the file was read well.
    const Result full = Spawn(kCommand, {"--json", Fixture("tagged.mkv")}, false, "/dev/full");
    EXPECT_EQ(full.status, 128 + SIGPIPE);
    EXPECT_NE(full.err.find("mediameta: could not write the report to standard output\n"), std::string::npos)
        << full.err;
    // Nothing to read: no report stops the run, the status alone says it.
    fs::create_directories(dir_ / "empty");
    const Result none = Spawn(kCommand, {"--json", "--recursive", Path("empty")}, false, "/dev/full");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("mediameta: could not write the report to standard output\n"), std::string::npos)
        << none.err;

    // As `mediameta ... | head -1`: the reader goes after the first line.
    const LibraryPath standIn;
    for (const char* name : {"a.mkv", "SLOW.mkv", "c.mkv", "d.mkv"}) fs::copy_file(Fixture("tagged.mkv"), dir_ / name);
    Running run = Launch(
        {"--json-lines", "--out-dir", Path("out"), Path("a.mkv"), Path("SLOW.mkv"), Path("c.mkv"), Path("d.mkv")});
    EXPECT_EQ(json::parse(run.Line())["file"], Path("a.mkv"));
    // Closes the only read end, so the command's next write fails as it does when `head` has
    // ended. The member is set to -1 so that the destructor does not close that number again.
    close(run.out);
    run.out = -1;
    int status = 0;
    // Reaped by hand, because Wait would close the pipe a second time. The id is cleared for the
    // same reason.
    waitpid(run.pid, &status, 0);
    run.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE) << status;
    // The line for SLOW was the one that could not be written. The two files behind it were not
    // read any more.
    EXPECT_NE(run.Err().find("; stopped by standard output closing, 2 not read\n"), std::string::npos) << run.Err();
}

TEST_F(CommandTest, WhenNoPictureDecodesTheStartIsTriedOnce) {
    const LibraryPath standIn;
    fs::copy_file(Fixture("tagged.mkv"), dir_ / "EMPTY.mkv");  // no packet anywhere
    const Result run = Mediameta({"--json", "--thumbnail", Path("t.png"), Path("EMPTY.mkv")});
    EXPECT_EQ(run.status, 1);
    const json thumbnail = json::parse(run.out)[0]["thumbnail"];
    // A tenth of 5 s is 0 s: the start was among the representative times.
    EXPECT_EQ(thumbnail["missed_seconds"], json({1, 0, 2, 3, 4}));
    // Five different seconds were tried, and the 0 among them only once.
    EXPECT_EQ(thumbnail["tries"], 5);
    EXPECT_EQ(json::parse(run.out)[0]["error"], "no picture at 0:00:01, 0:00:00, 0:00:02, 0:00:03, 0:00:04");
}

// One FILE among good ones that cannot be read, made in the scratch folder as `name`.
struct UnreadFile {
    const char* name;
    // Receives the full path and puts something there, or nothing at all for the file that is to
    // be missing.
    std::function<void(const fs::path&)> make;
};

void PrintTo(const UnreadFile& file, std::ostream* out) { *out << file.name; }

class UnreadFileTest : public CommandTest, public testing::WithParamInterface<UnreadFile> {};

// Places the bad file between two good ones, so that stopping at it and forgetting it would both
// show in the count.
TEST_P(UnreadFileTest, AnyFileNotReadMakesTheRunExitOne) {
    GetParam().make(dir_ / GetParam().name);
    // Once with reports alone and once with pictures, since the exit status must not depend on
    // what the run makes.
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--json-lines"}, std::vector<std::string>{"--out-dir", Path("out")}}) {
        std::vector<std::string> arguments = mode;
        for (const std::string& file : {Fixture("tagged.mkv"), Path(GetParam().name), Fixture("cif.mp4")})
            arguments.push_back(file);
        const Result run = Mediameta(arguments);
        EXPECT_EQ(run.status, 1) << mode[0] << "\n" << run.err;
        EXPECT_NE(run.err.find("3 files, 1 failed, "), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnreadFileTest,
    testing::Values(UnreadFile{"missing.mkv", [](const fs::path&) {}},
                    UnreadFile{"folder.mkv", [](const fs::path& path) { fs::create_directory(path); }},
                    UnreadFile{"fifo.mkv", [](const fs::path& path) { mkfifo(path.c_str(), 0644); }},
                    UnreadFile{"empty.mkv", [](const fs::path& path) { WriteFile(path, ""); }},
                    UnreadFile{"text.mkv", [](const fs::path& path) { WriteFile(path, "not media at all\n"); }}),
    [](const auto& info) { return fs::path(info.param.name).stem().string(); });

TEST_F(CommandTest, AudioBesideVideoIsNoFailureUnlessStrict) {
    fs::create_directories(dir_ / "mixed");
    fs::copy_file(Fixture("tagged.mkv"), dir_ / "mixed/film.mkv");
    fs::copy_file(Fixture("audio.m4a"), dir_ / "mixed/song.m4a");
    // The film gets its picture. The song beside it gets a note, and the run still counts as a
    // success.
    const Result run = Mediameta({"--recursive", Path("mixed"), "--out-dir", Path("out")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("song.m4a: no video: no thumbnail\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("2 files, 0 failed, 1 picture written"), std::string::npos) << run.err;
    const Result sheet = Mediameta({"--sheet", "2x2", Path("s.png"), Path("mixed/song.m4a")});
    EXPECT_EQ(sheet.status, 0) << sheet.err;
    const Result strictSheet = Mediameta({"--strict", "--sheet", "2x2", Path("s.png"), Path("mixed/song.m4a")});
    EXPECT_EQ(strictSheet.status, 1);
    EXPECT_NE(strictSheet.err.find("song.m4a: no video for a contact sheet\n"), std::string::npos) << strictSheet.err;
    EXPECT_FALSE(fs::exists(Path("s.png")));
    // --force, because the film's picture from the first run is still there. The song alone is
    // what makes this run fail.
    const Result strict = Mediameta({"--strict", "--force", "--recursive", Path("mixed"), "--out-dir", Path("out")});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("song.m4a: no video\n"), std::string::npos) << strict.err;
}

// ---- Outcome kinds ----

// A file without video is counted the same whatever the run writes: a note,
// no failure and "(N without a picture)" in the summary; with --strict, a
// failure each and nothing counted as without a picture.
struct NoPictureCase {
    const char* name;
    std::vector<std::string> arguments;  // "%" before a name: below the test's folder
    size_t files;                        // audio files given (--sheet takes one)
    const char* note;
    const char* strictError;
};

void PrintTo(const NoPictureCase& c, std::ostream* out) { *out << c.name; }

class NoPictureTest : public CommandTest, public testing::WithParamInterface<NoPictureCase> {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Keeps the Cache case away from the real cache of whoever runs the tests.
        cacheHome_.emplace("XDG_CACHE_HOME", Path("cache"));
    }
    void TearDown() override {
        cacheHome_.reset();
        CommandTest::TearDown();
    }
    // Called twice in a test, without and with --strict, on the same files. --force keeps the
    // second run from relying on anything the first one left.
    Result Run(bool strict) {
        std::vector<std::string> arguments = {"--json-lines", "--force"};
        if (strict) arguments.push_back("--strict");
        for (const std::string& argument : GetParam().arguments)
            arguments.push_back(argument[0] == '%' ? Path(argument.substr(1)) : argument);
        for (size_t i = 0; i < GetParam().files; ++i) {
            const std::string song = Path("song" + std::to_string(i) + ".m4a");
            // The copy made for the first run is used again, as copying over an existing file
            // would throw.
            if (!fs::exists(song)) fs::copy_file(Fixture("audio.m4a"), song);
            arguments.push_back(song);
        }
        return Mediameta(arguments);
    }

private:
    std::optional<ScopedVariable> cacheHome_;  // the desktop's cache below the test's folder
};

TEST_P(NoPictureTest, EveryRunCountsFilesWithoutAPictureAlike) {
    const NoPictureCase& c = GetParam();
    // The summary counts in words, "1 file" but "2 files".
    const std::string files = std::to_string(c.files) + (c.files == 1 ? " file" : " files");
    const Result run = Run(false);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("song0.m4a: " + std::string(c.note) + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("mediameta: " + files), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(", 0 failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" (" + std::to_string(c.files) + " without a picture)\n"), std::string::npos) << run.err;
    std::istringstream lines(run.out);
    size_t reports = 0;
    for (std::string line; std::getline(lines, line); ++reports) {
        const json report = json::parse(line);
        EXPECT_FALSE(report.contains("error")) << line;
        // The first warning is the note named in the case. A run may add others after it.
        EXPECT_EQ(report["warnings"][0], c.note) << line;
    }
    EXPECT_EQ(reports, c.files);

    const Result strict = Run(true);
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_NE(strict.err.find("song0.m4a: " + std::string(c.strictError) + "\n"), std::string::npos) << strict.err;
    EXPECT_NE(strict.err.find(", " + std::to_string(c.files) + " failed"), std::string::npos) << strict.err;
    // With --strict these files are failures and must not be counted a second time as files
    // without a picture.
    EXPECT_EQ(strict.err.find("without a picture"), std::string::npos) << strict.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NoPictureTest,
    testing::Values(
        NoPictureCase{"OutDir", {"--out-dir", "%out"}, 2, "no video: no thumbnail", "no video"},
        NoPictureCase{"Previews", {"--previews", "%previews"}, 2, "no video: no previews", "no video for previews"},
        NoPictureCase{
            "Sheet", {"--sheet", "2x2", "%sheet.png", "--out-dir", "%out"}, 1, "no video: no thumbnail", "no video"},
        NoPictureCase{"Cache", {"--cache"}, 2, "no video: no thumbnail", "no video"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandTest, NamesNeverCollideAndRepeatFromRunToRun) {
    // Three roots, two of them named "one", and two FILEs named x.mp4.
    for (const char* root : {"one", "two", "third/one"}) {
        fs::create_directories(dir_ / root / "sub");
        fs::copy_file(Fixture("cif.mp4"), dir_ / root / "sub/x.mp4");
    }
    fs::copy_file(Fixture("cif.mp4"), dir_ / "two/only.mp4");
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(dir_ / folder);
        fs::copy_file(Fixture("cif.mp4"), dir_ / folder / "x.mp4");
    }
    // Two roots end in the same folder name and two files in the same file name, so names taken
    // from the last part alone would meet twice in the output folder.
    const std::vector<std::string> arguments = {
        "-r",        Path("one"), Path("two"), "-r", Path("third/one"), Path("a/x.mp4"), Path("b/x.mp4"),
        "--out-dir", Path("out")};
    const Result run = Mediameta(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("6 files, 0 failed, 6 pictures written"), std::string::npos) << run.err;
    // The first to claim a name keeps it: a/x.mp4 gives x.mp4.png, and the second gets its folder
    // in front, b-x.mp4.png. Of the two roots called "one", the later becomes one-2.
    const char* const written[] = {"out/x.mp4.png",         "out/b-x.mp4.png",      "out/one/sub/x.mp4.png",
                                   "out/two/sub/x.mp4.png", "out/two/only.mp4.png", "out/one-2/sub/x.mp4.png"};
    for (const char* picture : written) EXPECT_TRUE(ReadPng(Path(picture)).read) << picture;
    const Result again = Mediameta(arguments);
    // All six are found again, so the second run came to the same names for the same files.
    EXPECT_NE(again.err.find("(6 existing kept)"), std::string::npos) << again.err;

    // Without --out-dir nothing is written, and a folder among the FILEs is walked with -r.
    const Result single = Mediameta({"--json", "-r", Path("one"), Path("two")});
    // Three videos: one below the first folder and two below the second, which stands among the
    // files but is walked all the same.
    EXPECT_EQ(json::parse(single.out).size(), 3u) << single.out;
}

}  // namespace
