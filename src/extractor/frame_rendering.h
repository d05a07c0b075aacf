#pragma once

#include <cstddef>
#include <cstdint>

#include "binding/series.h"

struct AVFrame;
struct SwsContext;

namespace MEDIA_SERIES_NAMESPACE {

struct FittedRectangle {
    int fitWidth;
    int fitHeight;
    int xOffset;
    int yOffset;
};

// Fits a source aspect into a box: full box width first, box height only when
// the full width would be too tall; centred, odd slack to the right or bottom.
FittedRectangle FitRectangle(int boxWidth, int boxHeight, double sourceWidth, double sourceHeight);

// The scaler's output, padded so that its overrun past the fitted width never
// reaches the host's canvas (for wide-gamut and HDR pictures, with the scaler's
// 16-bit planes behind it). Kept between calls; grown when too small.
struct ScratchPicture {
    uint8_t* data = nullptr;
    size_t size = 0;
};

void ReleaseScratchPicture(ScratchPicture* scratch);

// Clockwise quarter turns (0 to 3) that show a picture as its display matrix
// asks, given the matrix's counter-clockwise angle: the nearest multiple of 90°.
// Mirroring matrices are taken for their rotation only.
int ClockwiseQuarterTurns(double counterClockwiseDegrees);

// Draws the frame as a player shows it — widened or narrowed by its sample
// aspect ratio (square when unknown), turned clockwise by `quarterTurns`, in
// the colours its description gives (extractor/frame_colour.h; an HDR
// picture tone-mapped from `contentPeak` cd/m², 0 when unknown), an interlaced
// one from its top field — fitted and centred into a width × height BGRA
// canvas cleared to zero. False (canvas untouched) when no scaler context can be had.
bool RenderFrame(SwsContext** scaleContext, ScratchPicture* scratch, int width, int height, uint8_t* buffer,
                 const AVFrame* frame, int quarterTurns = 0, double contentPeak = 0);

}  // namespace MEDIA_SERIES_NAMESPACE
