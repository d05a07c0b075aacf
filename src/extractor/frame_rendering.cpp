#include "extractor/frame_rendering.h"

#include <climits>
#include <cstring>

#include "binding/media_entry_points.h"
#include "log/logger.h"

namespace {

// swscale's SIMD output may run a few pixels past the fitted width of a row.
constexpr int64_t kScratchRowAlignment = 64;
constexpr int64_t kScratchSlack = 256;

const char kNoConversionContext[] = "Cannot initialize the conversion context\n";

bool FailConversion() {
    LogError(kNoConversionContext);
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

}  // namespace

FittedRectangle FitRectangle(int boxWidth, int boxHeight, double sourceWidth, double sourceHeight) {
    if (sourceHeight == 0 || sourceWidth == 0) return {0, 0, 0, 0};
    double ratio = sourceWidth / sourceHeight;
    int fitWidth = boxWidth;
    int fitHeight = static_cast<int>(boxWidth / ratio);
    if (fitHeight > boxHeight) {
        fitHeight = boxHeight;
        fitWidth = static_cast<int>(ratio * boxHeight);
        if (fitWidth > boxWidth) fitWidth = boxWidth;
    }
    return {fitWidth, fitHeight, (boxWidth - fitWidth) / 2, (boxHeight - fitHeight) / 2};
}

void ReleaseScratchPicture(ScratchPicture* scratch) {
    ffmpeg.av_freep(&scratch->data);
    scratch->size = 0;
}

bool RenderFrame(SwsContext** scaleContext, ScratchPicture* scratch, int width, int height, uint8_t* buffer,
                 const AVFrame* frame) {
    // The canvas and its rows are sized in 64 bits; the scaler's strides are ints.
    if (width <= 0 || height <= 0 || int64_t{width} * 4 > INT_MAX) return FailConversion();
    const uint64_t canvasBytes = uint64_t(width) * uint64_t(height) * 4;
    if (canvasBytes > SIZE_MAX) return FailConversion();

    FittedRectangle fit = FitRectangle(width, height, frame->width, frame->height);
    *scaleContext = ffmpeg.sws_getCachedContext(*scaleContext, frame->width, frame->height,
                                                static_cast<AVPixelFormat>(frame->format), fit.fitWidth,
                                                fit.fitHeight, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr,
                                                nullptr);
    if (*scaleContext == nullptr) return FailConversion();

    const int64_t fitRowBytes = int64_t{fit.fitWidth} * 4;
    const int64_t scratchStride = (fitRowBytes + kScratchRowAlignment - 1) / kScratchRowAlignment *
                                  kScratchRowAlignment;
    const uint64_t scratchBytes = uint64_t(scratchStride) * uint64_t(fit.fitHeight) + kScratchSlack;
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
    for (int row = 0; row < fit.fitHeight; ++row) {
        std::memcpy(canvasRow, picture + size_t(row) * size_t(scratchStride), size_t(fitRowBytes));
        canvasRow += canvasStride;
    }
    return true;
}
