// Colours of thumbnails: patches of known sRGB colour encoded the ways real
// files are, measured in the thumbnail; the kernel's curves on chosen signals;
// interlaced pictures against the same moments made progressive.
// Layer: thumbnails through the exports; DescribePictureColour, ConvertToBgra
// and PeakLuminance called directly.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

#include "extractor/frame_colour.h"
#include "test_support.h"

namespace {

using Rgb = std::array<double, 3>;

// The colours make-fixtures.sh paints: three across, two down.
const Rgb kPatches[6] = {{200, 50, 40}, {60, 192, 80}, {40, 70, 190}, {225, 170, 140}, {230, 200, 50}, {120, 120, 120}};

// Undoes the sRGB curve: a code of 0 to 255 becomes linear light of 0 to 1, by a straight line
// near black and a 2.4 power above it. Code 120 gives about 0.188. The code is a double because
// measured colours are means with fractions.
double SrgbToLight(double code) {
    const double v = code / 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// CIE L*a*b* of an sRGB colour, where equal distances look roughly equally large. The matrix turns
// linear light into XYZ, and dividing by the D65 white's X and Z (its Y is 1) makes the three
// values equal for a grey, so a and b come out near 0. Grey 120 has y = 0.188 and so L of about
// 50.
Rgb Lab(const Rgb& srgb) {
    const double r = SrgbToLight(srgb[0]), g = SrgbToLight(srgb[1]), b = SrgbToLight(srgb[2]);
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    // The cube root has an endless slope at 0, so a line takes over below 216/24389. Both give
    // 6/29 at the joint, and f(0) = 16/116 makes L exactly 0 for black.
    const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : t * 24389 / 27 / 116 + 16.0 / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// The plain distance in L*a*b* (the CIE 1976 difference), lightness and colour weighing the same.
double DeltaE(const Rgb& a, const Rgb& b) {
    const Rgb p = Lab(a), q = Lab(b);
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

// The distance from the grey axis: near 0 for any grey, larger the stronger the colour.
double Chroma(const Rgb& srgb) {
    const Rgb lab = Lab(srgb);
    return std::hypot(lab[1], lab[2]);
}

// A drawn picture with its rows packed tightly, width * 4 bytes each, so a pixel's offset is (y *
// width + x) * 4.
struct Thumbnail {
    int width = 0, height = 0;
    std::vector<uint8_t> bgra;

    // The mean colour of the 5 × 5 pixels around (x, y), as R, G, B.
    Rgb MeanAround(int x, int y) const {
        // Nothing is clipped at the borders: x and y must lie at least 2 pixels inside the
        // picture.
        Rgb sum{};
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const uint8_t* pixel = &bgra[(size_t(y + dy) * width + (x + dx)) * 4];
                // Pixels are stored B, G, R, A, so 2 - c turns channel 0 into byte 2, the red one.
                for (int c = 0; c < 3; ++c) sum[c] += pixel[2 - c];
            }
        for (double& channel : sum) channel /= 25;
        return sum;
    }

    // Mean |Y(y) - (Y(y-1) + Y(y+1)) / 2| of luma: what a comb adds to a picture.
    double LineToLineEnergy() const {
        const auto luma = [&](int x, int y) {
            const uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
            return 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
        };
        double sum = 0;
        // The first and last rows have only one neighbour and are left out, hence the division by
        // height - 2, which needs at least 3 rows. Rows alternating between 100 and 110 score 10,
        // while an even ramp from top to bottom scores 0, so smooth shading does not count as a
        // comb.
        for (int y = 1; y + 1 < height; ++y)
            for (int x = 0; x < width; ++x) sum += std::fabs(luma(x, y) - (luma(x, y - 1) + luma(x, y + 1)) / 2);
        return sum / (double(width) * (height - 2));
    }
};

Thumbnail DrawFixture(const std::string& file, int width, int height) {
    Thumbnail thumbnail{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    ExtractorPtr extractor = OpenFixture(file);
    // An EXPECT, since the ASSERT macros return without a value and cannot be used in a function
    // that returns one. A failed draw is reported with its file name and the caller goes on to
    // measure the buffer.
    EXPECT_EQ(GetThumbnail(extractor.get(), thumbnail.bgra.data(), 0, width, height), 1) << file;
    return thumbnail;
}

// What a fixture may lose: largestDeltaE bounds each patch's distance from the painted colour, and
// leastChromaKept is the smallest allowed ratio of drawn to painted chroma, which catches
// washed-out pictures.
struct PatchCase {
    const char* file;
    double largestDeltaE;
    double leastChromaKept;
};

void PrintTo(const PatchCase& c, std::ostream* out) { *out << c.file; }

class Patches : public testing::TestWithParam<PatchCase> {};

// Every fixture is 16:9 and fills the 384 × 216 box.
TEST_P(Patches, MatchTheColoursTheyWereMadeFrom) {
    const PatchCase& c = GetParam();
    const Thumbnail thumbnail = DrawFixture(c.file, 384, 216);
    for (int patch = 0; patch < 6; ++patch) {
        // The centre of each patch: x at 1/6, 3/6 and 5/6 of the width, y at 1/4 and 3/4 of the
        // height. Patch 3 in a 384 × 216 picture is measured at (64, 162). Patches are 128 × 108
        // there, so the 5 × 5 window stays far from edges blurred by scaling and chroma
        // subsampling.
        const int x = (patch % 3 * 2 + 1) * thumbnail.width / 6, y = (patch / 3 * 2 + 1) * thumbnail.height / 4;
        const Rgb drawn = thumbnail.MeanAround(x, y);
        const Rgb& made = kPatches[patch];
        EXPECT_LE(DeltaE(drawn, made), c.largestDeltaE)
            << "patch " << patch << " drawn as " << drawn[0] << "," << drawn[1] << "," << drawn[2];
        // The grey patch has almost no chroma, and a ratio to it would mean nothing.
        if (Chroma(made) > 10) EXPECT_GE(Chroma(drawn) / Chroma(made), c.leastChromaKept) << "patch " << patch;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Patches,
                         testing::Values(PatchCase{"colour-sd601.mkv", 3, 0.9}, PatchCase{"colour-hd709.mkv", 3, 0.9},
                                         PatchCase{"colour-hd709-untagged.mkv", 3, 0.9},
                                         PatchCase{"colour-hd709-full.mkv", 3, 0.9},
                                         PatchCase{"colour-hd709-full-10bit.mkv", 3, 0.9},
                                         PatchCase{"colour-hd709-10bit.mkv", 3, 0.9},
                                         PatchCase{"colour-bt2020.mkv", 4, 0.9}, PatchCase{"colour-pq.mkv", 15, 0.7},
                                         PatchCase{"colour-hlg.mkv", 15, 0.7}),
                         PrintedName());

TEST(Interlaced, PicturesShowNoCombs) {
    // The fixtures are compared at 720 × 576. Shrinking the height would average neighbouring
    // lines and hide the very combs being looked for.
    const double interlaced = DrawFixture("colour-interlaced.mkv", 720, 576).LineToLineEnergy();
    const double progressive = DrawFixture("colour-progressive.mkv", 720, 576).LineToLineEnergy();
    EXPECT_GT(progressive, 0.3);  // the measure sees the picture's own detail
    // A ratio, because the picture's own detail also differs from line to line. The lower bound
    // above keeps two blank pictures from passing as 0 against 0.
    EXPECT_LE(interlaced, 1.3 * progressive);
}

// ---- The kernel on chosen signals

constexpr double kPqM1 = 2610.0 / 16384, kPqM2 = 2523.0 / 4096 * 128;
// The constants of SMPTE ST 2084. C1 equals C3 - C2 + 1, so the fraction in PqCode is exactly 1 at
// 10000 cd/m².
constexpr double kPqC1 = 3424.0 / 4096, kPqC2 = 2413.0 / 4096 * 32, kPqC3 = 2392.0 / 4096 * 32;

// The PQ code for an absolute luminance in cd/m², spread over the full 16 bits: 10000 gives 65535,
// and 203 lands at about 58 % of that.
uint16_t PqCode(double nits) {
    const double power = std::pow(nits / 10000, kPqM1);
    return uint16_t(std::lround(std::pow((kPqC1 + kPqC2 * power) / (1 + kPqC3 * power), kPqM2) * 65535));
}

// Takes the HLG signal itself, from 0 to 1, not a luminance: 0.75 becomes 49151.
uint16_t HlgCode(double signal) { return uint16_t(std::lround(signal * 65535)); }

// Describes an HD picture in 10-bit BT.2020 that differs only in transfer, primaries and peak. The
// frame has no pixel buffers, just the fields that describe it. A peak of 0 means that none is
// known.
PictureColour ColourOf(AVColorTransferCharacteristic transfer, AVColorPrimaries primaries, double peak = 0) {
    AVFrame frame{};
    frame.width = 1920;
    frame.height = 1080;
    frame.format = AV_PIX_FMT_YUV420P10LE;
    frame.color_trc = transfer;
    frame.color_primaries = primaries;
    frame.colorspace = AVCOL_SPC_BT2020_NCL;
    return DescribePictureColour(&frame, peak);
}

// One pixel through the kernel: R, G, B codes in 16 bits, out as R, G, B.
std::array<int, 3> Convert(const PictureColour& colour, uint16_t r, uint16_t g, uint16_t b) {
    // Planes come in the order G, B, R. Three neighbouring 16-bit samples serve as three planes of
    // one sample each, starting 2 bytes apart.
    const uint16_t planes[3] = {g, b, r};
    const auto* bytes = reinterpret_cast<const uint8_t*>(planes);
    uint8_t out[4];
    ConvertToBgra(colour, WidePicture{{bytes, bytes + 2, bytes + 4}, 2}, out, sizeof out, 1, 1);
    EXPECT_EQ(out[3], 0xFF);
    return {out[2], out[1], out[0]};
}

// Equal codes in must come out as equal channels, so that no step tints a grey; one channel then
// stands for all three.
int Grey(const PictureColour& colour, uint16_t code) {
    const std::array<int, 3> out = Convert(colour, code, code, code);
    EXPECT_TRUE(out[0] == out[1] && out[1] == out[2]) << out[0] << "," << out[1] << "," << out[2];
    return out[1];
}

// The way back from SrgbToLight, rounded to a whole code. Light must lie within 0 to 1, as nothing
// is clamped.
int SrgbCodeOf(double light) {
    return int(std::lround(255 * (light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055)));
}

TEST(ToneMapping, KeepsMidTonesAndPutsThePeakOnWhite) {
    for (double peak : {1000.0, 4000.0}) {
        SCOPED_TRACE(peak);
        const PictureColour colour = ColourOf(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, peak);
        // With SDR white at 203 cd/m², 10 cd/m² is 0.049 of white, code 63, and 20 cd/m² is code
        // 88. Matching these plain sRGB codes shows that the curve leaves darker tones alone and
        // compresses only further up.
        EXPECT_NEAR(Grey(colour, PqCode(10)), SrgbCodeOf(10 / 203.0), 1);
        EXPECT_NEAR(Grey(colour, PqCode(20)), SrgbCodeOf(20 / 203.0), 1);
        EXPECT_EQ(Grey(colour, PqCode(peak)), 255);
        // Light beyond the stated peak has to stay at white instead of wrapping round.
        EXPECT_EQ(Grey(colour, PqCode(10000)), 255);
        // Reference white must stay clearly below 255, or highlights up to the peak would have no
        // codes left.
        EXPECT_LT(Grey(colour, PqCode(203)), 250);
    }
    // A brighter source leaves less room for its SDR white.
    const int white1000 = Grey(ColourOf(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, 1000), PqCode(203));
    const int white4000 = Grey(ColourOf(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, 4000), PqCode(203));
    EXPECT_LT(white4000, white1000);
    // Unknown peak: 1000 cd/m².
    EXPECT_EQ(Grey(ColourOf(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020), PqCode(203)), white1000);
}

// HLG's 75 % signal is 203 cd/m² on a 1000 cd/m² display (BT.2408), the same
// light as PQ's 203 cd/m², and goes through the same curve.
TEST(ToneMapping, HlgMeetsPqAtReferenceWhite) {
    const PictureColour hlg = ColourOf(AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020);
    const PictureColour pq = ColourOf(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, 1000);
    EXPECT_NEAR(Grey(hlg, HlgCode(0.75)), Grey(pq, PqCode(203)), 1);
    EXPECT_EQ(Grey(hlg, HlgCode(1)), 255);
    EXPECT_EQ(Grey(hlg, 0), 0);
}

// BT.2020's primaries lie outside BT.709: each comes out as the most saturated
// BT.709 colour of its hue and luminance, no channel clipped to white or wrapped.
TEST(GamutMapping, KeepsLuminanceAndTheLeadingChannel) {
    const PictureColour colour = ColourOf(AVCOL_TRC_BT2020_10, AVCOL_PRI_BT2020);
    // The share of each primary in luminance. A lone BT.2020 primary at full signal therefore has
    // its own weight as luminance, 0.678 for green, and the BT.709 result must add up to the same.
    const double weights2020[3] = {0.2627, 0.6780, 0.0593};
    const double weights709[3] = {0.2126, 0.7152, 0.0722};
    for (int primary = 0; primary < 3; ++primary) {
        SCOPED_TRACE(primary);
        uint16_t in[3] = {0, 0, 0};
        in[primary] = 65535;
        const std::array<int, 3> out = Convert(colour, in[0], in[1], in[2]);
        double luminance = 0;
        // Output codes are turned back into light with a pure 2.4 power, unlike SrgbToLight with
        // its straight part near black.
        for (int c = 0; c < 3; ++c) luminance += weights709[c] * std::pow(out[c] / 255.0, 2.4);
        EXPECT_NEAR(luminance, weights2020[primary], 0.01);
        // The primary that was fed in must still lead, so the hue has not flipped to another
        // channel.
        for (int c = 0; c < 3; ++c)
            if (c != primary) EXPECT_LT(out[c], out[primary]);
        // As saturated as BT.709 allows: on the gamut's edge, a channel at black or one at white.
        EXPECT_TRUE(*std::min_element(out.begin(), out.end()) <= 2 || out[primary] == 255);
    }
    // Inside the gamut nothing moves: BT.2020's white and grey are BT.709's.
    EXPECT_EQ(Grey(colour, 65535), 255);
    // 32768 of 65535 is half the signal, 127.5 of 255: an SDR grey keeps its code, with 1 allowed
    // for rounding.
    EXPECT_NEAR(Grey(colour, 32768), 128, 1);
}

// ---- What the frame says, and what players assume when it says nothing

struct DescriptionCase {
    const char* what;
    int width, height;
    AVPixelFormat format;
    AVColorSpace matrix;
    AVColorRange range;
    AVColorPrimaries primaries;
    AVColorTransferCharacteristic transfer;
    int expectedMatrix;
    bool expectedFullRange;
    bool expectedKernel;
    bool expectedBt2020Primaries;
};

void PrintTo(const DescriptionCase& c, std::ostream* out) { *out << c.what; }

class Description : public testing::TestWithParam<DescriptionCase> {};

TEST_P(Description, FollowsTheFrameOrThePlayersRule) {
    const DescriptionCase& c = GetParam();
    AVFrame frame{};
    frame.width = c.width;
    frame.height = c.height;
    frame.format = c.format;
    frame.colorspace = c.matrix;
    frame.color_range = c.range;
    frame.color_primaries = c.primaries;
    frame.color_trc = c.transfer;
    const PictureColour colour = DescribePictureColour(&frame, 0);
    EXPECT_EQ(colour.swscaleColorspace, c.expectedMatrix);
    EXPECT_EQ(colour.fullRange, c.expectedFullRange);
    EXPECT_EQ(colour.NeedsKernel(), c.expectedKernel);
    EXPECT_EQ(colour.bt2020Primaries, c.expectedBt2020Primaries);
}

constexpr AVColorSpace kNoMatrix = AVCOL_SPC_UNSPECIFIED;
constexpr AVColorRange kNoRange = AVCOL_RANGE_UNSPECIFIED;
constexpr AVColorPrimaries kNoPrimaries = AVCOL_PRI_UNSPECIFIED;
constexpr AVColorTransferCharacteristic kNoTransfer = AVCOL_TRC_UNSPECIFIED;

INSTANTIATE_TEST_SUITE_P(
    Frames, Description,
    testing::Values(
        DescriptionCase{"untagged 1280x720", 1280, 720, AV_PIX_FMT_YUV420P, kNoMatrix, kNoRange, kNoPrimaries,
                        kNoTransfer, SWS_CS_ITU709, false, false, false},
        DescriptionCase{"untagged 1279x719", 1279, 719, AV_PIX_FMT_YUV420P, kNoMatrix, kNoRange, kNoPrimaries,
                        kNoTransfer, SWS_CS_ITU601, false, false, false},
        DescriptionCase{"untagged portrait 540x960", 540, 960, AV_PIX_FMT_YUV420P, kNoMatrix, kNoRange, kNoPrimaries,
                        kNoTransfer, SWS_CS_ITU709, false, false, false},
        DescriptionCase{"BT.601 tagged HD", 1920, 1080, AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG,
                        kNoPrimaries, kNoTransfer, SWS_CS_ITU601, false, false, false},
        DescriptionCase{"yuvj420p untagged", 640, 480, AV_PIX_FMT_YUVJ420P, kNoMatrix, kNoRange, kNoPrimaries,
                        kNoTransfer, SWS_CS_ITU601, true, false, false},
        DescriptionCase{"10-bit full range", 1920, 1080, AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG,
                        AVCOL_PRI_BT709, AVCOL_TRC_BT709, SWS_CS_ITU709, true, false, false},
        DescriptionCase{"grey untagged", 640, 480, AV_PIX_FMT_GRAY8, kNoMatrix, kNoRange, kNoPrimaries, kNoTransfer,
                        SWS_CS_ITU601, true, false, false},
        DescriptionCase{"grey limited", 640, 480, AV_PIX_FMT_GRAY8, kNoMatrix, AVCOL_RANGE_MPEG, kNoPrimaries,
                        kNoTransfer, SWS_CS_ITU601, false, false, false},
        DescriptionCase{"BT.2020 matrix only", 1920, 1080, AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT2020_NCL, kNoRange,
                        kNoPrimaries, kNoTransfer, SWS_CS_BT2020, false, true, true},
        DescriptionCase{"BT.2020 matrix, BT.709 primaries", 1920, 1080, AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT2020_NCL,
                        kNoRange, AVCOL_PRI_BT709, kNoTransfer, SWS_CS_BT2020, false, false, false},
        DescriptionCase{"PQ untagged otherwise", 1920, 1080, AV_PIX_FMT_YUV420P10LE, kNoMatrix, kNoRange, kNoPrimaries,
                        AVCOL_TRC_SMPTE2084, SWS_CS_ITU709, false, true, true},
        DescriptionCase{"HLG", 3840, 2160, AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG,
                        AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, SWS_CS_BT2020, false, true, true},
        // PQ and HLG are BT.2020's transfers: untagged primaries are BT.2020's too, tagged ones are kept.
        DescriptionCase{"HLG, BT.709 matrix, primaries untagged", 1920, 1080, AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT709,
                        AVCOL_RANGE_MPEG, kNoPrimaries, AVCOL_TRC_ARIB_STD_B67, SWS_CS_ITU709, false, true, true},
        DescriptionCase{"PQ, BT.709 primaries", 1920, 1080, AV_PIX_FMT_YUV420P10LE, kNoMatrix, kNoRange,
                        AVCOL_PRI_BT709, AVCOL_TRC_SMPTE2084, SWS_CS_ITU709, false, true, false}),
    PrintedName());

// A damaged stream can leave numbers in the colour fields that no enumerator
// names (the fuzzer found 67 in colorspace): they are read as untagged, and
// never loaded as the enumeration (which the sanitizers report).
TEST(Description, NumbersNoEnumeratorNamesAreUntagged) {
    AVFrame frame{};
    frame.width = 1280;
    frame.height = 720;
    frame.format = AV_PIX_FMT_YUV420P;
    const int stored[] = {67, 99, 77, 9};
    // Copied as bytes, because converting 67 to the enumeration would itself be undefined
    // behaviour. The result must equal that of the untagged 1280 × 720 case.
    std::memcpy(&frame.colorspace, &stored[0], sizeof(int));
    std::memcpy(&frame.color_primaries, &stored[1], sizeof(int));
    std::memcpy(&frame.color_trc, &stored[2], sizeof(int));
    std::memcpy(&frame.color_range, &stored[3], sizeof(int));
    const PictureColour colour = DescribePictureColour(&frame, 0);
    EXPECT_EQ(colour.swscaleColorspace, SWS_CS_ITU709);
    EXPECT_FALSE(colour.fullRange);
    EXPECT_FALSE(colour.NeedsKernel());
}

TEST(PeakLuminance, ContentLightFirstThenTheMasteringDisplay) {
    AVContentLightMetadata light{};
    AVMasteringDisplayMetadata mastering{};
    mastering.has_luminance = 1;
    // 40000000 / 10000 is 4000 cd/m²; mastering luminance is a fraction, while MaxCLL is a whole
    // number of cd/m².
    mastering.max_luminance = AVRational{40000000, 10000};
    const auto peak = [](const void* l, size_t lSize, const void* m, size_t mSize) {
        return PeakLuminance(static_cast<const uint8_t*>(l), lSize, static_cast<const uint8_t*>(m), mSize);
    };
    EXPECT_EQ(peak(&light, sizeof light, &mastering, sizeof mastering), 4000);  // MaxCLL 0: not known
    light.MaxCLL = 1200;
    EXPECT_EQ(peak(&light, sizeof light, &mastering, sizeof mastering), 1200);
    EXPECT_EQ(peak(nullptr, 0, &mastering, sizeof mastering), 4000);
    // One byte short makes each structure unusable, so neither source counts and the peak is
    // unknown, 0.
    EXPECT_EQ(peak(&light, sizeof light - 1, &mastering, sizeof mastering - 1), 0);  // short side data
    mastering.has_luminance = 0;
    EXPECT_EQ(peak(nullptr, 0, &mastering, sizeof mastering), 0);
    mastering.has_luminance = 1;
    // A zero denominator must give an unknown peak, not an infinite one.
    mastering.max_luminance = AVRational{1000, 0};
    EXPECT_EQ(peak(nullptr, 0, &mastering, sizeof mastering), 0);
}

// Both HDR10 fixtures hold the same signal; one says in its HEVC stream that
// it was mastered for 4000 cd/m², which the decoder hands over with the frame.
TEST(PeakLuminance, ComesWithTheDecodedFrame) {
    const Thumbnail mastered1000 = DrawFixture("colour-pq.mkv", 384, 216);
    const Thumbnail mastered4000 = DrawFixture("colour-pq-4000.mkv", 384, 216);
    // (64, 162) is the centre of the fourth patch, the skin tone, in the 384 × 216 picture.
    const Rgb skin1000 = mastered1000.MeanAround(64, 162), skin4000 = mastered4000.MeanAround(64, 162);
    // The higher peak leaves less room below white, so the same signal must come out darker, by
    // more than 3 units of L. Equal pictures would mean that the frame's peak had not reached the
    // tone mapping.
    EXPECT_LT(Lab(skin4000)[0], Lab(skin1000)[0] - 3);
}

}  // namespace
