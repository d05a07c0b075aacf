#include "extractor/frame_rendering.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "binding/media_entry_points.h"
#include "log/diagnostic_lines.h"
#include "log/logger.h"

namespace {

// swscale's SIMD output may run a few pixels past the fitted width of a row.
constexpr int64_t kScratchRowAlignment = 64;
constexpr int64_t kScratchSlack = 256;

bool FailConversion() {
    PrintLine(diagnostic_lines::kNoConversionContext);
    return false;
}

uint8_t* ScratchFor(ScratchPicture* scratch, size_t size) {
    if (scratch->size < size) {
        ReleaseScratchPicture(scratch);
        scratch->data = static_cast<uint8_t*>(ffmpeg.av_malloc(size));
        if (scratch->data != nullptr) scratch->size = size;
    }
    return scratch->data;
}

double DisplayWidth(const AVFrame* frame) {
    const AVRational sampleAspect = frame->sample_aspect_ratio;
    if (sampleAspect.num <= 0 || sampleAspect.den <= 0) return frame->width;
    return frame->width * av_q2d(sampleAspect);
}

// Copies a scaled picture of `columns` × `rows` pixels turned clockwise by one
// to three quarters: each canvas row walks a column (or a row backwards) of the
// picture, one 4-byte pixel at a time.
void CopyTurned(const uint8_t* picture, ptrdiff_t stride, int columns, int rows, int quarterTurns,
                uint8_t* canvasRow, size_t canvasStride, const FittedRectangle& fit) {
    const uint8_t* first;
    ptrdiff_t pixelStep;
    ptrdiff_t rowStep;
    switch (quarterTurns) {
        case 1:
            first = picture + (rows - 1) * stride;
            pixelStep = -stride;
            rowStep = 4;
            break;
        case 2:
            first = picture + (rows - 1) * stride + ptrdiff_t{columns - 1} * 4;
            pixelStep = -4;
            rowStep = -stride;
            break;
        default:
            first = picture + ptrdiff_t{columns - 1} * 4;
            pixelStep = stride;
            rowStep = -4;
            break;
    }
    for (int row = 0; row < fit.fitHeight; ++row, canvasRow += canvasStride) {
        const uint8_t* source = first + row * rowStep;
        for (int column = 0; column < fit.fitWidth; ++column, source += pixelStep)
            std::memcpy(canvasRow + size_t(column) * 4, source, 4);
    }
}

}  // namespace

int ClockwiseQuarterTurns(double counterClockwiseDegrees) {
    if (!std::isfinite(counterClockwiseDegrees)) return 0;
    const double turns = std::fmod(std::round(-counterClockwiseDegrees / 90), 4);
    return static_cast<int>(turns < 0 ? turns + 4 : turns);
}

FittedRectangle FitRectangle(int boxWidth, int boxHeight, double sourceWidth, double sourceHeight) {
    if (sourceHeight == 0 || sourceWidth == 0) return {0, 0, 0, 0};
    const double ratio = sourceWidth / sourceHeight;
    // Compared before truncation: a hostile pixel shape can put either side far
    // outside an int's range.
    int fitWidth = boxWidth;
    int fitHeight;
    const double fullWidthHeight = boxWidth / ratio;
    if (fullWidthHeight < double(boxHeight) + 1) {
        fitHeight = static_cast<int>(fullWidthHeight);
    } else {
        fitHeight = boxHeight;
        const double fullHeightWidth = ratio * boxHeight;
        if (fullHeightWidth < boxWidth) fitWidth = static_cast<int>(fullHeightWidth);
    }
    return {fitWidth, fitHeight, (boxWidth - fitWidth) / 2, (boxHeight - fitHeight) / 2};
}

void ReleaseScratchPicture(ScratchPicture* scratch) {
    ffmpeg.av_freep(&scratch->data);
    scratch->size = 0;
}

bool RenderFrame(SwsContext** scaleContext, ScratchPicture* scratch, int width, int height, uint8_t* buffer,
                 const AVFrame* frame, int quarterTurns) {
    // The canvas and its rows are sized in 64 bits; the scaler's strides are ints.
    if (width <= 0 || height <= 0 || int64_t{width} * 4 > INT_MAX) return FailConversion();
    const uint64_t canvasBytes = uint64_t(width) * uint64_t(height) * 4;
    if (canvasBytes > SIZE_MAX) return FailConversion();

    // Fitted as shown; scaled as stored, then turned by the copy into the canvas.
    quarterTurns &= 3;
    const bool sideways = quarterTurns % 2 == 1;
    const double shownWidth = DisplayWidth(frame);
    const double shownHeight = frame->height;
    const FittedRectangle fit = sideways ? FitRectangle(width, height, shownHeight, shownWidth)
                                         : FitRectangle(width, height, shownWidth, shownHeight);
    const int scaledWidth = sideways ? fit.fitHeight : fit.fitWidth;
    const int scaledHeight = sideways ? fit.fitWidth : fit.fitHeight;
    *scaleContext = ffmpeg.sws_getCachedContext(*scaleContext, frame->width, frame->height,
                                                static_cast<AVPixelFormat>(frame->format), scaledWidth,
                                                scaledHeight, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr,
                                                nullptr);
    if (*scaleContext == nullptr) return FailConversion();

    const int64_t scaledRowBytes = int64_t{scaledWidth} * 4;
    const int64_t scratchStride = (scaledRowBytes + kScratchRowAlignment - 1) / kScratchRowAlignment *
                                  kScratchRowAlignment;
    const uint64_t scratchBytes = uint64_t(scratchStride) * uint64_t(scaledHeight) + kScratchSlack;
    if (scratchBytes > SIZE_MAX) return FailConversion();
    uint8_t* picture = ScratchFor(scratch, static_cast<size_t>(scratchBytes));
    if (picture == nullptr) return FailConversion();

    uint8_t* const destination[4] = {picture, nullptr, nullptr, nullptr};
    const int destinationStride[4] = {static_cast<int>(scratchStride), 0, 0, 0};
    ffmpeg.sws_scale(*scaleContext, frame->data, frame->linesize, 0, frame->height, destination,
                     destinationStride);

    std::memset(buffer, 0, static_cast<size_t>(canvasBytes));
    const size_t canvasStride = size_t(width) * 4;
    uint8_t* canvasRow = buffer + size_t(fit.yOffset) * canvasStride + size_t(fit.xOffset) * 4;
    if (quarterTurns != 0) {
        CopyTurned(picture, scratchStride, scaledWidth, scaledHeight, quarterTurns, canvasRow, canvasStride, fit);
        return true;
    }
    for (int row = 0; row < fit.fitHeight; ++row) {
        std::memcpy(canvasRow, picture + size_t(row) * size_t(scratchStride), size_t(scaledRowBytes));
        canvasRow += canvasStride;
    }
    return true;
}
