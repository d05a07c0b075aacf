#include "extractor/colour_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Everything a pixel goes through is integer arithmetic over tables. The tables
// are built once in double precision and rounded, so the x87 and SSE builds
// (32- and 64-bit Windows, Linux) land on the same integers.
namespace {

// Linear light in fixed point: SDR white is 1 << 20.
constexpr int kLinearBits = 20;
constexpr int64_t kLinearOne = int64_t{1} << kLinearBits;
// Matrix and luma weights: 1.0 is 1 << 14.
constexpr int kWeightBits = 14;
constexpr int64_t kWeightOne = int64_t{1} << kWeightBits;
// Curves of a 16-bit code: 4096 segments of 16 codes, read by interpolation.
constexpr int kCodeSegments = 4096;
constexpr int kCodesPerSegment = 16;
// PQ light: 10000 cd/m² is 1 << 30. Gains: 1.0 is 1 << 16.
constexpr int kPqLightBits = 30;
constexpr int kGainBits = 16;
// Display light of HLG relative to its 1000 cd/m² peak: a gain table of 4096
// segments over it.
constexpr int kHlgGainShift = kLinearBits - 12;
constexpr double kHlgDisplayPeak = 1000;
// Curves over linear light (Ys^(γ-1) of BT.2100's OOTF, the encoding curves,
// steep near black): 64 segments per octave, 21 octaves down from 1.
constexpr int kOctaves = kLinearBits + 1;
constexpr int kOctaveSegments = 64;
constexpr int kOotfBits = 24;
// Encoded 8-bit codes with 12 bits below the point.
constexpr int kCodeFractionBits = 12;
// Encoding light from 1/64 up is a table of codes in 16384 steps (under a
// tenth of a code apart); darker light, where the curves are steep, goes by octaves.
constexpr int kEncodeStepShift = kLinearBits - 14;
constexpr int kEncodeSteps = 1 << 14;
constexpr int64_t kEncodeTableFrom = kLinearOne >> 6;

using CodeCurve = int32_t[kCodeSegments + 1];
using OctaveCurve = int32_t[kOctaves][kOctaveSegments + 1];

template <typename Function>
void FillOctaves(OctaveCurve& curve, double scale, Function function) {
    for (int octave = 0; octave < kOctaves; ++octave)
        for (int segment = 0; segment <= kOctaveSegments; ++segment)
            curve[octave][segment] = static_cast<int32_t>(
                std::lround(function(std::ldexp(1 + double(segment) / kOctaveSegments, octave - kLinearBits)) * scale));
}

double CodeValue(int segment) { return double(segment) * kCodesPerSegment / 65535.0; }

// SMPTE ST 2084.
constexpr double kPqM1 = 2610.0 / 16384;
constexpr double kPqM2 = 2523.0 / 4096 * 128;
constexpr double kPqC1 = 3424.0 / 4096;
constexpr double kPqC2 = 2413.0 / 4096 * 32;
constexpr double kPqC3 = 2392.0 / 4096 * 32;

double PqToNits(double signal) {
    const double power = std::pow(std::max(signal, 0.0), 1 / kPqM2);
    return kPqMaxLuminance * std::pow(std::max(power - kPqC1, 0.0) / (kPqC2 - kPqC3 * power), 1 / kPqM1);
}

double NitsToPq(double nits) {
    const double power = std::pow(std::max(nits, 0.0) / kPqMaxLuminance, kPqM1);
    return std::pow((kPqC1 + kPqC2 * power) / (1 + kPqC3 * power), kPqM2);
}

// ARIB STD-B67 inverse OETF: scene light, 0 to 1.
double HlgToSceneLight(double signal) {
    constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.55991073;
    if (signal <= 0.5) return signal * signal / 3;
    return (std::exp((signal - c) / a) + b) / 12;
}

// SDR video light as players take it: BT.1886's display curve, black at 0.
double Bt1886ToLight(double signal) { return std::pow(std::max(signal, 0.0), 2.4); }
double LightToBt1886(double light) { return std::pow(light, 1 / 2.4); }
double LightToSrgb(double light) {
    return light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
}

// BT.2390's EETF in the PQ domain, black at 0: signals up to the source peak
// map onto signals up to SDR white, those below the knee unchanged.
class ToneCurve {
public:
    explicit ToneCurve(double peakNits)
        : peakSignal_(NitsToPq(peakNits)),
          maxLum_(std::min(NitsToPq(kSdrWhiteLuminance) / peakSignal_, 1.0)),
          knee_(1.5 * maxLum_ - 0.5) {}

    double operator()(double signal) const {
        const double e1 = std::min(signal / peakSignal_, 1.0);
        if (e1 < knee_) return signal;
        const double t = (e1 - knee_) / (1 - knee_);
        const double t2 = t * t, t3 = t2 * t;
        const double e2 =
            (2 * t3 - 3 * t2 + 1) * knee_ + (t3 - 2 * t2 + t) * (1 - knee_) + (-2 * t3 + 3 * t2) * maxLum_;
        return e2 * peakSignal_;
    }

private:
    double peakSignal_, maxLum_, knee_;
};

int32_t RoundToInt(double value) { return static_cast<int32_t>(std::lround(value)); }

// The linear BT.2020 to BT.709 matrix, from the primaries and D65.
struct Chromaticity {
    double x, y;
};

using Matrix3 = double[3][3];

double Determinant(const Matrix3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

void RgbToXyz(const Chromaticity (&primaries)[3], Matrix3& out) {
    constexpr Chromaticity white{0.3127, 0.3290};
    Matrix3 p;
    for (int i = 0; i < 3; ++i) {
        p[0][i] = primaries[i].x / primaries[i].y;
        p[1][i] = 1;
        p[2][i] = (1 - primaries[i].x - primaries[i].y) / primaries[i].y;
    }
    const double w[3] = {white.x / white.y, 1, (1 - white.x - white.y) / white.y};
    // Scale each primary so that the three sum to the white: solve p · s = w (Cramer).
    const double whole = Determinant(p);
    for (int column = 0; column < 3; ++column) {
        Matrix3 replaced;
        std::memcpy(replaced, p, sizeof p);
        for (int row = 0; row < 3; ++row) replaced[row][column] = w[row];
        const double scale = Determinant(replaced) / whole;
        for (int row = 0; row < 3; ++row) out[row][column] = p[row][column] * scale;
    }
}

void Invert(const Matrix3& m, Matrix3& out) {
    const double det = Determinant(m);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
}

// Light in kLinearBits to an 8-bit code.
struct Encoding {
    OctaveCurve dark;                 // codes in kCodeFractionBits
    uint8_t light[kEncodeSteps + 1];  // from kEncodeTableFrom up
};

template <typename Function>
void FillEncoding(Encoding& encoding, Function function) {
    FillOctaves(encoding.dark, 255 << kCodeFractionBits, function);
    for (int i = 0; i <= kEncodeSteps; ++i)
        encoding.light[i] = static_cast<uint8_t>(std::lround(function(double(i) / kEncodeSteps) * 255));
}

struct Tables {
    CodeCurve pqLight;            // PQ code -> cd/m² in kPqLightBits
    CodeCurve hlgSceneLight;      // HLG code -> scene light, kLinearBits
    CodeCurve sdrLight;           // BT.1886 code -> light, kLinearBits
    CodeCurve hlgGain;            // HLG display light -> tone-mapping gain to SDR, kGainBits
    OctaveCurve ootf;             // Ys -> Ys^0.2, kOotfBits
    Encoding srgb, sdr;           // sRGB; BT.1886
    int32_t bt2020ToBt709[3][3];  // kWeightBits, each row summing to 1

    Tables() {
        for (int i = 0; i <= kCodeSegments; ++i) {
            const double code = CodeValue(i);
            pqLight[i] = RoundToInt(PqToNits(code) / kPqMaxLuminance * double(int64_t{1} << kPqLightBits));
            hlgSceneLight[i] = RoundToInt(HlgToSceneLight(code) * kLinearOne);
            sdrLight[i] = RoundToInt(Bt1886ToLight(code) * kLinearOne);
        }
        const ToneCurve hlgTone(kHlgDisplayPeak);
        for (int i = 0; i <= kCodeSegments; ++i) {
            const double nits = kHlgDisplayPeak * i / kCodeSegments;
            const double ratio = i == 0 ? 1 : PqToNits(hlgTone(NitsToPq(nits))) / nits;
            hlgGain[i] = RoundToInt(ratio * kHlgDisplayPeak / kSdrWhiteLuminance * (1 << kGainBits));
        }
        FillOctaves(ootf, 1 << kOotfBits, [](double ys) { return std::pow(ys, 0.2); });
        FillEncoding(srgb, LightToSrgb);
        FillEncoding(sdr, LightToBt1886);
        const Chromaticity bt2020[3] = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};
        const Chromaticity bt709[3] = {{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}};
        Matrix3 from, to, toInverse;
        RgbToXyz(bt2020, from);
        RgbToXyz(bt709, to);
        Invert(to, toInverse);
        for (int r = 0; r < 3; ++r) {
            int32_t sum = 0;
            for (int c = 0; c < 3; ++c) {
                double value = 0;
                for (int k = 0; k < 3; ++k) value += toInverse[r][k] * from[k][c];
                bt2020ToBt709[r][c] = RoundToInt(value * kWeightOne);
                sum += bt2020ToBt709[r][c];
            }
            // White stays white, whatever the rounding did.
            bt2020ToBt709[r][r] += static_cast<int32_t>(kWeightOne) - sum;
        }
    }
};

const Tables& SharedTables() {
    static const Tables tables;
    return tables;
}

int64_t ReadCurve(const CodeCurve& curve, uint32_t code) {
    const uint32_t segment = code / kCodesPerSegment, within = code % kCodesPerSegment;
    return curve[segment] + (int64_t{curve[segment + 1] - curve[segment]} * within) / kCodesPerSegment;
}

int64_t ReadHlgGain(const CodeCurve& gain, int64_t light) {
    const int64_t segment = light >> kHlgGainShift;
    if (segment >= kCodeSegments) return gain[kCodeSegments];
    const int64_t within = light & ((int64_t{1} << kHlgGainShift) - 1);
    return gain[segment] + ((gain[segment + 1] - gain[segment]) * within >> kHlgGainShift);
}

// Of a value above 0.
int FloorLog2(uint64_t value) { return 63 - __builtin_clzll(value); }

// A curve over light in kLinearBits, 0 at 0, read within its octave; light
// past white reads as white.
int64_t ReadOctaves(const OctaveCurve& curve, int64_t light) {
    if (light <= 0) return 0;
    if (light >= kLinearOne) return curve[kOctaves - 1][0];
    const int octave = FloorLog2(uint64_t(light));
    const uint64_t below = uint64_t(light) - (uint64_t{1} << octave);
    const uint64_t position = (below << 22) >> octave;  // segments, 16 bits below the point
    const auto& row = curve[octave];
    const uint64_t segment = position >> 16, within = position & 0xFFFF;
    return row[segment] + ((int64_t{row[segment + 1] - row[segment]} * int64_t(within)) >> 16);
}

int64_t Luma(int64_t r, int64_t g, int64_t b, int32_t wr, int32_t wg, int32_t wb) {
    return (r * wr + g * wg + b * wb) >> kWeightBits;
}

// BT.2020 luma weights (the OOTF's Ys) and BT.709's (the gamut mapping's).
constexpr int32_t kBt2020Weights[3] = {4304, 11108, 972};
constexpr int32_t kBt709Weights[3] = {3483, 11718, 1183};

// A colour outside BT.709 is moved toward the grey of its luminance, just far
// enough to fit: hue and luminance kept, chroma lost, no channel wrapped.
void FitIntoGamut(int64_t (&rgb)[3]) {
    const int64_t low = std::min({rgb[0], rgb[1], rgb[2]});
    const int64_t high = std::max({rgb[0], rgb[1], rgb[2]});
    if (low >= 0 && high <= kLinearOne) return;
    const int64_t y = std::clamp<int64_t>(
        Luma(rgb[0], rgb[1], rgb[2], kBt709Weights[0], kBt709Weights[1], kBt709Weights[2]), 0, kLinearOne);
    // The kept part of each channel's distance from grey, the lesser of
    // y / (y - low) and (1 - y) / (high - y), compared crosswise: one division.
    int64_t numerator = 1, denominator = 1;
    if (low < 0) numerator = y, denominator = y - low;
    if (high > kLinearOne && (low >= 0 || (kLinearOne - y) * denominator < numerator * (high - y)))
        numerator = kLinearOne - y, denominator = high - y;
    const int64_t kept = (numerator << kGainBits) / denominator;
    for (int64_t& channel : rgb)
        channel = std::clamp<int64_t>(y + (((channel - y) * kept) >> kGainBits), 0, kLinearOne);
}

uint8_t Encode(const Encoding& encoding, int64_t light) {
    if (light >= kEncodeTableFrom) {
        const int64_t step = (light + (1 << (kEncodeStepShift - 1))) >> kEncodeStepShift;
        return encoding.light[std::min<int64_t>(step, kEncodeSteps)];
    }
    const int64_t code = (ReadOctaves(encoding.dark, light) + (1 << (kCodeFractionBits - 1))) >> kCodeFractionBits;
    return static_cast<uint8_t>(code);
}

// The tone-mapping gain for PQ pictures over the brightest channel's code,
// for this picture's peak: light of the brightest channel after the curve over
// its light before, scaled so that 203 cd/m² becomes SDR white.
void BuildPqGain(const Tables& tables, double peakNits, CodeCurve& gain) {
    const ToneCurve tone(peakNits);
    const int64_t whiteScale = std::llround(kPqMaxLuminance / kSdrWhiteLuminance * (1 << kGainBits));
    for (int i = 0; i <= kCodeSegments; ++i) {
        const int64_t before = tables.pqLight[i];
        const double mapped = std::clamp(tone(CodeValue(i)), 0.0, 1.0);
        const int64_t after = ReadCurve(tables.pqLight, static_cast<uint32_t>(std::lround(mapped * 65535)));
        gain[i] = static_cast<int32_t>(before == 0 ? whiteScale : (after * whiteScale + before / 2) / before);
    }
}

template <ColourTransfer transfer>
void ConvertRows(const PictureColour& colour, const Tables& tables, const CodeCurve* pqGain, const WidePicture& source,
                 uint8_t* destination, ptrdiff_t destinationStride, int width, int height) {
    constexpr bool kHdr = transfer != ColourTransfer::kStandard;
    const Encoding& code = kHdr ? tables.srgb : tables.sdr;
    // Copied, so that the byte stores below need not be taken to change them.
    const bool wideGamut = colour.bt2020Primaries;
    int32_t m[3][3];
    std::memcpy(m, tables.bt2020ToBt709, sizeof m);
    for (int row = 0; row < height; ++row, destination += destinationStride) {
        const auto plane = [&](int index) {
            return reinterpret_cast<const uint16_t*>(source.planes[index] + row * source.stride);
        };
        const uint16_t *green = plane(0), *blue = plane(1), *red = plane(2);
        uint8_t* __restrict out = destination;
        for (int column = 0; column < width; ++column, out += 4) {
            const uint16_t signal[3] = {red[column], green[column], blue[column]};
            int64_t light[3];
            if constexpr (transfer == ColourTransfer::kPerceptualQuantizer) {
                const int64_t gain = ReadCurve(*pqGain, std::max({signal[0], signal[1], signal[2]}));
                for (int c = 0; c < 3; ++c)
                    light[c] = ReadCurve(tables.pqLight, signal[c]) * gain >> (kPqLightBits + kGainBits - kLinearBits);
            } else if constexpr (transfer == ColourTransfer::kHybridLogGamma) {
                for (int c = 0; c < 3; ++c) light[c] = ReadCurve(tables.hlgSceneLight, signal[c]);
                const int64_t ys =
                    Luma(light[0], light[1], light[2], kBt2020Weights[0], kBt2020Weights[1], kBt2020Weights[2]);
                const int64_t ootf = ReadOctaves(tables.ootf, ys);
                for (int64_t& channel : light) channel = channel * ootf >> kOotfBits;
                const int64_t gain = ReadHlgGain(tables.hlgGain, std::max({light[0], light[1], light[2]}));
                for (int64_t& channel : light) channel = channel * gain >> kGainBits;
            } else {
                for (int c = 0; c < 3; ++c) light[c] = ReadCurve(tables.sdrLight, signal[c]);
            }
            if (wideGamut) {
                const int64_t r = light[0], g = light[1], b = light[2];
                for (int c = 0; c < 3; ++c) light[c] = (r * m[c][0] + g * m[c][1] + b * m[c][2]) >> kWeightBits;
            }
            FitIntoGamut(light);
            out[0] = Encode(code, light[2]);
            out[1] = Encode(code, light[1]);
            out[2] = Encode(code, light[0]);
            out[3] = 0xFF;
        }
    }
}

}  // namespace

void ConvertToBgra(const PictureColour& colour, const WidePicture& source, uint8_t* destination,
                   ptrdiff_t destinationStride, int width, int height) {
    const Tables& tables = SharedTables();
    switch (colour.transfer) {
        case ColourTransfer::kPerceptualQuantizer: {
            CodeCurve gain;
            BuildPqGain(tables, colour.peakLuminance, gain);
            ConvertRows<ColourTransfer::kPerceptualQuantizer>(colour, tables, &gain, source, destination,
                                                              destinationStride, width, height);
            break;
        }
        case ColourTransfer::kHybridLogGamma:
            ConvertRows<ColourTransfer::kHybridLogGamma>(colour, tables, nullptr, source, destination,
                                                         destinationStride, width, height);
            break;
        case ColourTransfer::kStandard:
            ConvertRows<ColourTransfer::kStandard>(colour, tables, nullptr, source, destination, destinationStride,
                                                   width, height);
            break;
    }
}
