// The colour kernel: how wide-gamut and HDR pictures, which swscale hands over
// as 16-bit RGB at the fitted size, become the BGRA a player would show. Pure
// integer arithmetic over tables, with no FFmpeg in it, so it is compiled once
// for every FFmpeg series and every build draws the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ColourTransfer {
    kStandard,             // BT.709 / BT.2020 SDR curve
    kPerceptualQuantizer,  // SMPTE ST 2084 (HDR10)
    kHybridLogGamma,       // ARIB STD-B67
};

struct PictureColour {
    int swscaleColorspace;  // SWS_CS_* for the YUV to RGB matrix
    bool fullRange;
    bool bt2020Primaries;
    ColourTransfer transfer;
    double peakLuminance;  // cd/m² of the brightest light of a PQ picture

    // Wide gamut or HDR: swscale writes a WidePicture and ConvertToBgra finishes.
    bool NeedsKernel() const { return bt2020Primaries || transfer != ColourTransfer::kStandard; }
};

// Assumed for HDR10 pictures that do not say how bright they get.
constexpr double kDefaultPeakLuminance = 1000;
// SDR reference white (BT.2408): HDR light this bright becomes full white.
constexpr double kSdrWhiteLuminance = 203;
// The brightest light PQ can code.
constexpr double kPqMaxLuminance = 10000;

// swscale's planar 16-bit RGB (AV_PIX_FMT_GBRP16, native endian): the planes
// in FFmpeg's order, green, blue, red, sharing one stride in bytes.
struct WidePicture {
    const uint8_t* planes[3];
    ptrdiff_t stride;
};

// Turns `width` × `height` pixels of full-range RGB in the picture's own
// primaries and transfer into opaque BGRA with BT.709 primaries: BT.2020
// converted in linear light, colours outside BT.709 desaturated toward their
// luminance; PQ and HLG tone-mapped with BT.2390's curve so that the source
// peak lands on SDR white (203 cd/m²), written with the sRGB curve; SDR
// pictures keep their own curve. Integer arithmetic over tables, so every
// build draws the same bytes. The stride is in bytes.
void ConvertToBgra(const PictureColour& colour, const WidePicture& source, uint8_t* destination,
                   ptrdiff_t destinationStride, int width, int height);
