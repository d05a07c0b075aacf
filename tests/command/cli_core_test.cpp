// The cli room called directly: parsers of option values, and the resolution
// of what was typed into a run's settings.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "cli/resolve.h"
#include "cli/values.h"
#include "printed_name.h"

namespace {

// ---- Times: seconds, m:ss, h:mm:ss, or a share of the length ----

struct MomentCase {
    // Handed to the parser exactly as written, so signs and blanks count: "+5" and "5 " are cases
    // of their own and both are refused.
    const char* text;
    // No value means the text has to be refused. The second member tells a share from seconds:
    // "25%" expects {25, true}, while "90" expects {90, false}.
    std::optional<Moment> expected;
};

// GoogleTest finds this by the argument's type and uses it when it prints a failing parameter. The
// quotes keep an empty text or one ending in a blank visible.
void PrintTo(const MomentCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseMomentTest : public testing::TestWithParam<MomentCase> {};

TEST_P(ParseMomentTest, ReadsSecondsClockTimesAndPercentages) {
    const auto parsed = ParseMoment(GetParam().text);
    // Fatal on a mismatch, because the lines below dereference both optionals. When both are empty
    // the refusal was the expected result and the test returns early.
    ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
    if (!parsed) return;
    EXPECT_DOUBLE_EQ(parsed->value, GetParam().expected->value);
    EXPECT_EQ(parsed->percent, GetParam().expected->percent);
}

// The parts of a clock time add up: "0:01:30" is 0 x 3600 + 1 x 60 + 30 = 90. A part after a colon
// has to stay below 60, so "1:75" is refused although plain "90" passes. The parameter's name is
// built from the text, since GoogleTest wants names that are unique and free of punctuation.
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
                    MomentCase{"-5", std::nullopt}, MomentCase{"+5", std::nullopt}, MomentCase{"1:2:3:4", std::nullopt},
                    MomentCase{"1.5:00", std::nullopt}, MomentCase{"1:", std::nullopt}, MomentCase{":30", std::nullopt},
                    MomentCase{"5 ", std::nullopt}, MomentCase{"1e3", std::nullopt}, MomentCase{"inf", std::nullopt},
                    MomentCase{"25 %", std::nullopt}),
    [](const auto& info) { return (info.param.expected ? "Reads_" : "Refuses_") + SpelledName(info.param.text); });

// SecondsInto takes the length in seconds and cuts its result down to a whole second: 12.5 gives
// 12, and 25% of 10 is 2.5 and gives 2.
TEST(MomentTest, SecondsIntoALengthAreWholeAndAShareOfNothingIsZero) {
    EXPECT_EQ((Moment{12.5, false}).SecondsInto(100), 12);
    EXPECT_EQ((Moment{12.5, false}).SecondsInto(0), 12);  // seconds do not need the length
    EXPECT_EQ((Moment{25, true}).SecondsInto(10), 2);     // 2.5 s: the library seeks whole seconds
    // The full share is the length itself, 90 of 90, and is not pulled back to a second before the
    // end.
    EXPECT_EQ((Moment{100, true}).SecondsInto(90), 90);
    EXPECT_EQ((Moment{50, true}).SecondsInto(0), 0);
}

// ---- Sizes and colours ----

struct DimensionsCase {
    const char* text;
    // The bound holds for either side and is inclusive: with 32, "32x32" is read and "33x1" is
    // refused.
    int largest;
    std::optional<std::pair<int, int>> expected;
};

void PrintTo(const DimensionsCase& c, std::ostream* out) { *out << '"' << c.text << "\" up to " << c.largest; }

class ParseDimensionsTest : public testing::TestWithParam<DimensionsCase> {};

TEST_P(ParseDimensionsTest, ReadsWidthByHeightWithinTheLargest) {
    const auto parsed = ParseDimensions(GetParam().text, GetParam().largest);
    ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
    // Once the assertion above has passed, a parsed value implies an expected one, so the
    // dereference is sound. Comparing pairs shows both sides in one failure.
    if (parsed) EXPECT_EQ(std::make_pair(parsed->width, parsed->height), *GetParam().expected);
}

// One side out of range is enough to refuse, as in "8193x1" or "10x0". "9999999999x1" does not fit
// a 32-bit int and must be refused too, not wrapped round to some smaller number.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ParseDimensionsTest,
    testing::Values(DimensionsCase{"320x240", 8192, std::make_pair(320, 240)},
                    DimensionsCase{"320X240", 8192, std::make_pair(320, 240)},
                    DimensionsCase{"1x1", 8192, std::make_pair(1, 1)},
                    DimensionsCase{"8192x8192", 8192, std::make_pair(8192, 8192)},
                    DimensionsCase{"32x32", 32, std::make_pair(32, 32)}, DimensionsCase{"33x1", 32, std::nullopt},
                    DimensionsCase{"8193x1", 8192, std::nullopt}, DimensionsCase{"0x10", 8192, std::nullopt},
                    DimensionsCase{"10x0", 8192, std::nullopt}, DimensionsCase{"320", 8192, std::nullopt},
                    DimensionsCase{"x", 8192, std::nullopt}, DimensionsCase{"10x", 8192, std::nullopt},
                    DimensionsCase{"x10", 8192, std::nullopt}, DimensionsCase{"320x240x2", 8192, std::nullopt},
                    DimensionsCase{"+3x4", 8192, std::nullopt}, DimensionsCase{"-3x4", 8192, std::nullopt},
                    DimensionsCase{"3.5x4", 8192, std::nullopt}, DimensionsCase{" 3x4", 8192, std::nullopt},
                    DimensionsCase{"9999999999x1", 8192, std::nullopt}),
    [](const auto& info) {
        // The bound is part of the name because the same text may be read under one bound and
        // refused under another.
        return (info.param.expected ? "Reads_" : "Refuses_") + SpelledName(info.param.text) + "_within_" +
               std::to_string(info.param.largest);
    });

struct ColourCase {
    const char* text;
    // Red, green and blue from the high byte to the low one. Being optional, it keeps black, whose
    // value is 0, apart from a refusal.
    std::optional<uint32_t> expected;
};

void PrintTo(const ColourCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseColourTest : public testing::TestWithParam<ColourCase> {};

// Comparing the optionals covers both outcomes at once: an empty one equals only another empty
// one.
TEST_P(ParseColourTest, ReadsHexAndThreeNames) { EXPECT_EQ(ParseColour(GetParam().text), GetParam().expected); }

// Hex digits are read in either case and the leading # may be left out, but there must be exactly
// six of them. The names are matched in lower case only, so "White" is refused.
INSTANTIATE_TEST_SUITE_P(
    Colours, ParseColourTest,
    testing::Values(ColourCase{"white", 0xffffff}, ColourCase{"black", 0x000000}, ColourCase{"grey", 0x808080},
                    ColourCase{"gray", 0x808080}, ColourCase{"#336699", 0x336699}, ColourCase{"336699", 0x336699},
                    ColourCase{"#AbCdEf", 0xabcdef}, ColourCase{"#12345", std::nullopt},
                    ColourCase{"#1234567", std::nullopt}, ColourCase{"#gggggg", std::nullopt},
                    ColourCase{"##336699", std::nullopt}, ColourCase{"red", std::nullopt},
                    ColourCase{"White", std::nullopt}, ColourCase{"", std::nullopt}, ColourCase{"#", std::nullopt}),
    [](const auto& info) { return (info.param.expected ? "Reads_" : "Refuses_") + SpelledName(info.param.text); });

// ---- What was typed, resolved ----

// The settings a command line resolves to; nullopt for a usage error.
std::optional<RunSettings> Resolve(std::vector<std::string> arguments) {
    // The parser expects the program's name first. It is inserted before any pointer is taken,
    // because the insertion moves the strings.
    arguments.insert(arguments.begin(), "mediameta");
    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, which the function owns by value, so
    // the vector must not change until parsing is done.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    TypedOptions typed;
    RunSettings settings;
    // A refusal prints its reason. Capturing it keeps the expected messages out of the test's own
    // output, and the matching Get call below ends the capture and drops the text.
    testing::internal::CaptureStderr();
    // Either step answers with an exit status when the run is to end there. The || keeps
    // ResolveSettings from running on options that did not parse.
    const bool ended = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &typed).has_value() ||
                       ResolveSettings(typed, &settings).has_value();
    testing::internal::GetCapturedStderr();
    if (ended) return std::nullopt;
    return settings;
}

TEST(ResolveSettingsTest, DefaultsAreFilledInAndNothingIsAskedThatWasNotTyped) {
    const auto settings = Resolve({"clip.mkv"});
    // Fatal, because the lines below dereference the result.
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
    // The default depends on the memory of the machine running the test, so a lower bound is what
    // can be asserted.
    EXPECT_GE(settings->memoryLimit, kLeastMemoryLimit);  // half the RAM, never below what one worker needs
    EXPECT_EQ(settings->nice, 0);
    EXPECT_EQ(settings->report, ReportStyle::kText);
    EXPECT_TRUE(settings->flavors.empty());
}

TEST(ResolveSettingsTest, TypedValuesBecomeWhatTheRunUses) {
    // Both zeros typed here have a meaning of their own: as many jobs as there are cores, and no
    // memory limit. --nice takes no value, so the option after it is not swallowed.
    const auto settings = Resolve({"--size", "256", "--at", "1:30", "--jobs", "0", "--memory-limit", "0", "--nice",
                                   "--json-lines", "--sheet", "4x3", "s.png", "--background", "#336699", "clip.mkv"});
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->tight);
    EXPECT_EQ(settings->size.width, 256);
    EXPECT_EQ(settings->size.height, 256);
    ASSERT_TRUE(settings->at.has_value());
    // A clock time ignores the length: 1:30 is second 90 even of a length of 0.
    EXPECT_EQ(settings->at->SecondsInto(0), 90);
    // hardware_concurrency may answer 0 when the count is unknown, hence the floor of one job.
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
    // Looks at just the settings its command line is about. A failed ASSERT inside one of these
    // leaves the lambda, not the test that called it.
    std::function<void(const RunSettings&)> check;
};

void PrintTo(const ShortOptionsCase& c, std::ostream* out) {
    for (const std::string& argument : c.arguments) *out << argument << ' ';
}

class ShortOptionsTest : public testing::TestWithParam<ShortOptionsCase> {};

TEST_P(ShortOptionsTest, MeanWhatFfmpegthumbnailerMeans) {
    const auto settings = Resolve(GetParam().arguments);
    // The checks take a reference to the settings, so a refused line has to stop here.
    ASSERT_TRUE(settings);
    GetParam().check(*settings);
}

// The short -q counts in tenths: 8 becomes quality 80 and 10 becomes 100, while 0 is raised to 1,
// the lowest quality there is.
INSTANTIATE_TEST_SUITE_P(
    Lines, ShortOptionsTest,
    testing::Values(ShortOptionsCase{{"-i", "in.mp4", "-o", "out.png", "-s", "256", "-t", "25%"},
                                     [](const RunSettings& s) {
                                         EXPECT_EQ(s.files, (std::vector<std::string>{"in.mp4"}));
                                         EXPECT_EQ(s.thumbnail, "out.png");
                                         EXPECT_TRUE(s.tight);
                                         EXPECT_EQ(s.size.width, 256);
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
    [](const auto& info) {
        // The whole line becomes the test's name, its words spelled out and joined by underscores.
        std::string line;
        for (const std::string& argument : info.param.arguments)
            line += (line.empty() ? "" : "_") + SpelledName(argument);
        return line;
    });

TEST(ResolveSettingsTest, CacheFlavorsDefaultToNormalAndLargeAndRepeatsCountOnce) {
    const auto defaults = Resolve({"--cache", "clip.mkv"});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->flavors, (std::vector<std::string>{"normal", "large"}));
    EXPECT_FALSE(defaults->cacheRoot.empty());
    // A repeat is dropped and the order of first mention kept: xx-large, normal, xx-large gives
    // xx-large, normal, and not the order of the defaults.
    const auto asked = Resolve({"--cache", "--flavor", "xx-large", "--flavor", "normal", "--flavor", "xx-large", "a"});
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->flavors, (std::vector<std::string>{"xx-large", "normal"}));
}

TEST(ResolveSettingsTest, ASheetLargerThanTwiceTheLargestPictureIsRefused) {
    // 32 tiles of 512 pixels are 16384 across, which still passes. A tile side of 513 makes 16416
    // and is refused, whichever side it is on.
    EXPECT_TRUE(Resolve({"--sheet", "32x32", "s.png", "--size", "512x512", "a"}));
    EXPECT_FALSE(Resolve({"--sheet", "32x32", "s.png", "--size", "513x512", "a"}));
    EXPECT_FALSE(Resolve({"--sheet", "32x32", "s.png", "--size", "512x513", "a"}));
}

// ---- The memory limit's floor ----

TEST(ResolveSettingsTest, AMemoryLimitIsZeroOrAtLeastWhatOneWorkerNeeds) {
    EXPECT_FALSE(Resolve({"--memory-limit", "100", "clip.mkv"}));
    // One below the floor is refused and the floor itself accepted, which pins the boundary from
    // both sides.
    EXPECT_FALSE(Resolve({"--memory-limit", std::to_string(kLeastMemoryLimit - 1), "clip.mkv"}));
    EXPECT_EQ(Resolve({"--memory-limit", std::to_string(kLeastMemoryLimit), "clip.mkv"})->memoryLimit,
              kLeastMemoryLimit);
    // Zero is exempt from the floor because it asks for no limit at all.
    EXPECT_EQ(Resolve({"--memory-limit", "0", "clip.mkv"})->memoryLimit, 0u);
}

}  // namespace
