// Thumbnails as a player shows them: turned by the display matrix, widened by
// the sample aspect ratio, from the start of files that refuse seeks, covers.
// Layer: the MetadataExtractor class without a handle, and the exports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "extractor/series_extractor.h"
#include "test_support.h"

namespace {

constexpr uint8_t kUnwritten = 0xAB;

struct Canvas {
    int width;
    int height;
    std::vector<uint8_t> bytes;

    Canvas(int w, int h) : width(w), height(h), bytes(size_t(w) * size_t(h) * 4, kUnwritten) {}
    const uint8_t* At(int x, int y) const { return &bytes[(size_t(y) * width + x) * 4]; }
    bool Untouched() const {
        for (uint8_t byte : bytes)
            if (byte != kUnwritten) return false;
        return true;
    }
};

// The rectangle of picture pixels; everything outside it must be zero bytes.
struct Bounds {
    int x, y, width, height;
    bool operator==(const Bounds& other) const {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

std::ostream& operator<<(std::ostream& out, const Bounds& b) {
    return out << b.width << "x" << b.height << " at " << b.x << "," << b.y;
}

Bounds PictureBounds(const Canvas& canvas) {
    int left = canvas.width, top = canvas.height, right = -1, bottom = -1;
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x) {
            const uint8_t* p = canvas.At(x, y);
            if ((p[0] | p[1] | p[2] | p[3]) == 0) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (right < 0) return {0, 0, 0, 0};
    // Inside the rectangle nothing may be a band pixel.
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            if (canvas.At(x, y)[3] != 255) return {-1, -1, -1, -1};
    return {left, top, right - left + 1, bottom - top + 1};
}

enum class Colour { kRed, kBlue, kGrey, kOther };

std::ostream& operator<<(std::ostream& out, Colour c) {
    static const char* const names[] = {"red", "blue", "grey", "other"};
    return out << names[static_cast<int>(c)];
}

Colour ColourAt(const Canvas& canvas, int x, int y) {
    const uint8_t* p = canvas.At(x, y);  // B, G, R, A
    const int b = p[0], g = p[1], r = p[2];
    if (r > 200 && g < 60 && b < 60) return Colour::kRed;
    if (b > 200 && r < 60 && g < 60) return Colour::kBlue;
    if (std::abs(r - 128) < 24 && std::abs(g - 128) < 24 && std::abs(b - 128) < 24) return Colour::kGrey;
    return Colour::kOther;
}

// The colours just inside the picture's four corners: top-left, top-right,
// bottom-left, bottom-right.
std::vector<Colour> CornerColours(const Canvas& canvas, const Bounds& b) {
    const int inset = 4, left = b.x + inset, right = b.x + b.width - 1 - inset;
    const int top = b.y + inset, bottom = b.y + b.height - 1 - inset;
    return {ColourAt(canvas, left, top), ColourAt(canvas, right, top), ColourAt(canvas, left, bottom),
            ColourAt(canvas, right, bottom)};
}

bool Thumbnail(const std::string& name, int64_t seconds, Canvas* canvas) {
    SeriesExtractor extractor;
    if (!extractor.Open(Fixture(name).c_str())) return false;
    return extractor.GetThumbnail(canvas->bytes.data(), seconds, canvas->width, canvas->height);
}

TEST(ClockwiseQuarterTurns, UndoesTheCounterClockwiseMatrixAngleToTheNearestQuarter) {
    struct Case {
        double degrees;
        int turns;
    };
    const Case cases[] = {{0, 0},     {90, 3}, {-90, 1}, {180, 2},  {-180, 2}, {89.6, 3},
                          {-90.4, 1}, {44, 0}, {46, 3},  {-134, 1}, {NAN, 0},  {INFINITY, 0}};
    for (const Case& c : cases) EXPECT_EQ(ClockwiseQuarterTurns(c.degrees), c.turns) << c.degrees << "°";
}

// Red square top-left and blue top-right as stored; where a player shows them.
struct TurnedCase {
    const char* file;
    Bounds fitted;
    std::vector<Colour> corners;
};

void PrintTo(const TurnedCase& c, std::ostream* out) { *out << c.file; }

class TurnedPicture : public testing::TestWithParam<TurnedCase> {};

TEST_P(TurnedPicture, StandsAsAPlayerShowsIt) {
    const TurnedCase& c = GetParam();
    Canvas canvas(160, 120);
    ASSERT_TRUE(Thumbnail(c.file, 0, &canvas));
    const Bounds bounds = PictureBounds(canvas);
    ASSERT_EQ(bounds, c.fitted);
    EXPECT_EQ(CornerColours(canvas, bounds), c.corners);
}

constexpr Colour R = Colour::kRed, B = Colour::kBlue, G = Colour::kGrey;
// 320x180 turned sideways is 180x320: 67x120 in the box.
INSTANTIATE_TEST_SUITE_P(DisplayMatrix, TurnedPicture,
                         testing::Values(TurnedCase{"upright.mp4", {0, 15, 160, 90}, {R, B, G, G}},
                                         TurnedCase{"rotate90.mp4", {46, 0, 67, 120}, {B, G, R, G}},
                                         TurnedCase{"rotate180.mp4", {0, 15, 160, 90}, {G, G, B, R}},
                                         TurnedCase{"rotate270.mp4", {46, 0, 67, 120}, {G, R, G, B}}),
                         PrintedName());

class AnamorphicPicture : public testing::TestWithParam<const char*> {};

// 720x576 at 16:11 is shown about 1047x576: 160x88 in the box, not the 150x120
// of the stored size; the red square drawn square as shown stays square.
TEST_P(AnamorphicPicture, IsFittedAtItsDisplaySize) {
    Canvas canvas(160, 120);
    ASSERT_TRUE(Thumbnail(GetParam(), 0, &canvas));
    const Bounds bounds = PictureBounds(canvas);
    ASSERT_EQ(bounds, (Bounds{0, 16, 160, 88}));
    int redWidth = 0, redHeight = 0;
    while (ColourAt(canvas, redWidth, bounds.y + 2) == Colour::kRed) ++redWidth;
    while (ColourAt(canvas, 2, bounds.y + redHeight) == Colour::kRed) ++redHeight;
    EXPECT_NEAR(redWidth, 39, 1);
    EXPECT_NEAR(redHeight, 39, 1);

    SeriesExtractor extractor;
    ASSERT_TRUE(extractor.Open(Fixture(GetParam()).c_str()));
    int32_t width = 0, height = 0;
    extractor.GetVideoSize(&width, &height);
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 576);
}

// The ratio in the H.264 stream itself, and only in the container.
INSTANTIATE_TEST_SUITE_P(SampleAspectRatio, AnamorphicPicture,
                         testing::Values("anamorphic.mp4", "anamorphic-container.mkv"), PrintedName());

// Calls in order on one extractor: a rewind must leave it fit for the next.
struct SeekCase {
    const char* file;
    std::vector<std::pair<int64_t, bool>> calls;
};

void PrintTo(const SeekCase& c, std::ostream* out) { *out << c.file; }

class FileWithoutIndex : public testing::TestWithParam<SeekCase> {};

TEST_P(FileWithoutIndex, AnswersTheStartAndNothingElseWhenTheSeekIsRefused) {
    const SeekCase& c = GetParam();
    SeriesExtractor extractor;
    ASSERT_TRUE(extractor.Open(Fixture(c.file).c_str()));
    for (const auto& [seconds, drawn] : c.calls) {
        Canvas canvas(160, 120);
        testing::internal::CaptureStdout();
        EXPECT_EQ(extractor.GetThumbnail(canvas.bytes.data(), seconds, 160, 120), drawn) << seconds << " s";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << seconds << " s";
        if (drawn)
            EXPECT_EQ(PictureBounds(canvas), (Bounds{0, 15, 160, 90})) << seconds << " s";
        else
            EXPECT_TRUE(canvas.Untouched()) << seconds << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Seek, FileWithoutIndex,
    testing::Values(SeekCase{"long.h264", {{5, false}, {0, true}, {-3, true}, {0, true}, {1, false}}},
                    SeekCase{"raw.h264", {{0, true}}},
                    // These seek by time in FFmpeg 5.1, later times included.
                    SeekCase{"elementary.m1v", {{5, true}, {0, true}}}, SeekCase{"nocues.mkv", {{5, true}, {0, true}}}),
    PrintedName());

// A host may delete the file once it is open: the start of a file without index
// is reached again by bytes in the open file, not by opening its name anew.
TEST(FileWithoutIndex, TheStartOfADeletedFileIsStillDrawn) {
    const std::string copy = testing::TempDir() + "/deleted_" + std::to_string(getpid()) + ".h264";
    {
        std::ifstream in(Fixture("long.h264"), std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    SeriesExtractor extractor;
    ASSERT_TRUE(extractor.Open(copy.c_str()));
    ASSERT_EQ(unlink(copy.c_str()), 0);
    for (int call = 0; call < 2; ++call) {
        Canvas canvas(160, 120);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(extractor.GetThumbnail(canvas.bytes.data(), 0, 160, 120)) << "call " << call;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(PictureBounds(canvas), (Bounds{0, 15, 160, 90}));
    }
}

// The same when the demuxer refuses the seek by time, for files whose start
// time is known (Matroska at 0 s, MPEG-TS at 1.4 s), with the byte rewind
// working, refused, or leaving nothing to read (as some Matroska files without
// index or start time do). The file's start is then read from a new demuxer.
int RefusedSeek(AVFormatContext*, int, int64_t, int64_t, int64_t, int) { return AVERROR(EPERM); }
int RefusedRewind(AVFormatContext*, int, int64_t, int) { return AVERROR(EPERM); }
int RewindToTheEnd(AVFormatContext* context, int, int64_t, int) {
    AVPacket* packet = ffmpeg.av_packet_alloc();
    while (ffmpeg.av_read_frame(context, packet) >= 0) ffmpeg.av_packet_unref(packet);
    ffmpeg.av_packet_free(&packet);
    return 0;
}

struct RefusedSeekCase {
    const char* name;
    SeekCase seeks;
    decltype(ffmpeg.av_seek_frame) rewind;  // null: FFmpeg's own
};

void PrintTo(const RefusedSeekCase& c, std::ostream* out) { *out << c.name; }

class RefusedSeekByTime : public testing::TestWithParam<RefusedSeekCase> {};

TEST_P(RefusedSeekByTime, AnswersTheStartAndNothingElse) {
    const RefusedSeekCase& c = GetParam();
    ExtractorPtr extractor = OpenFixture(c.seeks.file);
    int64_t length = 0;
    StdoutOf([&] { length = GetLengthMetadataExtractor(extractor.get()); });
    EntryStandIn<&MediaEntryPoints::avformat_seek_file> refusedSeek(&RefusedSeek);
    EntryStandIn<&MediaEntryPoints::av_seek_frame> rewind(c.rewind != nullptr ? c.rewind : ffmpeg.av_seek_frame);
    for (const auto& [seconds, drawn] : c.seeks.calls) {
        Canvas canvas(160, 120);
        EXPECT_EQ(
            StdoutOf([&] { EXPECT_EQ(GetThumbnail(extractor.get(), canvas.bytes.data(), seconds, 160, 120), drawn); }),
            "")
            << seconds << " s";
        if (drawn)
            EXPECT_EQ(PictureBounds(canvas), (Bounds{0, 15, 160, 90})) << seconds << " s";
        else
            EXPECT_TRUE(canvas.Untouched()) << seconds << " s";
    }
    // The answers stay those of the open file.
    StdoutOf([&] { EXPECT_EQ(GetLengthMetadataExtractor(extractor.get()), length); });
}

INSTANTIATE_TEST_SUITE_P(
    Seek, RefusedSeekByTime,
    testing::Values(RefusedSeekCase{"RewindMkv", {"nocues.mkv", {{0, true}, {1, false}, {-2, true}}}, nullptr},
                    RefusedSeekCase{"RewindTs", {"clip.ts", {{1, true}, {2, false}, {0, true}}}, nullptr},
                    RefusedSeekCase{"RewindRefusedMkv", {"nocues.mkv", {{0, true}, {3, false}}}, &RefusedRewind},
                    RefusedSeekCase{
                        "NothingAfterRewindMkv", {"nocues.mkv", {{0, true}, {5, false}, {0, true}}}, &RewindToTheEnd}),
    [](const testing::TestParamInfo<RefusedSeekCase>& info) { return info.param.name; });

// The start read from a new demuxer costs the packets the open one would have
// read: it too drops the audio before the first picture.
TEST(RefusedSeekByTime, TheNewDemuxerReadsTheVideoAlone) {
    EntryStandIn<&MediaEntryPoints::avformat_seek_file> refusedSeek(&RefusedSeek);
    int packetsRead[2] = {0, 0};
    for (const bool refuseRewind : {false, true}) {
        ExtractorPtr extractor = OpenFixture("audiofirst.mkv");
        EntryStandIn<&MediaEntryPoints::av_seek_frame> rewind(refuseRewind ? &RefusedRewind : ffmpeg.av_seek_frame);
        PacketCounter packets;
        Canvas canvas(160, 120);
        EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(GetThumbnail(extractor.get(), canvas.bytes.data(), 0, 160, 120), 1); }), "");
        packetsRead[refuseRewind] = packets.Read();
    }
    EXPECT_GT(packetsRead[0], 0);
    EXPECT_EQ(packetsRead[1], packetsRead[0]);
}

struct CoverCase {
    const char* file;
    int64_t seconds;
};

void PrintTo(const CoverCase& c, std::ostream* out) { *out << c.file << " at " << c.seconds << " s"; }

class Cover : public testing::TestWithParam<CoverCase> {};

// The cover comes again after every seek: red above blue, 120x120 in the box.
TEST_P(Cover, IsTheThumbnailOfMusicAtAnyTime) {
    Canvas canvas(160, 120);
    ASSERT_TRUE(Thumbnail(GetParam().file, GetParam().seconds, &canvas));
    ASSERT_EQ(PictureBounds(canvas), (Bounds{20, 0, 120, 120}));
    EXPECT_EQ(ColourAt(canvas, 80, 30), Colour::kRed);
    EXPECT_EQ(ColourAt(canvas, 80, 90), Colour::kBlue);
}

INSTANTIATE_TEST_SUITE_P(Music, Cover,
                         testing::Values(CoverCase{"cover.mp3", 0}, CoverCase{"cover.mp3", 10},
                                         CoverCase{"cover.m4a", 0}, CoverCase{"cover.m4a", 10},
                                         CoverCase{"cover.flac", 0}, CoverCase{"cover.flac", 10}),
                         PrintedName());

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

struct SquareCase {
    const char* file;
    int width;
    int height;
    uint64_t hash;
};

void PrintTo(const SquareCase& c, std::ostream* out) { *out << c.file << " in " << c.width << "x" << c.height; }

class SquarePixels : public testing::TestWithParam<SquareCase> {};

// Hashes of the canvases drawn before pictures were turned or widened. swscale's
// x86 output (MMXEXT, on every x86-64) differs from its plain C output, so the
// hashes hold on x86-64 only.
TEST_P(SquarePixels, DrawExactlyAsBefore) {
#if !defined(__x86_64__) && !defined(_M_X64)
    GTEST_SKIP() << "hashes taken with swscale's x86-64 code";
#endif
    const SquareCase& c = GetParam();
    Canvas canvas(c.width, c.height);
    ASSERT_TRUE(Thumbnail(c.file, 0, &canvas));
    EXPECT_EQ(Fnv1a(canvas.bytes), c.hash);
}

INSTANTIATE_TEST_SUITE_P(Unchanged, SquarePixels,
                         testing::Values(SquareCase{"tagged.mkv", 160, 120, 0xbfc107a740d5aa8full},
                                         SquareCase{"tagged.mkv", 120, 160, 0x3bf760b7c80d9609ull},
                                         SquareCase{"cif.mp4", 160, 120, 0x0b0f47e7244b1d16ull},
                                         SquareCase{"portrait.mp4", 160, 120, 0xc3d57affd247d9b2ull}),
                         PrintedName());

}  // namespace
