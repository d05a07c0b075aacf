// Fitting, drawing and the thumbnail's decode loop.
// Layer: FitRectangle and RenderFrame called directly; thumbnails through the exports.
#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "extractor/frame_rendering.h"
#include "extractor/series_extractor.h"
#include "log/diagnostic_lines.h"
#include "test_support.h"

namespace {

const char* const kNoContextLine = diagnostic_lines::kNoConversionContext;
const char* const kReadFailLine = diagnostic_lines::kReadFailed;
const char* const kDecodeFailLine = diagnostic_lines::kDecodeFailed;

struct FitCase {
    int boxWidth, boxHeight, sourceWidth, sourceHeight;
    FittedRectangle expected;
};

void PrintTo(const FitCase& c, std::ostream* out) {
    *out << c.sourceWidth << "x" << c.sourceHeight << " in " << c.boxWidth << "x" << c.boxHeight;
}

class Fitting : public testing::TestWithParam<FitCase> {};

// Sizes and offsets are cut to whole pixels, not rounded. For 352x288 in 160x120 the height binds:
// 120 * 352 / 288 = 146.67 gives a width of 146, and (160 - 146) / 2 = 7 is the left offset.
TEST_P(Fitting, MatchesTheTable) {
    const FitCase& c = GetParam();
    FittedRectangle fit = FitRectangle(c.boxWidth, c.boxHeight, c.sourceWidth, c.sourceHeight);
    EXPECT_EQ(fit.fitWidth, c.expected.fitWidth);
    EXPECT_EQ(fit.fitHeight, c.expected.fitHeight);
    EXPECT_EQ(fit.xOffset, c.expected.xOffset);
    EXPECT_EQ(fit.yOffset, c.expected.yOffset);
}

// The last two rows are the edge cases: a source without width gives an all-zero rectangle, and
// 600x5 in 100x100 gives a height of 100 * 5 / 600 = 0.83, cut to 0, with the empty picture at the
// middle, 50.
INSTANTIATE_TEST_SUITE_P(
    Boxes, Fitting,
    testing::Values(FitCase{160, 120, 320, 180, {160, 90, 0, 15}}, FitCase{160, 120, 640, 480, {160, 120, 0, 0}},
                    FitCase{160, 120, 480, 640, {90, 120, 35, 0}}, FitCase{160, 120, 352, 288, {146, 120, 7, 0}},
                    FitCase{100, 100, 320, 180, {100, 56, 0, 22}}, FitCase{200, 100, 320, 180, {177, 100, 11, 0}},
                    FitCase{120, 160, 320, 180, {120, 67, 0, 46}}, FitCase{96, 96, 720, 576, {96, 76, 0, 10}},
                    FitCase{100, 100, 0, 180, {0, 0, 0, 0}}, FitCase{100, 100, 600, 5, {100, 0, 0, 50}}),
    PrintedName());

// A hostile file can declare pixels a billion times narrower or wider than tall.
TEST(Fitting, ExtremeShapesGiveASideOfZero) {
    const FittedRectangle thread = FitRectangle(160, 120, 1e-7, 180);
    EXPECT_EQ(thread.fitWidth, 0);
    EXPECT_EQ(thread.fitHeight, 120);
    EXPECT_EQ(thread.xOffset, 80);
    const FittedRectangle line = FitRectangle(160, 120, 1e12, 1);
    EXPECT_EQ(line.fitWidth, 160);
    EXPECT_EQ(line.fitHeight, 0);
    EXPECT_EQ(line.yOffset, 60);
    const FittedRectangle widest = FitRectangle(INT_MAX, INT_MAX, 1e-300, 1);
    EXPECT_EQ(widest.fitWidth, 0);
    EXPECT_EQ(widest.fitHeight, INT_MAX);
}

using Canvas = std::vector<uint8_t>;

// 0x5A is neither 0 nor 0xFF, so a band byte left unwritten or an alpha byte left unset fails the
// pixel checks.
Canvas Prefilled(size_t bytes) { return Canvas(bytes, 0x5A); }

uint32_t PixelAt(const Canvas& canvas, int width, int x, int y) {
    uint32_t pixel;
    // Copying the bytes needs no aligned address, which a byte vector's element does not promise
    // for a uint32_t.
    std::memcpy(&pixel, &canvas[(size_t(y) * width + x) * 4], 4);
    return pixel;
}

// Every pixel outside the fitted rectangle is zero; every pixel inside is opaque.
void ExpectFittedPicture(const Canvas& canvas, int width, int height, FittedRectangle fit) {
    int bandPixels = 0, opaquePixels = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool inside = x >= fit.xOffset && x < fit.xOffset + fit.fitWidth && y >= fit.yOffset &&
                          y < fit.yOffset + fit.fitHeight;
            uint32_t pixel = PixelAt(canvas, width, x, y);
            if (inside)
                opaquePixels += canvas[(size_t(y) * width + x) * 4 + 3] == 0xFF;
            else
                bandPixels += pixel == 0;
        }
    // Comparing counts catches a single wrong pixel on either side. For a 160x90 picture in
    // 160x120 there must be 14400 opaque pixels and 19200 - 14400 = 4800 zero ones.
    EXPECT_EQ(opaquePixels, fit.fitWidth * fit.fitHeight);
    EXPECT_EQ(bandPixels, width * height - fit.fitWidth * fit.fitHeight);
}

struct DrawCase {
    const char* file;
    int width, height;
    FittedRectangle fit;
};

void PrintTo(const DrawCase& c, std::ostream* out) { *out << c.file << " in " << c.width << "x" << c.height; }

class Drawing : public testing::TestWithParam<DrawCase> {};

TEST_P(Drawing, KeepsTheBandsExactlyZero) {
    const DrawCase& c = GetParam();
    ExtractorPtr extractor = OpenFixture(c.file);
    Canvas canvas = Prefilled(size_t(c.width) * c.height * 4);
    // A failed ASSERT leaves only the lambda, so the picture check below still runs. The empty
    // string demands that a successful draw prints nothing.
    EXPECT_EQ(StdoutOf([&] { ASSERT_EQ(GetThumbnail(extractor.get(), canvas.data(), 0, c.width, c.height), 1); }), "");
    ExpectFittedPicture(canvas, c.width, c.height, c.fit);
}

INSTANTIATE_TEST_SUITE_P(Boxes, Drawing,
                         testing::Values(DrawCase{"tagged.mkv", 160, 120, {160, 90, 0, 15}},
                                         DrawCase{"tagged.mkv", 120, 160, {120, 67, 0, 46}},
                                         DrawCase{"tagged.mkv", 200, 100, {177, 100, 11, 0}},
                                         DrawCase{"portrait.mp4", 160, 120, {90, 120, 35, 0}},
                                         DrawCase{"cif.mp4", 160, 120, {146, 120, 7, 0}}),
                         PrintedName());

struct RefusedBox {
    int width, height;
};

void PrintTo(const RefusedBox& c, std::ostream* out) { *out << c.width << "x" << c.height; }

class RefusedBoxes : public testing::TestWithParam<RefusedBox> {};

TEST_P(RefusedBoxes, LeaveTheBufferUntouched) {
    ExtractorPtr extractor = OpenFixture("tagged.mkv");
    // 64 bytes are far less than most of these boxes would need, so a refusal has to come before
    // the first write.
    Canvas canvas = Prefilled(64);
    const Canvas before = canvas;
    std::string output = StdoutOf(
        [&] { EXPECT_EQ(GetThumbnail(extractor.get(), canvas.data(), 0, GetParam().width, GetParam().height), 0); });
    EXPECT_EQ(output, kNoContextLine);
    EXPECT_EQ(canvas, before);
}

// 1x1 is refused because 320x180 fitted into it has a height of 0.56, cut to 0. INT_MAX / 4 + 1 is
// the first width whose row of four-byte pixels no longer fits an int: 536870912 * 4 = 2147483648.
// Its fitted picture would be 1x1, so there the width itself must be what is refused.
INSTANTIATE_TEST_SUITE_P(Sizes, RefusedBoxes,
                         testing::Values(RefusedBox{0, 0}, RefusedBox{1, 1}, RefusedBox{0, 120}, RefusedBox{160, 0},
                                         RefusedBox{-160, 120}, RefusedBox{160, -120}, RefusedBox{INT_MIN, INT_MIN},
                                         RefusedBox{INT_MAX / 4 + 1, 1}, RefusedBox{INT_MAX, INT_MAX}),
                         PrintedName());

TEST(Rendering, FailsWithoutContextForAZeroSizedFrame) {
    // The frame carries no picture data at all; the call must fail before it reads a plane, and
    // the context pointer must stay null.
    AVFrame frame{};
    frame.width = 0;
    frame.height = 180;
    frame.format = AV_PIX_FMT_YUV420P;
    SwsContext* context = nullptr;
    ScratchPicture scratch;
    Canvas canvas = Prefilled(100 * 100 * 4);
    const Canvas before = canvas;
    EXPECT_EQ(StdoutOf([&] { EXPECT_FALSE(RenderFrame(&context, &scratch, 100, 100, canvas.data(), &frame)); }),
              kNoContextLine);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(canvas, before);
}

// Scaler contexts made and freed, counted at the entry points the library calls.
int scalersMade = 0, scalersFreed = 0;
using CachedContextStandIn = EntryStandIn<&MediaEntryPoints::sws_getCachedContext>;
using FreeContextStandIn = EntryStandIn<&MediaEntryPoints::sws_freeContext>;

SwsContext* CountingCachedContext(SwsContext* context, int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat,
                                  int width, int height, AVPixelFormat format, int flags, SwsFilter* sourceFilter,
                                  SwsFilter* filter, const double* parameters) {
    // Counts only calls that arrive without a context. When the parameters change,
    // sws_getCachedContext replaces the old context inside libswscale, past the table, and neither
    // counter sees it.
    scalersMade += context == nullptr;
    return CachedContextStandIn::Original()(context, sourceWidth, sourceHeight, sourceFormat, width, height, format,
                                            flags, sourceFilter, filter, parameters);
}

void CountingFreeContext(SwsContext* context) {
    // Freeing null does nothing in libswscale, so such calls are passed on but not counted.
    scalersFreed += context != nullptr;
    FreeContextStandIn::Original()(context);
}

TEST(Rendering, ReusesTheScalerContextUntilTheFileCloses) {
    CachedContextStandIn made(&CountingCachedContext);
    FreeContextStandIn freed(&CountingFreeContext);
    scalersMade = scalersFreed = 0;
    ExtractorPtr extractor = OpenFixture("tagged.mkv");
    Canvas canvas(160 * 120 * 4);
    ASSERT_EQ(GetThumbnail(extractor.get(), canvas.data(), 0, 160, 120), 1);
    ASSERT_EQ(GetThumbnail(extractor.get(), canvas.data(), 2, 160, 120), 1);
    Canvas other(64 * 64 * 4);
    // A different box makes the scaler change its output size, yet the library must hand its
    // existing context back in, which keeps scalersMade at 1. 320x180 in 64x64 is 36 high, with
    // (64 - 36) / 2 = 14 rows above.
    ASSERT_EQ(GetThumbnail(extractor.get(), other.data(), 2, 64, 64), 1);
    ExpectFittedPicture(other, 64, 64, {64, 36, 0, 14});
    EXPECT_EQ(scalersMade, 1);
    EXPECT_EQ(scalersFreed, 0);
    CloseMetadataExtractor(extractor.get());
    EXPECT_EQ(scalersFreed, 1);
}

// ---- The decode loop

struct ThumbnailCase {
    const char* file;
    int64_t seconds;
    int result;
    const char* log;
};

void PrintTo(const ThumbnailCase& c, std::ostream* out) { *out << c.file << " at " << c.seconds << " s"; }

class Thumbnails : public testing::TestWithParam<ThumbnailCase> {};

TEST_P(Thumbnails, GiveTheExpectedAnswerAndLines) {
    const ThumbnailCase& c = GetParam();
    // Opening happens outside the capture, so the line that opening audio.m4a prints about its
    // missing video is not part of the expected log.
    ExtractorPtr extractor = OpenFixture(c.file);
    Canvas canvas = Prefilled(80 * 60 * 4);
    const Canvas before = canvas;
    std::string output =
        StdoutOf([&] { EXPECT_EQ(GetThumbnail(extractor.get(), canvas.data(), c.seconds, 80, 60), c.result); });
    EXPECT_EQ(output, c.log);
    if (c.result == 0) EXPECT_EQ(canvas, before);
}

std::string Repeated(const char* line, int times) {
    std::string text;
    while (times-- > 0) text += line;
    return text;
}

// The cases hold bare char pointers, so this text has to live as long as the tests do. It expects
// 25 failed pictures, each with its own line, before the failed read that ends the loop.
const std::string kEveryPictureFails = Repeated(kDecodeFailLine, 25) + kReadFailLine;

// Times before the start or past the end still give a picture; only those that cannot be expressed
// in microseconds are refused, silently. INT64_MAX / 1000000 + 1 is 9223372036855 s, the first
// whole second whose product with 1000000 exceeds INT64_MAX; the negative row is its mirror.
INSTANTIATE_TEST_SUITE_P(Files, Thumbnails,
                         testing::Values(ThumbnailCase{"tagged.mkv", 0, 1, ""}, ThumbnailCase{"tagged.mkv", 3, 1, ""},
                                         ThumbnailCase{"tagged.mkv", -5, 1, ""},
                                         ThumbnailCase{"tagged.mkv", 100, 1, ""}, ThumbnailCase{"clip.ts", 0, 1, ""},
                                         ThumbnailCase{"clip.ts", 2, 1, ""}, ThumbnailCase{"threetracks.mkv", 4, 1, ""},
                                         // The decoder holds both pictures until the end of the file.
                                         ThumbnailCase{"twoframes.mp4", 0, 1, kReadFailLine},
                                         ThumbnailCase{"undecodable.mkv", 0, 0, kEveryPictureFails.c_str()},
                                         ThumbnailCase{"audio.m4a", 0, 0, ""},
                                         ThumbnailCase{"tagged.mkv", INT64_MAX, 0, ""},
                                         ThumbnailCase{"tagged.mkv", INT64_MIN, 0, ""},
                                         ThumbnailCase{"tagged.mkv", INT64_MAX / 1000000 + 1, 0, ""},
                                         ThumbnailCase{"tagged.mkv", INT64_MIN / 1000000 - 1, 0, ""}),
                         PrintedName());

// Covers kept beside videos: one picture, drawn at whatever time is asked, and
// the same as the lossless original (still.png) within the format's loss.
struct StillCase {
    const char* file;
    int64_t seconds;
    double meanDifference;  // at most, per channel, from the original
};

void PrintTo(const StillCase& c, std::ostream* out) { *out << c.file << " at " << c.seconds << " s"; }

class StillPictures : public testing::TestWithParam<StillCase> {};

// Uses EXPECT because ASSERT needs a function that returns void. Both draws come from one
// extractor, so the second shows that the first left the picture available.
Canvas StillDrawn(const char* file, int64_t seconds) {
    ExtractorPtr extractor = OpenFixture(file);
    Canvas canvas(320 * 240 * 4);
    EXPECT_EQ(GetThumbnail(extractor.get(), canvas.data(), seconds, 320, 240), 1) << file << " at " << seconds;
    // Asked again, as a representative pick asks several times.
    Canvas again(canvas.size());
    EXPECT_EQ(GetThumbnail(extractor.get(), again.data(), seconds, 320, 240), 1) << file << " again";
    EXPECT_EQ(again, canvas);
    return canvas;
}

TEST_P(StillPictures, AreDrawnAtAnyTimeAsTheOriginal) {
    const StillCase& c = GetParam();
    const Canvas original = StillDrawn("still.png", 0);
    const Canvas drawn = StillDrawn(c.file, c.seconds);
    double difference = 0;
    for (size_t i = 0; i < drawn.size(); ++i) difference += std::abs(int{drawn[i]} - int{original[i]});
    // The mean is taken over every byte, alpha and any bands included: 320 * 240 * 4 = 307200
    // bytes, so a limit of 3 allows a total difference of 921600. A limit of 0 demands identical
    // bytes.
    EXPECT_LE(difference / drawn.size(), c.meanDifference);
}

INSTANTIATE_TEST_SUITE_P(Covers, StillPictures,
                         testing::Values(StillCase{"still.jpg", 0, 3}, StillCase{"still.jpg", 7, 3},
                                         StillCase{"still.jpg", 86400, 3}, StillCase{"still.png", 7, 0},
                                         StillCase{"still.webp", 0, 3}, StillCase{"still.webp", 86400, 3}),
                         PrintedName());

// Broadcast recordings: MPEG-TS with two audio tracks (or eight), where a seek
// lands between key frames. Every time up to the last key frame is drawn, each
// within the budget.
struct BroadcastCase {
    const char* file;
    int64_t lastSeconds, step;
};

void PrintTo(const BroadcastCase& c, std::ostream* out) { *out << c.file; }

class Broadcast : public testing::TestWithParam<BroadcastCase> {};

TEST_P(Broadcast, IsDrawnAtEveryTimeWithinTheBudget) {
    const BroadcastCase& c = GetParam();
    ExtractorPtr extractor = OpenFixture(c.file);
    Canvas canvas(80 * 60 * 4);
    // Created after the file is open, and reset before each draw, so that the limit of 100 packets
    // applies to one thumbnail alone. One extractor serves all the times, and each draw starts
    // from wherever the previous one stopped reading.
    PacketCounter packets;
    for (int64_t seconds = 0; seconds <= c.lastSeconds; seconds += c.step) {
        packets.Reset();
        EXPECT_EQ(StdoutOf([&] {
                      EXPECT_EQ(GetThumbnail(extractor.get(), canvas.data(), seconds, 80, 60), 1) << seconds << " s";
                  }),
                  "");
        EXPECT_LE(packets.Read(), 100) << seconds << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(MpegTs, Broadcast,
                         testing::Values(BroadcastCase{"broadcast-mpeg2-2s.ts", 24, 2},
                                         BroadcastCase{"broadcast-mpeg2-4s.ts", 24, 2},
                                         BroadcastCase{"broadcast-libx264-2s.ts", 24, 2},
                                         BroadcastCase{"broadcast-libx264-4s.ts", 24, 2},
                                         // Its last key frame is at 9.5 s.
                                         BroadcastCase{"eighttracks.ts", 9, 1},
                                         // Audio from 8 s to 14 s: streams that were not there when it opened.
                                         BroadcastCase{"lateaudio.ts", 20, 1}),
                         [](const testing::TestParamInfo<BroadcastCase>& info) {
                             // GoogleTest allows no dots or dashes in a test name:
                             // "broadcast-mpeg2-2s.ts" becomes broadcast_mpeg2_2s. Files in this
                             // table must differ before their first dot, since duplicate names are
                             // rejected.
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(Thumbnail, TwoCallsInARowThenClose) {
    ExtractorPtr extractor = OpenFixture("tagged.mkv");
    Canvas first(80 * 60 * 4), second(80 * 60 * 4);
    ASSERT_EQ(GetThumbnail(extractor.get(), first.data(), 1, 80, 60), 1);
    ASSERT_EQ(GetThumbnail(extractor.get(), second.data(), 4, 80, 60), 1);
    EXPECT_NE(first, second);  // the test pattern moves
    CloseMetadataExtractor(extractor.get());
    Canvas canvas = Prefilled(80 * 60 * 4);
    // After a close the object still exists and must answer with 0, no output and an untouched
    // buffer. ExtractorPtr deletes it later, so closing first and deleting afterwards is covered
    // too.
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(GetThumbnail(extractor.get(), canvas.data(), 0, 80, 60), 0); }), "");
    EXPECT_EQ(canvas, Prefilled(80 * 60 * 4));
}

TEST(Thumbnail, NullBufferIsRefused) {
    ExtractorPtr extractor = OpenFixture("tagged.mkv");
    EXPECT_EQ(GetThumbnail(extractor.get(), nullptr, 0, 80, 60), 0);
}

// With frame threading the first picture waits for one packet per thread, and
// the audio packets between pictures use up the packet budget.
TEST(Thumbnail, ComesOutEarlyOnManyCoreMachines) {
    const std::string avutilFile = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
    // RTLD_NOLOAD finds only a library that is already in the process. That makes it the very copy
    // whose processor count the decoder will use, and a null handle means that none of this major
    // version is loaded.
    void* avutil = dlopen(avutilFile.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(avutil, nullptr);
    auto forceCpuCount = reinterpret_cast<void (*)(int)>(dlsym(avutil, "av_cpu_force_count"));
    // 4.x cannot be told how many cores to assume.
    if (forceCpuCount == nullptr && LIBAVUTIL_VERSION_MAJOR < 57) GTEST_SKIP() << "no av_cpu_force_count";
    ASSERT_NE(forceCpuCount, nullptr);
    // The count must be forced before the file is opened, and 0 ends the forcing right afterwards
    // so that other tests see the machine's real count.
    forceCpuCount(16);
    ExtractorPtr extractor = OpenFixture("threetracks.mkv");
    forceCpuCount(0);
    Canvas canvas(80 * 60 * 4);
    EXPECT_EQ(GetThumbnail(extractor.get(), canvas.data(), 0, 80, 60), 1);
    EXPECT_EQ(GetThumbnail(extractor.get(), canvas.data(), 5, 80, 60), 1);
    // Gives back the reference that dlopen took; RTLD_NOLOAD adds one as well.
    dlclose(avutil);
}

}  // namespace
