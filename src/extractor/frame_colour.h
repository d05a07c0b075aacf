// How a decoded picture's colours are described for drawing: swscale's matrix
// and range for every picture, and what the colour kernel
// (extractor/colour_kernel.h) needs of wide-gamut and HDR pictures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binding/series.h"
#include "extractor/colour_kernel.h"

struct AVFrame;

namespace MEDIA_SERIES_NAMESPACE {

// The frame's colour description, with what players assume where it is
// unspecified: BT.709 for HD (width >= 1280 or height >= 720), else BT.601;
// full range for the J formats and grey; BT.2020 primaries for BT.2020 matrices
// and HDR curves. `contentPeak` (cd/m², 0 when unknown) tone-maps PQ pictures.
PictureColour DescribePictureColour(const AVFrame* frame, double contentPeak);

// The brightest light the content holds, in cd/m², from side data of FFmpeg's
// content light level and mastering display types: MaxCLL, else the mastering
// display's peak; 0 when neither says (either may be null or short).
double PeakLuminance(const uint8_t* light, size_t lightSize, const uint8_t* mastering, size_t masteringSize);

// The same from the frame's own side data; 0 when it has none.
double FramePeakLuminance(const AVFrame* frame);

}  // namespace MEDIA_SERIES_NAMESPACE
