#include "extractor/frame_rendering.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "binding/media_entry_points.h"
#include "extractor/frame_colour.h"
#include "extractor/series_differences.h"
#include "log/diagnostic_lines.h"
#include "log/logger.h"

namespace MEDIA_SERIES_NAMESPACE {

namespace {

// swscale's SIMD output may run a few pixels past the fitted width of a row.
constexpr int64_t kScratchRowAlignment = 64;
constexpr int64_t kScratchSlack = 256;

// Wide-gamut and HDR pictures are scaled to 16 bits a channel for the colour
// kernel, planar: swscale writes that as fast as BGRA, packed RGB48 4 times slower.
constexpr AVPixelFormat kWidePicture = AV_PIX_FMT_GBRP16;

int64_t AlignedRow(int64_t bytes) {
    return (bytes + kScratchRowAlignment - 1) / kScratchRowAlignment * kScratchRowAlignment;
}

// The rows the scaler reads: every row of a progressive picture; of an
// interlaced one the top field only (a field's lines are one moment, the two
// together comb wherever something moves).
struct SourceRows {
    int count;
    int linesize[AV_NUM_DATA_POINTERS];
};

SourceRows ChooseSourceRows(const AVFrame* frame) {
    const int step = IsInterlaced(frame) && frame->height >= 2 ? 2 : 1;
    SourceRows rows{(frame->height + step - 1) / step, {}};
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane) rows.linesize[plane] = frame->linesize[plane] * step;
    return rows;
}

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
void CopyTurned(const uint8_t* picture, ptrdiff_t stride, int columns, int rows, int quarterTurns, uint8_t* canvasRow,
                size_t canvasStride, const FittedRectangle& fit) {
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
                 const AVFrame* frame, int quarterTurns, double contentPeak) {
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

    const PictureColour colour = DescribePictureColour(frame, contentPeak);
    const bool kernel = colour.NeedsKernel();
    const SourceRows rows = ChooseSourceRows(frame);
    *scaleContext = ffmpeg.sws_getCachedContext(
        *scaleContext, frame->width, rows.count, static_cast<AVPixelFormat>(frame->format), scaledWidth, scaledHeight,
        kernel ? kWidePicture : AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (*scaleContext == nullptr) return FailConversion();
    // The same matrix both ways, so that RGB pictures, which swscale takes
    // through YUV, come back as they were. RGB output is full range whatever
    // is asked; limited is asked because past about 64 source pixels to one
    // swscale splits the work, hands these details to a first YUV to YUV half
    // alone and reads its output as limited BT.601. The scaler keeps its
    // defaults where it refuses (it never does for RGB output).
    const int* matrix = ffmpeg.sws_getCoefficients(colour.swscaleColorspace);
    ffmpeg.sws_setColorspaceDetails(*scaleContext, matrix, colour.fullRange, matrix, 0, 0, 1 << 16, 1 << 16);

    const int64_t scaledRowBytes = int64_t{scaledWidth} * 4;
    const int64_t scratchStride = AlignedRow(scaledRowBytes);
    const uint64_t pictureBytes = uint64_t(scratchStride) * uint64_t(scaledHeight) + kScratchSlack;
    const int64_t wideStride = kernel ? AlignedRow(int64_t{scaledWidth} * 2) : 0;
    const uint64_t widePlaneBytes = uint64_t(wideStride) * uint64_t(scaledHeight) + kScratchSlack;
    const uint64_t wideBytes = kernel ? 3 * widePlaneBytes : 0;
    if (pictureBytes > SIZE_MAX - wideBytes) return FailConversion();
    uint8_t* picture = ScratchFor(scratch, static_cast<size_t>(pictureBytes + wideBytes));
    if (picture == nullptr) return FailConversion();

    if (kernel) {
        uint8_t* const wide = picture + pictureBytes;
        uint8_t* const planes[4] = {wide, wide + widePlaneBytes, wide + 2 * widePlaneBytes, nullptr};
        const int planeStride = static_cast<int>(wideStride);
        const int strides[4] = {planeStride, planeStride, planeStride, 0};
        ffmpeg.sws_scale(*scaleContext, frame->data, rows.linesize, 0, rows.count, planes, strides);
        ConvertToBgra(colour, WidePicture{{planes[0], planes[1], planes[2]}, wideStride}, picture, scratchStride,
                      scaledWidth, scaledHeight);
    } else {
        uint8_t* const destination[4] = {picture, nullptr, nullptr, nullptr};
        const int destinationStride[4] = {static_cast<int>(scratchStride), 0, 0, 0};
        ffmpeg.sws_scale(*scaleContext, frame->data, rows.linesize, 0, rows.count, destination, destinationStride);
    }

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

}  // namespace MEDIA_SERIES_NAMESPACE
