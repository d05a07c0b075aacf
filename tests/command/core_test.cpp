// Layer: the command's core, called directly. Parsers of option values, the
// resolution of what was typed into a run's settings, pure functions of
// pictures and reports, the cache's names, and the workers' channel.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "cli/resolve.h"
#include "cli/values.h"
#include "output/safe_write.h"
#include "output/thumbnail_cache.h"
#include "picture/image_file.h"
#include "read/contact_sheet.h"
#include "read/examine.h"
#include "read/library.h"
#include "read/picture_choice.h"
#include "report/terminal_text.h"
#include "report/time_text.h"
#include "run/channel.h"
#include "run/file_log.h"

namespace {

// ---- Times: seconds, m:ss, h:mm:ss, or a share of the length ----

struct MomentCase {
    const char* text;
    // An empty optional means the text must be refused. The second member of Moment is the percent
    // flag, so "25%" is expected as {25, true} and "90" as {90, false}.
    std::optional<Moment> expected;
};

// GoogleTest finds this by argument-dependent lookup and calls it when a case fails. Without it
// the failure would show the struct's raw bytes instead of the typed text.
void PrintTo(const MomentCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseMomentTest : public testing::TestWithParam<MomentCase> {};

TEST_P(ParseMomentTest, ReadsSecondsClockTimesAndPercentages) {
    const auto parsed = ParseMoment(GetParam().text);
    // Must be an ASSERT: the lines below dereference both optionals, so the test has to stop here
    // when one side is empty and the other is not.
    ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
    // Both sides are empty at this point, so a refusal was expected and happened.
    if (!parsed) return;
    EXPECT_DOUBLE_EQ(parsed->value, GetParam().expected->value);
    EXPECT_EQ(parsed->percent, GetParam().expected->percent);
}

// Parts are worth 60 times the part to their right: "1:30" is 1 * 60 + 30 = 90 and "2:00:00" is 2
// * 3600 = 7200. Once a larger unit stands before it, a part must stay below 60, so "90" is fine
// alone while "1:75" is refused. A fraction may stand in the last part ("0:59.5") but not in an
// earlier one ("1.5:00"). The generator numbers the cases because texts such as "1:30" hold
// characters that test names may not contain.
INSTANTIATE_TEST_SUITE_P(
    Times, ParseMomentTest,
    testing::Values(MomentCase{"90", Moment{90, false}}, MomentCase{"12.5", Moment{12.5, false}},
                    MomentCase{"0", Moment{0, false}}, MomentCase{"1:30", Moment{90, false}},
                    MomentCase{"0:01:30", Moment{90, false}}, MomentCase{"2:00:00", Moment{7200, false}},
                    MomentCase{"0:59.5", Moment{59.5, false}}, MomentCase{"25%", Moment{25, true}},
                    MomentCase{"0%", Moment{0, true}}, MomentCase{"100%", Moment{100, true}},
                    MomentCase{"12.5%", Moment{12.5, true}},
                    // Refused: out of range, malformed, or more than h:mm:ss.
                    MomentCase{"150%", std::nullopt}, MomentCase{"1:75", std::nullopt},
                    MomentCase{"1:60", std::nullopt}, MomentCase{"0:60:00", std::nullopt},
                    MomentCase{"soon", std::nullopt}, MomentCase{"", std::nullopt}, MomentCase{"%", std::nullopt},
                    MomentCase{"-5", std::nullopt}, MomentCase{"+5", std::nullopt},
                    MomentCase{"1:2:3:4", std::nullopt}, MomentCase{"1.5:00", std::nullopt},
                    MomentCase{"1:", std::nullopt}, MomentCase{":30", std::nullopt},
                    MomentCase{"5 ", std::nullopt}, MomentCase{"1e3", std::nullopt},
                    MomentCase{"inf", std::nullopt}, MomentCase{"25 %", std::nullopt}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Fractions are dropped, not rounded: 12.5 gives 12. Only a share needs the length, so with a
// length of 0, which is also what an unknown one could look like, a share gives 0 and plain
// seconds stay as typed.
TEST(MomentTest, SecondsIntoALengthAreWholeAndAShareOfNothingIsZero) {
    EXPECT_EQ((Moment{12.5, false}).SecondsInto(100), 12);
    EXPECT_EQ((Moment{12.5, false}).SecondsInto(0), 12);  // seconds do not need the length
    EXPECT_EQ((Moment{25, true}).SecondsInto(10), 2);     // 2.5 s: the library seeks whole seconds
    EXPECT_EQ((Moment{100, true}).SecondsInto(90), 90);
    EXPECT_EQ((Moment{50, true}).SecondsInto(0), 0);
}

// ---- Sizes and colours ----

struct DimensionsCase {
    const char* text;
    // The bound for each side on its own, itself allowed. It is part of the case because the
    // parser takes it as an argument, and the cases use both 8192 and 32.
    int largest;
    std::optional<std::pair<int, int>> expected;
};

void PrintTo(const DimensionsCase& c, std::ostream* out) { *out << '"' << c.text << "\" up to " << c.largest; }

class ParseDimensionsTest : public testing::TestWithParam<DimensionsCase> {};

TEST_P(ParseDimensionsTest, ReadsWidthByHeightWithinTheLargest) {
    const auto parsed = ParseDimensions(GetParam().text, GetParam().largest);
    ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
    // Compared as a pair so that a failure shows both sides at once, and swapped width and height
    // are caught. A refused text has nothing to compare, hence the condition.
    if (parsed) EXPECT_EQ(std::make_pair(parsed->width, parsed->height), *GetParam().expected);
}

// The limit holds per side, not for the area: "33x1" is refused at 32 although it has far fewer
// pixels than "32x32", which passes. Zero on either side, signs, spaces, fractions and a third
// part are refused. "9999999999x1" does not fit a 32-bit int and must be refused too, not wrapped
// round to some small width.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ParseDimensionsTest,
    testing::Values(DimensionsCase{"320x240", 8192, std::make_pair(320, 240)},
                    DimensionsCase{"320X240", 8192, std::make_pair(320, 240)},
                    DimensionsCase{"1x1", 8192, std::make_pair(1, 1)},
                    DimensionsCase{"8192x8192", 8192, std::make_pair(8192, 8192)},
                    DimensionsCase{"32x32", 32, std::make_pair(32, 32)},
                    DimensionsCase{"33x1", 32, std::nullopt}, DimensionsCase{"8193x1", 8192, std::nullopt},
                    DimensionsCase{"0x10", 8192, std::nullopt}, DimensionsCase{"10x0", 8192, std::nullopt},
                    DimensionsCase{"320", 8192, std::nullopt}, DimensionsCase{"x", 8192, std::nullopt},
                    DimensionsCase{"10x", 8192, std::nullopt}, DimensionsCase{"x10", 8192, std::nullopt},
                    DimensionsCase{"320x240x2", 8192, std::nullopt}, DimensionsCase{"+3x4", 8192, std::nullopt},
                    DimensionsCase{"-3x4", 8192, std::nullopt}, DimensionsCase{"3.5x4", 8192, std::nullopt},
                    DimensionsCase{" 3x4", 8192, std::nullopt},
                    DimensionsCase{"9999999999x1", 8192, std::nullopt}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

struct ColourCase {
    const char* text;
    // Red, green and blue from the highest byte to the lowest, so "#336699" is 0x336699. Black is
    // the value 0, which is why a refusal needs an empty optional and not a zero.
    std::optional<uint32_t> expected;
};

void PrintTo(const ColourCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseColourTest : public testing::TestWithParam<ColourCase> {};

// Comparing the optionals themselves covers both outcomes: two empty ones are equal, and an empty
// one differs from black's 0.
TEST_P(ParseColourTest, ReadsHexAndThreeNames) { EXPECT_EQ(ParseColour(GetParam().text), GetParam().expected); }

// The # may be left out, but exactly six hex digits must follow, in either case. Names are matched
// as spelled, so "White" is refused where "white" is taken; "grey" and "gray" are one colour.
INSTANTIATE_TEST_SUITE_P(
    Colours, ParseColourTest,
    testing::Values(ColourCase{"white", 0xffffff}, ColourCase{"black", 0x000000}, ColourCase{"grey", 0x808080},
                    ColourCase{"gray", 0x808080}, ColourCase{"#336699", 0x336699}, ColourCase{"336699", 0x336699},
                    ColourCase{"#AbCdEf", 0xabcdef}, ColourCase{"#12345", std::nullopt},
                    ColourCase{"#1234567", std::nullopt}, ColourCase{"#gggggg", std::nullopt},
                    ColourCase{"##336699", std::nullopt}, ColourCase{"red", std::nullopt},
                    ColourCase{"White", std::nullopt}, ColourCase{"", std::nullopt}, ColourCase{"#", std::nullopt}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---- What was typed, resolved ----

// The settings a command line resolves to; nullopt for a usage error.
std::optional<RunSettings> Resolve(std::vector<std::string> arguments) {
    // The parser expects the program's name in argv[0], so it is put in front of what the test
    // passes.
    arguments.insert(arguments.begin(), "mediameta");
    std::vector<char*> argv;
    // The pointers lead into the strings of `arguments`, which was taken by value and lives until
    // the return. It must not grow after this loop, as a reallocation would leave argv dangling.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    TypedOptions typed;
    RunSettings settings;
    // Keeps expected usage messages out of the test's output. GoogleTest allows one stderr capture
    // at a time, so nothing may return between here and GetCapturedStderr; that is why `ended` is
    // stored first and acted on afterwards.
    testing::internal::CaptureStderr();
    // Both calls return a value when the command should end there, and nothing when it should go
    // on. The || leaves settings unresolved when parsing has already ended. --help ends it as
    // well, with 0, so it would give nullopt here just like an error.
    const bool ended = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &typed).has_value() ||
                       ResolveSettings(typed, &settings).has_value();
    testing::internal::GetCapturedStderr();
    if (ended) return std::nullopt;
    return settings;
}

TEST(ResolveSettingsTest, DefaultsAreFilledInAndNothingIsAskedThatWasNotTyped) {
    // A lone file name, so what is checked below is what the resolver fills in by itself.
    const auto settings = Resolve({"clip.mkv"});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->size.width, 320);  // fitted into 320 x 320, no bands: as --size 320
    EXPECT_EQ(settings->size.height, 320);
    EXPECT_TRUE(settings->tight);
    EXPECT_FALSE(settings->verbose);
    EXPECT_FALSE(settings->at.has_value());  // a representative pick
    EXPECT_EQ(settings->quality, 90);
    EXPECT_EQ(settings->gap, 8);
    EXPECT_EQ(settings->background, 0xffffffu);
    EXPECT_EQ(settings->jobs, 1u);
    EXPECT_EQ(settings->timeout, 60u);
    EXPECT_GE(settings->memoryLimit, kLeastMemoryLimit);  // half the RAM, never below what one worker needs
    EXPECT_EQ(settings->nice, 0);
    EXPECT_EQ(settings->report, ReportStyle::kText);
    EXPECT_TRUE(settings->flavors.empty());
}

TEST(ResolveSettingsTest, TypedValuesBecomeWhatTheRunUses) {
    const auto settings = Resolve({"--size", "256", "--at", "1:30", "--jobs", "0", "--memory-limit", "0", "--nice",
                                   "--json-lines", "--sheet", "4x3", "s.png", "--background", "#336699", "clip.mkv"});
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->tight);
    EXPECT_EQ(settings->size.width, 256);
    EXPECT_EQ(settings->size.height, 256);
    ASSERT_TRUE(settings->at.has_value());
    // A length of 0 shows that 1:30 was kept as 90 seconds and not as a share, which would give 0.
    EXPECT_EQ(settings->at->SecondsInto(0), 90);
    // --jobs 0 means one worker per processor. hardware_concurrency may return 0 when the number
    // cannot be told, and the maximum with 1 keeps at least one worker in that case.
    EXPECT_EQ(settings->jobs, std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(settings->memoryLimit, 0u);  // typed 0: no limit, not the default
    EXPECT_EQ(settings->nice, kLowPriority);
    EXPECT_EQ(settings->report, ReportStyle::kJsonLines);
    EXPECT_EQ(settings->sheetGrid.width, 4);
    EXPECT_EQ(settings->sheetGrid.height, 3);
    EXPECT_EQ(settings->sheet, "s.png");
    EXPECT_EQ(settings->background, 0x336699u);
}

// ffmpegthumbnailer's command lines mean here what they mean there.
struct ShortOptionsCase {
    std::vector<std::string> arguments;
    // Each command line cares about other settings, so a case brings its own checks instead of a
    // full set of expected values. It runs only once the line has resolved.
    std::function<void(const RunSettings&)> check;
};

void PrintTo(const ShortOptionsCase& c, std::ostream* out) {
    for (const std::string& argument : c.arguments) *out << argument << ' ';
}

class ShortOptionsTest : public testing::TestWithParam<ShortOptionsCase> {};

TEST_P(ShortOptionsTest, MeanWhatFfmpegthumbnailerMeans) {
    const auto settings = Resolve(GetParam().arguments);
    // The check takes a reference to the settings, so a line that was refused has to stop here.
    ASSERT_TRUE(settings);
    GetParam().check(*settings);
}

// The short quality scale runs from 0 to 10 and is multiplied by 10: 8 becomes 80 and 10 becomes
// 100. 0 would become 0, which lies below the range used here, and is raised to 1. The last line
// shows that a file given with -i and one given without it end up in the same list, in the order
// typed.
INSTANTIATE_TEST_SUITE_P(
    Lines, ShortOptionsTest,
    testing::Values(
        ShortOptionsCase{{"-i", "in.mp4", "-o", "out.png", "-s", "256", "-t", "25%"},
                         [](const RunSettings& s) {
                             EXPECT_EQ(s.files, (std::vector<std::string>{"in.mp4"}));
                             EXPECT_EQ(s.thumbnail, "out.png");
                             EXPECT_TRUE(s.tight);
                             EXPECT_EQ(s.size.width, 256);
                             // Guards the dereference below. In a lambda a failed ASSERT leaves
                             // the lambda only, which works because it returns void.
                             ASSERT_TRUE(s.at);
                             EXPECT_EQ(s.at->SecondsInto(100), 25);
                         }},
        ShortOptionsCase{{"-i", "in.mp4", "-o", "out.jpg", "-c", "jpeg", "-q", "8"},
                         [](const RunSettings& s) {
                             EXPECT_EQ(s.format, "jpeg");
                             EXPECT_EQ(s.quality, 80);
                         }},
        ShortOptionsCase{{"-i", "in.mp4", "-o", "out.jpg", "-q", "0"},
                         [](const RunSettings& s) { EXPECT_EQ(s.quality, 1); }},  // ours starts at 1
        ShortOptionsCase{{"-i", "in.mp4", "-o", "out.jpg", "-q", "10"},
                         [](const RunSettings& s) { EXPECT_EQ(s.quality, 100); }},
        ShortOptionsCase{{"-i", "in.mp4", "-o", "out.png", "-t", "0:01:30", "-a", "-f"},
                         [](const RunSettings& s) {
                             EXPECT_TRUE(s.square);
                             EXPECT_TRUE(s.filmStrip);
                             EXPECT_EQ(s.at->SecondsInto(0), 90);
                         }},
        ShortOptionsCase{{"-v", "-i", "a.mkv", "b.mkv"},
                         [](const RunSettings& s) {
                             EXPECT_TRUE(s.verbose);
                             EXPECT_EQ(s.files, (std::vector<std::string>{"a.mkv", "b.mkv"}));
                         }}),
    [](const auto& info) { return "Line" + std::to_string(info.index); });

TEST(ResolveSettingsTest, CacheFlavorsDefaultToNormalAndLargeAndRepeatsCountOnce) {
    const auto defaults = Resolve({"--cache", "clip.mkv"});
    ASSERT_TRUE(defaults);
    // The order matters as well as the names, since vectors are compared element by element.
    EXPECT_EQ(defaults->flavors, (std::vector<std::string>{"normal", "large"}));
    EXPECT_FALSE(defaults->cacheRoot.empty());
    // A repeated flavor keeps the place where it was first typed: xx-large, normal, xx-large
    // becomes xx-large, normal. Sorting to drop repeats would break this.
    const auto asked = Resolve({"--cache", "--flavor", "xx-large", "--flavor", "normal", "--flavor", "xx-large", "a"});
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->flavors, (std::vector<std::string>{"xx-large", "normal"}));
}

TEST(ResolveSettingsTest, ASheetLargerThanTwiceTheLargestPictureIsRefused) {
    // 32 tiles of 512 pixels make 16384 a side, which is still accepted. One pixel more per tile
    // makes 32 * 513 = 16416 and is refused, whether it is added to the width or to the height, so
    // both sides are checked.
    EXPECT_TRUE(Resolve({"--sheet", "32x32", "s.png", "--size", "512x512", "a"}));
    EXPECT_FALSE(Resolve({"--sheet", "32x32", "s.png", "--size", "513x512", "a"}));
    EXPECT_FALSE(Resolve({"--sheet", "32x32", "s.png", "--size", "512x513", "a"}));
}

// ---- Times the pictures are drawn at ----

TEST(SheetTimesTest, MiddlesOfEqualSpansWithoutTheFirstAndLastTwentieth) {
    // For 100 seconds a twentieth is 5, which leaves 5 to 95. Four spans of 22.5 seconds have
    // their middles at 16.25, 38.75, 61.25 and 83.75, and the fractions are dropped.
    EXPECT_EQ(SheetTimes(100, 4), (std::vector<int64_t>{16, 38, 61, 83}));
    // One tile gets the middle of what is left: 3 to 57 seconds, so 30.
    EXPECT_EQ(SheetTimes(60, 1), (std::vector<int64_t>{30}));
    // The range is 0.25 to 4.75 with spans of 0.75, so the middles 2.125 and 2.875 both become 2.
    // The result has one entry per tile even then.
    EXPECT_EQ(SheetTimes(5, 6), (std::vector<int64_t>{0, 1, 2, 2, 3, 4}));  // repeats stay: tiles are retried
    EXPECT_EQ(SheetTimes(0, 3), (std::vector<int64_t>{0, 0, 0}));
}

TEST(RepresentativeTimesTest, TriesAThirdATenthAHalfTwoThirdsAndNineTenthsOnceEach) {
    // The order is the order of trying, not of time: a third of 90 is 30, then come 9, 45, 60 and
    // 81.
    EXPECT_EQ(RepresentativeTimes(90), (std::vector<int64_t>{30, 9, 45, 60, 81}));
    // Whole seconds make the shares of a short video collide: 3 seconds give 1, 0.3, 1.5, 2 and
    // 2.7, which is 1, 0, 1, 2, 2. A time already in the list is not added again, so 1, 0, 2 are
    // left.
    EXPECT_EQ(RepresentativeTimes(3), (std::vector<int64_t>{1, 0, 2}));
    // All shares of nothing are 0, and one try at the start remains; the list is not empty even
    // without a length.
    EXPECT_EQ(RepresentativeTimes(0), (std::vector<int64_t>{0}));
    EXPECT_LE(RepresentativeTimes(1000000).size(), size_t(kMostRepresentativeTries));
}

TEST(FormatLengthTest, HoursMinutesSecondsHoursUnbounded) {
    EXPECT_EQ(FormatLength(0), "0:00:00");
    EXPECT_EQ(FormatLength(59), "0:00:59");
    EXPECT_EQ(FormatLength(61), "0:01:01");
    EXPECT_EQ(FormatLength(3600), "1:00:00");
    // 360000 seconds are 100 hours. Hours are neither padded to two digits nor carried over into
    // days.
    EXPECT_EQ(FormatLength(360000 + 59), "100:00:59");
}

// ---- Text for terminals and JSON ----

struct TextCase {
    const char* name;
    std::string text;
    // Controls and broken bytes become visible escapes, but a backslash stays single, so this form
    // is for reading and cannot be turned back without doubt.
    std::string terminal;  // TerminalSafe
    bool utf8;
    // Here valid UTF-8 passes unchanged, controls included, and only broken bytes are escaped.
    // Each backslash is doubled, so that a name holding the four characters \xff cannot be
    // mistaken for one holding the byte 0xff.
    std::string bytes;  // EscapedBytes
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TerminalTextTest : public testing::TestWithParam<TextCase> {};

// One text goes through all three functions because they must agree on what is broken: a text that
// IsUtf8 refuses has its bad bytes escaped in both spellings.
TEST_P(TerminalTextTest, ControlsAndBrokenUtf8AreEscapedAndTheRestKept) {
    EXPECT_EQ(TerminalSafe(GetParam().text), GetParam().terminal);
    EXPECT_EQ(IsUtf8(GetParam().text), GetParam().utf8);
    EXPECT_EQ(EscapedBytes(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalTextTest,
    testing::Values(TextCase{"Plain", "clip 1.mkv", "clip 1.mkv", true, "clip 1.mkv"},
                    TextCase{"Escape", "\x1b[31mred", "\\x1b[31mred", true, "\x1b[31mred"},
                    TextCase{"NewlineAndTab", "a\nb\tc", "a\\nb\\tc", true, "a\nb\tc"},
                    TextCase{"Nul", std::string("a\0b", 3), "a\\x00b", true, std::string("a\0b", 3)},
                    TextCase{"Delete", "a\x7f", "a\\x7f", true, "a\x7f"},
                    TextCase{"C1Control", "a\xc2\x9b" "b", "a\\u009bb", true, "a\xc2\x9b" "b"},
                    TextCase{"Accents", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", true, "\xc3\xa9t\xc3\xa9"},
                    TextCase{"FourByteCharacter", "\xf0\x9f\x8e\xac", "\xf0\x9f\x8e\xac", true, "\xf0\x9f\x8e\xac"},
                    TextCase{"StrayByte", "a\xff", "a\\xff", false, "a\\xff"},
                    TextCase{"Overlong", "\xc0\xaf", "\\xc0\\xaf", false, "\\xc0\\xaf"},
                    TextCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", false, "\\xed\\xa0\\x80"},
                    TextCase{"Truncated", "a\xe2\x82", "a\\xe2\\x82", false, "a\\xe2\\x82"},
                    TextCase{"Backslash", "a\\b", "a\\b", true, "a\\\\b"},
                    TextCase{"BackslashBesideAStrayByte", "a\\x41\xff", "a\\x41\\xff", false, "a\\\\x41\\xff"},
                    // The edges of each range that is escaped.
                    TextCase{"LastC0Control", "\x1f", "\\x1f", true, "\x1f"},
                    TextCase{"Space", " ", " ", true, " "},
                    TextCase{"Tilde", "~", "~", true, "~"},
                    TextCase{"FirstC1Control", "\xc2\x80", "\\u0080", true, "\xc2\x80"},
                    TextCase{"LastC1Control", "\xc2\x9f", "\\u009f", true, "\xc2\x9f"},
                    TextCase{"NoBreakSpace", "\xc2\xa0", "\xc2\xa0", true, "\xc2\xa0"},
                    TextCase{"LastBeforeSurrogates", "\xed\x9f\xbf", "\xed\x9f\xbf", true, "\xed\x9f\xbf"},
                    TextCase{"FirstAfterSurrogates", "\xee\x80\x80", "\xee\x80\x80", true, "\xee\x80\x80"},
                    TextCase{"LastSurrogate", "\xed\xbf\xbf", "\\xed\\xbf\\xbf", false, "\\xed\\xbf\\xbf"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The desktop's thumbnail cache: keys and names ----

TEST(CacheNamesTest, UrisAreSpelledAsGlibSpellsThemAndNamedByTheirMd5) {
    EXPECT_EQ(FileUri("/tmp/a b.mkv"), "file:///tmp/a%20b.mkv");
    // The "." and ".." parts are resolved before anything is named after the URI. Left in, two
    // spellings of one path would lead to two different cache entries.
    EXPECT_EQ(FileUri("/x/./y/../z.mkv"), "file:///x/z.mkv");
    EXPECT_EQ(FileUri("/v/hash#and?query.mkv"), "file:///v/hash%23and%3Fquery.mkv");
    // The percent sign itself must become %25, or the "%ce" in this name would read as an escaped
    // byte.
    EXPECT_EQ(FileUri("/v/per%cent;semi[1].mkv"), "file:///v/per%25cent%3Bsemi%5B1%5D.mkv");
    EXPECT_EQ(FileUri("/v/plus+amp&eq=at@.mkv"), "file:///v/plus+amp&eq=at@.mkv");
    EXPECT_EQ(FileUri("/v/\xc3\xa9t\xc3\xa9.mkv"), "file:///v/%C3%A9t%C3%A9.mkv");
    // A byte that is not UTF-8 is still part of the name and is escaped like the others, in
    // upper-case hex. The cache name is a hash of the URI, so even the case of these digits
    // matters.
    EXPECT_EQ(FileUri("/v/\xff"), "file:///v/%FF");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative name means the file below the current folder, so both spellings must give the
    // same URI.
    EXPECT_EQ(FileUri("rel.mkv"), FileUri(std::string(cwd) + "/rel.mkv"));
    // The thumbnail cache's own example.
    EXPECT_EQ(CacheFileName("file:///home/jens/photos/me.png"), "c6ee772d9e49320e97ec29a7eb5b1697.png");
}

TEST(CacheNamesTest, FlavorsAreTheFourSizesByName) {
    // The size is the side in pixels of the square that a thumbnail of the flavor is fitted into.
    EXPECT_EQ(FindFlavor("normal")->size, 128);
    EXPECT_EQ(FindFlavor("large")->size, 256);
    EXPECT_EQ(FindFlavor("x-large")->size, 512);
    EXPECT_EQ(FindFlavor("xx-large")->size, 1024);
    EXPECT_FALSE(FindFlavor("huge"));
    // Names are matched with their case, unlike the extensions of pictures.
    EXPECT_FALSE(FindFlavor("Normal"));
    // The first argument is the cache's root, the second the folder for failures, given relative
    // to that root, as the two paths below show.
    const ThumbnailCache cache("/c", "fail/mediameta-1");
    EXPECT_EQ(cache.EntryPath(*FindFlavor("large"), "file:///home/jens/photos/me.png"),
              "/c/large/c6ee772d9e49320e97ec29a7eb5b1697.png");
    // A failure has the same file name as the thumbnail would have had, derived from the same URI;
    // only the folder differs.
    EXPECT_EQ(cache.FailurePath("file:///home/jens/photos/me.png"),
              "/c/fail/mediameta-1/c6ee772d9e49320e97ec29a7eb5b1697.png");
}

// Other users must not list what someone has thumbnailed: each level made is
// 0700 whatever the umask lets through, and a level that exists keeps its mode.
TEST(ThumbnailCacheTest, TheFoldersItMakesArePrivate) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::path(testing::TempDir()) / "cache_modes_XXXXXX").string();
    // mkdtemp replaces the six X in place, which is why it is handed the string's own writable
    // buffer, and why `pattern` is the real folder's name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path home = pattern;
    // mkdtemp creates the folder as 0700. Widened to 0755, an existing folder that is wrongly
    // tightened can be told from one that kept its mode.
    ASSERT_EQ(chmod(home.c_str(), 0755), 0);
    // With a umask of 0 nothing is masked away, so the 0700 found below must have been asked for
    // by MakeFolders itself.
    const mode_t umaskBefore = umask(0);
    std::string error;
    const bool made = ThumbnailCache::MakeFolders((home / "cache/thumbnails").string(), &error);
    // The umask belongs to the whole process. It is put back before the first check, so that a
    // failing one cannot leave it at 0 for the tests that follow.
    umask(umaskBefore);
    EXPECT_TRUE(made) << error;
    for (const auto& [folder, mode] : {std::pair{home, 0755u}, {home / "cache", 0700u}, {home / "cache/thumbnails", 0700u}}) {
        struct stat status {};
        ASSERT_EQ(stat(folder.c_str(), &status), 0) << folder;
        // 07777 drops the file type from st_mode but keeps the set-user-ID, set-group-ID and
        // sticky bits, so an unexpected one of those fails the test too.
        EXPECT_EQ(status.st_mode & 07777, mode) << folder;
    }
    fs::remove_all(home);
}

// ---- Picture names ----

TEST(ImageFormatTest, TheExtensionCaseAsideNamesTheFormat) {
    EXPECT_EQ(ImageFormatOf("a.png"), ImageFormat::kPng);
    EXPECT_EQ(ImageFormatOf("A.PNG"), ImageFormat::kPng);
    EXPECT_EQ(ImageFormatOf("a.JpEg"), ImageFormat::kJpeg);
    // Only the last part of the path counts: the dot in the folder's name must not make this a
    // WebP.
    EXPECT_EQ(ImageFormatOf("dir.webp/a.jpg"), ImageFormat::kJpeg);
    EXPECT_EQ(ImageFormatOf("a.WebP"), ImageFormat::kWebp);
    // A lone dash has no extension to go by and gets PNG, where any other name without an
    // extension gets nothing.
    EXPECT_EQ(ImageFormatOf("-"), ImageFormat::kPng);
    // The near misses: ".png" is a hidden file without an extension, "a.png.txt" ends in another
    // one, and "a.pngx" merely starts like a known one.
    for (const char* none : {"a", "a.", ".png", "a.gif", "a.png.txt", "a.pngx"}) EXPECT_FALSE(ImageFormatOf(none)) << none;
    EXPECT_EQ(ImageFormatFor("tmp-output", "webp"), ImageFormat::kWebp);  // --format whatever the name says
    EXPECT_EQ(ImageFormatFor("a.png", "jpeg"), ImageFormat::kJpeg);
    EXPECT_EQ(LowerCaseExtension("Clip.MKV"), "mkv");
    // Only what follows the last dot is the extension, so "tar" is not part of it.
    EXPECT_EQ(LowerCaseExtension("archive.tar.GZ"), "gz");
    EXPECT_EQ(LowerCaseExtension("none"), "");
}

// ---- What a worker's FFmpeg printed ----

// As av_log writes with colour forced on: the context in its class's colour, the
// message in its level's, the reset after the message's newline.
const std::string kFfmpegLog =
    "\033[0;35m[matroska,webm @ 0x5565b478e800] \033[0m\033[0;33mFormat matroska,webm detected only with low "
    "score of 1, misdetection possible!\n\033[0m"
    "\033[0;35m[matroska,webm @ 0x5565b478e800] \033[0m\033[1;31mEBML header parsing failed\n\033[0m"
    "MetadataExtractor::GetLength(): 0 5\n"
    "\033[0;36m[h264 @ 0x1] \033[0m\033[0;33mnon-existing PPS 0 referenced\n\033[0m"
    "\033[0;36m[h264 @ 0x1] \033[0mframe info\n";

TEST(LogReaderTest, KeepsTheLastErrorWithoutItsContextAndTheFirstLinesWithoutColour) {
    // Whole, and cut anywhere: inside escapes and lines alike.
    for (size_t cut = 0; cut < kFfmpegLog.size(); cut += 7) {
        // A fresh reader for each cut, as a reader carries an unfinished line or escape over from
        // one Feed to the next. With a cut of 0 the first chunk is empty, which must change
        // nothing.
        LogReader reader;
        reader.Feed(kFfmpegLog.data(), cut);
        reader.Feed(kFfmpegLog.data() + cut, kFfmpegLog.size() - cut);
        const FileLog log = reader.Take();
        // The colour tells the level: the EBML line is red (1;31), while the PPS line after it is
        // yellow (0;33) and therefore does not replace it. The bracketed context is dropped here
        // but kept in `lines`.
        EXPECT_EQ(log.lastError, "EBML header parsing failed") << cut;  // later warnings and plain lines are no errors
        // The sample has five lines and nothing may be left over, so this test depends on
        // kLogLinesShown being five. Raising or lowering that constant means changing the sample
        // as well.
        ASSERT_EQ(log.lines.size(), kLogLinesShown) << cut;
        EXPECT_EQ(log.lines[0], "[matroska,webm @ 0x5565b478e800] Format matroska,webm detected only with low score of 1, "
                                "misdetection possible!");
        EXPECT_EQ(log.lines[2], "MetadataExtractor::GetLength(): 0 5");
        EXPECT_EQ(log.more, 0u);
        EXPECT_TRUE(reader.Take().lines.empty());  // taken: the next file starts empty
    }
}

TEST(LogReaderTest, CountsWhatItDoesNotKeepAndCutsLongLines) {
    LogReader reader;
    const std::string fatal = "\033[0;35m[mov @ 0x2] \033[0m\033[4;31mmoov atom not found\n\033[0m";
    // Far more lines than are kept. The reader must go on counting them, and go on noting the last
    // error, after its list is full.
    for (int i = 0; i < 500; ++i) reader.Feed(fatal.data(), fatal.size());
    const std::string longLine(5000, 'x');
    reader.Feed(longLine.data(), longLine.size());  // no newline: ended by Take
    const FileLog log = reader.Take();
    EXPECT_EQ(log.lines.size(), kLogLinesShown);
    // 500 fatal lines and the long one make 501, and those not kept are only counted.
    EXPECT_EQ(log.more, 501u - kLogLinesShown);
    EXPECT_EQ(log.lastError, "moov atom not found");  // fatal and panic are underlined red
    // The summary of what was left out comes last, after the lines that were kept.
    EXPECT_EQ(VerboseLines(log).back(), "\u2026 " + std::to_string(501 - kLogLinesShown) + " more FFmpeg messages");
}

struct ExplainCase {
    Issue::Kind kind;
    std::string error;
    // What LogReader found, or empty when FFmpeg printed no error for the file.
    std::string lastError;
    std::string explained;
};

class ExplainFailuresTest : public testing::TestWithParam<ExplainCase> {};

TEST_P(ExplainFailuresTest, AddsWhatFfmpegSaid) {
    FileReport report;
    report.Error(GetParam().kind, GetParam().error);
    FileLog log;
    log.lastError = GetParam().lastError;
    ExplainFailures(log, &report);
    // The whole list is compared, so the explanation must change the text in place: no issue may
    // be added, and the kind must stay as it was.
    EXPECT_EQ(report.errors, (std::vector<Issue>{{GetParam().kind, GetParam().explained}}));
}

// The reason is put after a colon, for kNotOpened and kNoPicture only. With no error from FFmpeg,
// a file that could not be opened gets "not a media file", while a missing picture is left without
// a reason. An empty file and a timeout already say what happened, so a leftover "x" in the log
// must not be added to them.
INSTANTIATE_TEST_SUITE_P(
    Errors, ExplainFailuresTest,
    testing::Values(ExplainCase{Issue::kNotOpened, "could not open", "moov atom not found",
                                "could not open: moov atom not found"},
                    ExplainCase{Issue::kNotOpened, "could not open", "", "could not open: not a media file"},
                    ExplainCase{Issue::kEmptyFile, "could not open: empty file", "x", "could not open: empty file"},
                    ExplainCase{Issue::kNoPicture, "no picture at 0:00:01", "Invalid NAL unit size",
                                "no picture at 0:00:01: Invalid NAL unit size"},
                    ExplainCase{Issue::kNoPicture, "no picture at 0:00:01", "", "no picture at 0:00:01"},
                    ExplainCase{Issue::kNoPicture, "no picture for the contact sheet", "x",
                                "no picture for the contact sheet: x"},
                    ExplainCase{Issue::kTimedOut, "timed out after 60 s", "x", "timed out after 60 s"},
                    // The kind decides, never the words.
                    ExplainCase{Issue::kOther, "could not open", "x", "could not open"},
                    ExplainCase{Issue::kOther, "no picture at 0:00:01", "x", "no picture at 0:00:01"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---- The workers' channel ----

TEST(ChannelTest, JobsAndReportsCrossAPipeByteForByte) {
    // ends[0] is the end to read from and ends[1] the end to write to.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Job job;
    // A Unix file name may hold newlines and bytes that are not UTF-8, so the channel cannot use
    // either to separate its parts. The NUL goes further still; the explicit length carries the
    // string past it.
    job.input = std::string("odd\nname\0with nul\xff.mkv", 23);
    job.thumbnail = "-";
    job.keepExisting = true;
    job.previews = "previews/odd\nname";
    job.page = "page.html";
    job.walked = true;
    RenderedReport report;
    report.path = job.input;
    report.body = std::string(100000, 'x');  // larger than one read
    // The second issue has an empty text, which must come back as an issue with no text and not
    // disappear.
    report.errors = {{Issue::kCrashed, "crashed: signal 11"}, {Issue::kOther, ""}};
    report.warnings = {};
    report.log = {"[mov @ 0x1] moov atom not found", "\u2026 3 more FFmpeg messages"};
    report.written = 2;
    report.kept = 1;
    report.cacheMade = 1;
    // Sent from this thread, with no one reading yet: the message is small enough to wait in the
    // pipe's buffer.
    ASSERT_TRUE(SendMessage(ends[1], JobMessage(job)));
    // The report needs its own thread. Its 100000 bytes exceed the 64 KiB a Linux pipe holds by
    // default, so SendMessage blocks until the reader below takes some out; on one thread both
    // would wait for ever. The lambda refers to `ends` and `report`, which must stay untouched
    // until the join.
    std::thread writer([&] { SendMessage(ends[1], ReportMessage(report)); });
    MessageReader reader(ends[0]);
    Message message;
    Job received;
    ASSERT_TRUE(reader.Receive(&message));
    ASSERT_TRUE(ReadJob(message, &received));
    EXPECT_EQ(received.input, job.input);
    EXPECT_EQ(received.thumbnail, "-");
    EXPECT_TRUE(received.keepExisting);
    EXPECT_TRUE(received.walked);
    // Never set on the job that was sent, so an empty part has to arrive as an empty one, without
    // the later fields moving up into its place.
    EXPECT_EQ(received.sheet, "");
    EXPECT_EQ(received.previews, job.previews);
    EXPECT_EQ(received.page, job.page);
    RenderedReport back;
    ASSERT_TRUE(reader.Receive(&message));
    // The writer must be done before its end of the pipe is closed further down.
    writer.join();
    ASSERT_TRUE(ReadReport(message, &back));
    EXPECT_EQ(back.path, report.path);
    EXPECT_EQ(back.body, report.body);
    EXPECT_EQ(back.errors, report.errors);
    EXPECT_EQ(back.warnings, report.warnings);
    EXPECT_EQ(back.log, report.log);
    EXPECT_EQ(back.written, 2u);
    EXPECT_EQ(back.kept, 1u);
    EXPECT_EQ(back.cacheMade, 1u);
    EXPECT_EQ(back.cacheCurrent, 0u);
    // Closing the only write end is what gives the reader an end of file. Without it the next
    // Receive would wait for bytes that never come.
    close(ends[1]);
    EXPECT_FALSE(reader.Receive(&message));  // the pipe's end
    close(ends[0]);
}

// The bytes SendMessage writes for `message`.
std::string BytesOf(const Message& message) {
    int ends[2];
    // The caller asserts that the result is not empty, so a pipe that cannot be made fails the
    // test there.
    if (pipe(ends) != 0) return "";
    // Written and read back on one thread, so this suits only messages that fit into the pipe's
    // buffer, as the short ones in this suite do.
    SendMessage(ends[1], message);
    // Must come before the loop: read returns 0, which ends it, only once no write end is open.
    close(ends[1]);
    std::string bytes;
    char chunk[256];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(got));
    close(ends[0]);
    return bytes;
}

class ChannelRoundTripTest : public testing::TestWithParam<Message> {};

// Taken whole at its last byte and not one byte before, with the next message's
// bytes left as they were; empty parts, at the end too, are parts.
TEST_P(ChannelRoundTripTest, AMessageIsTakenOnlyOnceWhole) {
    const std::string bytes = BytesOf(GetParam());
    ASSERT_FALSE(bytes.empty());
    std::string buffer;
    Message message;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Tried before the byte is added, so the buffer holds the first i bytes: from none at all
        // up to all but the last. A refusal must also leave the buffer as it was, or the message
        // could not be completed later.
        EXPECT_FALSE(TakeMessage(&buffer, &message)) << "after " << i << " of " << bytes.size() << " bytes";
        buffer += bytes[i];
    }
    ASSERT_TRUE(TakeMessage(&buffer, &message)) << "whole after " << bytes.size() << " bytes";
    EXPECT_EQ(message, GetParam());
    EXPECT_TRUE(buffer.empty());
    const std::string next = BytesOf(FatalMessage("next"));
    // Two messages back to back, as one read from a busy pipe may deliver them. Only the first may
    // be taken out.
    buffer = bytes + next;
    ASSERT_TRUE(TakeMessage(&buffer, &message));
    EXPECT_EQ(message, GetParam());
    EXPECT_EQ(buffer, next);
}

// Message{} has no parts and Message{""} has a single empty one; they must stay apart, and even
// the first takes up some bytes. The four NUL bytes stand for content that could be confused with
// the channel's own framing if parts were not measured by their length.
INSTANTIATE_TEST_SUITE_P(Messages, ChannelRoundTripTest,
                         testing::Values(FatalMessage("no FFmpeg"), Message{}, Message{""}, Message{"report", ""},
                                         Message{"", "", "x"}, Message{std::string("\0\0\0\0", 4)}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// Every kind crosses the channel as itself, in errors and warnings; a kind the
// parent does not know is no report.
TEST(ChannelTest, EveryKindCrossesAsItself) {
    RenderedReport report;
    report.path = "clip.mkv";
    // Goes by number, so a kind added before kKindCount is covered without a change here. The
    // texts carry the number and the list they belong to, which shows up any mix-up between errors
    // and warnings.
    for (int kind = 0; kind < Issue::kKindCount; ++kind) {
        report.errors.push_back({static_cast<Issue::Kind>(kind), "error " + std::to_string(kind)});
        report.warnings.push_back({static_cast<Issue::Kind>(kind), "warning " + std::to_string(kind)});
    }
    RenderedReport back;
    // No pipe is needed: the message goes straight from the function that packs it to the one that
    // unpacks it.
    ASSERT_TRUE(ReadReport(ReportMessage(report), &back));
    EXPECT_EQ(back.errors, report.errors);
    EXPECT_EQ(back.warnings, report.warnings);

    // One known error, so that its text can be looked up in the message. The warnings are still
    // there, but theirs read "warning 0" and so on and cannot match.
    report.errors = {{Issue::kNoVideo, "no video"}};
    Message message = ReportMessage(report);
    const auto text = std::find(message.begin(), message.end(), "no video");
    ASSERT_NE(text, message.end());
    // Proves that the part about to be overwritten really is the kind, sent as a decimal number.
    // kKindCount is the first number past the last kind, the smallest one that must be refused.
    ASSERT_EQ(*(text - 1), std::to_string(Issue::kNoVideo));  // the kind goes just before its text
    *(text - 1) = std::to_string(Issue::kKindCount);
    EXPECT_FALSE(ReadReport(message, &back));
}

TEST(ChannelTest, AFatalLineIsNeitherReportNorJob) {
    const Message message = FatalMessage("no FFmpeg");
    EXPECT_EQ(message, (Message{"fatal", "no FFmpeg"}));
    RenderedReport report;
    // The first part names what a message is, and each reader accepts only its own. A parent can
    // therefore try them in turn without taking a fatal line for an empty report.
    EXPECT_FALSE(ReadReport(message, &report));
    Job job;
    EXPECT_FALSE(ReadJob(message, &job));
}

// ---- One source for the options: help, manual page and README agree ----

std::string ReadSource(const std::string& relative) {
    // MEDIAMETA_SOURCE_DIR is a string set when the tests are built. A file that cannot be opened
    // gives an empty text, which the callers notice by their own checks.
    std::ifstream in(std::string(MEDIAMETA_SOURCE_DIR) + "/" + relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// As a set, so that the order in which options are documented does not matter.
std::set<std::string> Known() {
    const std::vector<std::string> names = OptionNames();
    return {names.begin(), names.end()};
}

TEST(OptionDocumentationTest, TheManualPageNamesEveryOptionAndNoOther) {
    const std::string page = ReadSource("tools/mediameta.1");
    ASSERT_FALSE(page.empty());
    // The options are the .TP entries of OPTIONS: ".B \-\-json", ".BR \-t ", " \-\-thumbnail ...".
    const size_t from = page.find(".SH OPTIONS"), to = page.find(".SH ", from + 1);
    // Checked before the substr below, which would throw if the heading were not found.
    ASSERT_NE(from, std::string::npos);
    std::istringstream lines(page.substr(from, to - from));
    std::set<std::string> documented;
    // Matches one or two of the page's escaped dashes and then a lower-case name, at the start of
    // the line or after a space or quote. An escaped dash inside a name belongs to it, so
    // `\-\-json\-lines` is one match and not two.
    const std::regex name(R"((?:^|[\s"])((?:\\-){1,2}[a-z][a-z\\-]*))");
    for (std::string line, before; std::getline(lines, line); before = line) {
        // An entry's heading is the line right after .TP. Options mentioned in running text are
        // passed over, or a cross-reference would count as documentation.
        if (before != ".TP") continue;
        for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it) {
            // The page writes a dash as `\-`; turned back, `\-\-json\-lines` compares equal to the
            // "--json-lines" of OptionNames.
            const std::string option = std::regex_replace((*it)[1].str(), std::regex(R"(\\-)"), "-");
            EXPECT_TRUE(documented.insert(option).second) << option << " has two entries";
        }
    }
    EXPECT_EQ(documented, Known());
}

TEST(OptionDocumentationTest, ReadmesOptionListNamesEveryOptionAndNoOther) {
    const std::string readme = ReadSource("README.md");
    const std::string start = "Options of the command (";
    const size_t from = readme.find(start);
    ASSERT_NE(from, std::string::npos) << "README has no line starting \"" << start << "\"";
    // The list runs to the next blank line. If none follows, find returns npos and the length
    // becomes very large, which substr cuts to the end of the text.
    const std::string list = readme.substr(from, readme.find("\n\n", from) - from);
    std::set<std::string> listed;
    // The closing backtick must follow the name at once, so an option quoted together with a value
    // is not counted as an entry of the list.
    const std::regex name(R"(`(-{1,2}[a-z][a-z-]*)`)");
    for (std::sregex_iterator it(list.begin(), list.end(), name), end; it != end; ++it) listed.insert((*it)[1].str());
    EXPECT_EQ(listed, Known());
}

TEST(OptionDocumentationTest, HelpShowsEveryOption) {
    // argv holds pointers to writable characters, so the words are arrays and not string literals.
    char program[] = "mediameta", help[] = "--help";
    char* argv[] = {program, help};
    TypedOptions typed;
    testing::internal::CaptureStdout();
    // 0 is the exit status with which the command ends after printing its help; an empty optional
    // would mean that it goes on to run.
    EXPECT_EQ(ParseCommandLine(2, argv, &typed), 0);
    const std::string text = testing::internal::GetCapturedStdout();
    for (const std::string& option : Known()) {
        // The option must stand by itself, with a separator on both sides. A plain search would
        // find --json within --json-lines and miss that --json has no entry of its own.
        const std::regex shown("(^|[ ,])" + option + "([ ,=\n]|$)");
        EXPECT_TRUE(std::regex_search(text, shown)) << option;
    }
    // The loop above wants every name from OptionNames in the help, so the hidden option must stay
    // out of that list as well.
    EXPECT_EQ(text.find("--worker"), std::string::npos);  // hidden
}

// ---- The memory limit's floor ----

TEST(ResolveSettingsTest, AMemoryLimitIsZeroOrAtLeastWhatOneWorkerNeeds) {
    EXPECT_FALSE(Resolve({"--memory-limit", "100", "clip.mkv"}));
    // The exact edge: one below the least is refused, the least itself is taken. A limit that is
    // too small is an error and is not raised silently.
    EXPECT_FALSE(Resolve({"--memory-limit", std::to_string(kLeastMemoryLimit - 1), "clip.mkv"}));
    EXPECT_EQ(Resolve({"--memory-limit", std::to_string(kLeastMemoryLimit), "clip.mkv"})->memoryLimit,
              kLeastMemoryLimit);
    EXPECT_EQ(Resolve({"--memory-limit", "0", "clip.mkv"})->memoryLimit, 0u);
}

// ---- Boring pictures: flat, or nearly all black or white ----

struct BoringCase {
    const char* name;
    double variance;
    // A share from 0 to 1 of the picture that is nearly black or nearly white.
    double extremeShare;
    bool boring;
};

void PrintTo(const BoringCase& c, std::ostream* out) { *out << c.name; }

class IsBoringTest : public testing::TestWithParam<BoringCase> {};

// The measurements are set by hand, so this tests the decision alone; MeasureLuminanceTest covers
// how they are taken from a picture.
TEST_P(IsBoringTest, FlatOrMostlyBlackOrWhiteIsBoring) {
    Luminance luminance;
    luminance.variance = GetParam().variance;
    luminance.extremeShare = GetParam().extremeShare;
    EXPECT_EQ(IsBoring(luminance), GetParam().boring);
}

// Either measure is enough to make a picture boring. The cases fence in both thresholds: the
// variance between 149 and 151, the share between 0.94 and 0.97. A scene has to pass both.
INSTANTIATE_TEST_SUITE_P(
    Pictures, IsBoringTest,
    testing::Values(BoringCase{"BlackFade", 0, 1, true},
                    BoringCase{"NoisyGrey", 100, 0, true},  // a fade's grain: flat, though not black
                    BoringCase{"JustFlat", 149, 0, true}, BoringCase{"JustNotFlat", 151, 0, false},
                    BoringCase{"BlackWithWhiteText", 5000, 0.97, true},  // busy, but nearly all black or white
                    BoringCase{"JustNotMostlyBlack", 5000, 0.94, false}, BoringCase{"Scene", 2500, 0.2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeasureLuminanceTest, NoiseOfAFewGreyLevelsIsFlatAndBandsCountForNothing) {
    Canvas canvas(64, 32);
    // The left half a band; the right half grey 128 with +-6 levels of grain (variance 36).
    for (int y = 0; y < canvas.height; ++y)
        for (int x = canvas.width / 2; x < canvas.width; ++x) {
            // A checkerboard of 122 and 134 has the mean 128, and each pixel is 6 away from it, so
            // the variance is 6 * 6 = 36.
            const uint8_t grey = (x + y) % 2 == 0 ? 122 : 134;
            // Four bytes a pixel, row after row: the pixel at x = 32, y = 0 starts at byte 32 * 4
            // = 128.
            uint8_t* p = &canvas.pixels[(size_t(y) * size_t(canvas.width) + size_t(x)) * 4];
            p[0] = p[1] = p[2] = grey;
            // Full alpha marks the pixel as part of the picture. The left half is not written at
            // all and so stays a band.
            p[3] = 255;
        }
    const Luminance luminance = MeasureLuminance(canvas);
    // Were the band counted as black, the mean would drop to 64 and the variance would rise to
    // about 4100, and this flat picture would pass for a scene.
    EXPECT_NEAR(luminance.variance, 36, 0.5);
    EXPECT_EQ(luminance.extremeShare, 0);
    EXPECT_TRUE(IsBoring(luminance));
}

// ---- URIs of the thumbnail cache against GLib's own ----

class FileUriTest : public testing::TestWithParam<int> {};

// Each byte is a test of its own, so a failure names the one that is spelled differently. A
// difference in a single byte would change the MD5, and other programs that use the cache would
// not find the thumbnail.
TEST_P(FileUriTest, EachByteIsSpelledAsGlibSpellsIt) {
    const std::string path = std::string("/v/a") + static_cast<char>(GetParam()) + "b.mkv";
    // GLib wants an absolute path here and returns a new string, which is freed below with g_free.
    gchar* glib = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    ASSERT_NE(glib, nullptr);
    EXPECT_EQ(FileUri(path), glib) << path;
    g_free(glib);
}

// Every byte a name can hold: all but NUL and the separator.
std::vector<int> EveryNameByte() {
    std::vector<int> bytes;
    // Counted in an int: an unsigned char would wrap from 255 to 0 and the loop would not end.
    // That gives 254 bytes, 1 to 255 without the slash.
    for (int byte = 1; byte < 256; ++byte)
        if (byte != '/') bytes.push_back(byte);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Bytes, FileUriTest, testing::ValuesIn(EveryNameByte()),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

// ---- Atomic writes: the partial file ----

namespace fs = std::filesystem;

// Gives each test a new folder of its own, so that Names() lists exactly what the test and the
// code under test have left there.
class AtomicWriteTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(testing::TempDir()) / "atomic_write_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Hidden files are listed too, which is how a partial file left behind is noticed. The
    // iterator's order is unspecified, so the names are sorted before they are compared.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A file that cannot be opened reads as empty, so a missing file fails a comparison with the
    // expected content.
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

// Partial names whose random suffixes count up: 0xabc001, 0xabc002, ...
std::function<uint64_t()> Counting() {
    // The counter lives inside the lambda, so each call of Counting starts again at the same
    // number. It is raised before it is returned, which makes 0xabc001 the first one.
    return [next = uint64_t{0xabc000}]() mutable { return ++next; };
}

TEST_F(AtomicWriteTest, AFilePlantedAtThePartialNameIsLeftAsItIs) {
    std::ofstream(dir_ / ".t.png.abc001.part") << "mine";
    // A link to a name that does not exist. Opening it for writing in the ordinary way would
    // create "elsewhere", which is looked for below.
    fs::create_symlink(dir_ / "elsewhere", dir_ / ".t.png.abc002.part");
    std::string error;
    int drawn = 0;
    // `drawn` is taken by reference, so the count reaches this test even if the function is copied
    // on its way.
    const auto counting = [&drawn, next = Counting()]() mutable { return ++drawn, next(); };
    ASSERT_TRUE(WriteFileAtomically(WriteRoot{}, (dir_ / "t.png").string(), "picture", 7, 0644, &error, counting)) << error;
    // The hidden names planted were the ones tried, and passed over.
    EXPECT_EQ(drawn, 3);
    EXPECT_EQ(Read(dir_ / "t.png"), "picture");
    EXPECT_EQ(Read(dir_ / ".t.png.abc001.part"), "mine");
    EXPECT_TRUE(fs::is_symlink(dir_ / ".t.png.abc002.part"));
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
    // The third partial file has become t.png by being renamed, so no trace of abc003 is left.
    EXPECT_EQ(Names(), (std::vector<std::string>{".t.png.abc001.part", ".t.png.abc002.part", "t.png"}));
}

TEST_F(AtomicWriteTest, AFailedRenameLeavesNoPartialFile) {
    fs::create_directory(dir_ / "t.png");
    std::ofstream(dir_ / "t.png/inside") << "x";  // a folder that is not empty cannot be replaced
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(WriteRoot{}, (dir_ / "t.png").string(), "picture", 7, 0644, &error, Counting()));
    EXPECT_FALSE(error.empty());
    // The partial file was written before the rename failed, and it must be gone, with the folder
    // still in its place.
    EXPECT_EQ(Names(), std::vector<std::string>{"t.png"});
}

TEST_F(AtomicWriteTest, TheNameIsCutSoThatThePartialNameFits) {
    // The partial name adds a dot in front and ".abc001.part" behind, 13 characters in all. With a
    // name that already has NAME_MAX of them the file could not be created, so the name is
    // shortened for the partial file; the final one keeps its full length.
    const std::string longest(NAME_MAX, 'n');
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(WriteRoot{}, (dir_ / longest).string(), "x", 1, 0600, &error, Counting())) << error;
    EXPECT_EQ(Names(), std::vector<std::string>{longest});
    struct stat written {};
    ASSERT_EQ(stat((dir_ / longest).c_str(), &written), 0);
    // The mode passed in has to arrive at the final file. The mask leaves only the permission bits
    // of st_mode.
    EXPECT_EQ(written.st_mode & 0777, 0600u);
}

// ---- A walked name that is a link by the time it is read ----

struct SwappedCase {
    const char* name;
    const char* target;  // what the link names, below the test's folder; empty: nothing
    bool walked;
    const char* error;
};

void PrintTo(const SwappedCase& c, std::ostream* out) { *out << c.name; }

// Takes the parameter through WithParamInterface because AtomicWriteTest already derives from
// testing::Test; TestWithParam would bring in a second copy of that base.
class SwappedForALinkTest : public AtomicWriteTest, public testing::WithParamInterface<SwappedCase> {};

// The walk saw a regular file; a link put in its place since is not followed.
// A name typed on the command line is the user's choice, and followed.
TEST_P(SwappedForALinkTest, IsReadOnlyWhenNamed) {
    const SwappedCase& c = GetParam();
    std::string error;
    // Loaded before the Extractor is made, and asserted, so that a library that is not there is
    // reported as such and not as a wrong error text.
    ASSERT_TRUE(LoadMediametaLibrary(&error)) << error;
    const Extractor extractor;
    ASSERT_TRUE(extractor.Ready());
    fs::copy_file(MEDIAMETA_FIXTURES "/tagged.mkv", dir_ / "clip.mkv");
    fs::create_directory(dir_ / "folder");
    // The target is one of the two entries just made, or "gone.mkv", which is never created and
    // leaves the link dangling.
    fs::create_symlink(dir_ / c.target, dir_ / "swapped.mkv");
    Job job;
    job.input = (dir_ / "swapped.mkv").string();
    job.walked = c.walked;
    const FileReport report = Examine(extractor, job, RunSettings{}, -1);
    // Exactly one error: a link that is refused must not also be reported as a file that could not
    // be opened.
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0].text, c.error);
    EXPECT_EQ(report.errors[0].kind, Issue::kNotReadable);
}

// The walked cases expect the same words whatever the link leads to, since its target has no say
// in the answer. The named ones are followed, so their errors speak of the target: a folder, or
// nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Links, SwappedForALinkTest,
    testing::Values(SwappedCase{"WalkedToAFile", "clip.mkv", true, "is a symbolic link, not followed"},
                    SwappedCase{"WalkedToAFolder", "folder", true, "is a symbolic link, not followed"},
                    SwappedCase{"WalkedToNothing", "gone.mkv", true, "is a symbolic link, not followed"},
                    SwappedCase{"NamedToAFolder", "folder", false, "is a directory (--recursive reads one)"},
                    SwappedCase{"NamedToNothing", "gone.mkv", false, "not found"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
