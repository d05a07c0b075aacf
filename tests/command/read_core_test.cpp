// The read room called directly: the times pictures are drawn at, what makes a
// picture boring, and a walked name swapped for a link before it is read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "picture/canvas.h"
#include "read/animated.h"
#include "read/contact_sheet.h"
#include "read/examine.h"
#include "read/library.h"
#include "read/picture_choice.h"
#include "scratch_folder.h"

namespace {

// ---- Times the pictures are drawn at ----

TEST(SheetTimesTest, MiddlesOfEqualSpansWithoutTheFirstAndLastTwentieth) {
    EXPECT_EQ(SheetTimes(100, 4), (std::vector<int64_t>{16, 38, 61, 83}));
    EXPECT_EQ(SheetTimes(60, 1), (std::vector<int64_t>{30}));
    EXPECT_EQ(SheetTimes(5, 6), (std::vector<int64_t>{0, 1, 2, 2, 3, 4}));  // repeats stay: tiles are retried
    EXPECT_EQ(SheetTimes(0, 3), (std::vector<int64_t>{0, 0, 0}));
}

TEST(AnimatedTimesTest, SpreadLikeSheetTilesEachSecondOnceAndTheStartAloneForUnderTwoSeconds) {
    EXPECT_EQ(AnimatedTimes(100, 4), (std::vector<int64_t>{16, 38, 61, 83}));
    EXPECT_EQ(AnimatedTimes(5, 10), (std::vector<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(AnimatedTimes(1, 10), (std::vector<int64_t>{0}));
    EXPECT_EQ(AnimatedTimes(0, 10), (std::vector<int64_t>{0}));
}

TEST(RepresentativeTimesTest, TriesAThirdATenthAHalfTwoThirdsAndNineTenthsOnceEach) {
    EXPECT_EQ(RepresentativeTimes(90), (std::vector<int64_t>{30, 9, 45, 60, 81}));
    EXPECT_EQ(RepresentativeTimes(3), (std::vector<int64_t>{1, 0, 2}));
    EXPECT_EQ(RepresentativeTimes(0), (std::vector<int64_t>{0}));
    EXPECT_LE(RepresentativeTimes(1000000).size(), size_t(kMostRepresentativeTries));
}

// ---- Boring pictures: flat, or nearly all black or white ----

struct BoringCase {
    const char* name;
    double variance;
    double extremeShare;
    bool boring;
};

void PrintTo(const BoringCase& c, std::ostream* out) { *out << c.name; }

class IsBoringTest : public testing::TestWithParam<BoringCase> {};

TEST_P(IsBoringTest, FlatOrMostlyBlackOrWhiteIsBoring) {
    Luminance luminance;
    luminance.variance = GetParam().variance;
    luminance.extremeShare = GetParam().extremeShare;
    EXPECT_EQ(IsBoring(luminance), GetParam().boring);
}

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
            const uint8_t grey = (x + y) % 2 == 0 ? 122 : 134;
            uint8_t* p = &canvas.pixels[(size_t(y) * size_t(canvas.width) + size_t(x)) * 4];
            p[0] = p[1] = p[2] = grey;
            p[3] = 255;
        }
    const Luminance luminance = MeasureLuminance(canvas);
    EXPECT_NEAR(luminance.variance, 36, 0.5);
    EXPECT_EQ(luminance.extremeShare, 0);
    EXPECT_TRUE(IsBoring(luminance));
}

// ---- A walked name that is a link by the time it is read ----

struct SwappedCase {
    const char* name;
    const char* target;  // what the link names, below the test's folder; empty: nothing
    bool walked;
    const char* error;
};

void PrintTo(const SwappedCase& c, std::ostream* out) { *out << c.name; }

namespace fs = std::filesystem;

class SwappedForALinkTest : public testing::TestWithParam<SwappedCase> {
protected:
    void SetUp() override {
        dir_ = MakeScratchFolder("swapped");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// The walk saw a regular file; a link put in its place since is not followed.
// A name typed on the command line is the user's choice, and followed.
TEST_P(SwappedForALinkTest, IsReadOnlyWhenNamed) {
    const SwappedCase& c = GetParam();
    std::string error;
    ASSERT_TRUE(LoadMediametaLibrary(&error)) << error;
    const Extractor extractor;
    ASSERT_TRUE(extractor.Ready());
    fs::copy_file(MEDIAMETA_FIXTURES "/tagged.mkv", dir_ / "clip.mkv");
    fs::create_directory(dir_ / "folder");
    fs::create_symlink(dir_ / c.target, dir_ / "swapped.mkv");
    Job job;
    job.input = (dir_ / "swapped.mkv").string();
    job.walked = c.walked;
    const FileReport report = Examine(extractor, job, RunSettings{}, -1);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0].text, c.error);
    EXPECT_EQ(report.errors[0].kind, Issue::kNotReadable);
}

INSTANTIATE_TEST_SUITE_P(
    Links, SwappedForALinkTest,
    testing::Values(SwappedCase{"WalkedToAFile", "clip.mkv", true, "is a symbolic link, not followed"},
                    SwappedCase{"WalkedToAFolder", "folder", true, "is a symbolic link, not followed"},
                    SwappedCase{"WalkedToNothing", "gone.mkv", true, "is a symbolic link, not followed"},
                    SwappedCase{"NamedToAFolder", "folder", false, "a folder (--recursive reads one)"},
                    SwappedCase{"NamedToNothing", "gone.mkv", false, "not found"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
