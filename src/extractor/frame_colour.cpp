/*
 * Turns the colour tags of a decoded frame into a PictureColour and, separately, reads how bright
 * the content gets from HDR side data. The two halves meet only through the contentPeak argument:
 * PeakLuminance answers 0 for unknown, which DescribePictureColour replaces with its default.
 * Enumeration tags are read through StoredValue, so a value no case knows takes a fallback branch.
 * Nothing is kept between calls, and the frame is only read.
 */
#include "extractor/frame_colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace MEDIA_SERIES_NAMESPACE {

namespace {

bool IsJpegFormat(int format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return false;
    }
}

// Full range when the frame does not say: the J formats by their name, grey
// as swscale takes it.
bool IsFullRangeByDefault(int format) {
    if (IsJpegFormat(format)) return true;
    switch (format) {
        case AV_PIX_FMT_GRAY8:
        case AV_PIX_FMT_YA8:
        case AV_PIX_FMT_GRAY9LE:
        case AV_PIX_FMT_GRAY9BE:
        case AV_PIX_FMT_GRAY10LE:
        case AV_PIX_FMT_GRAY10BE:
        case AV_PIX_FMT_GRAY12LE:
        case AV_PIX_FMT_GRAY12BE:
        case AV_PIX_FMT_GRAY14LE:
        case AV_PIX_FMT_GRAY14BE:
        case AV_PIX_FMT_GRAY16LE:
        case AV_PIX_FMT_GRAY16BE:
        case AV_PIX_FMT_YA16LE:
        case AV_PIX_FMT_YA16BE:
            return true;
        default:
            return false;
    }
}

// A colour field of a frame as the number the decoder stored: a damaged stream
// can carry any value there, and loading one the enumeration does not hold as
// that enumeration is undefined.
template <typename Field>
int StoredValue(const Field& field) {
    // The copy below fills a whole int from the field, so a field of another size must stop the
    // build rather than be read past its end or cut short.
    static_assert(sizeof(Field) == sizeof(int), "FFmpeg's colour enumerations are int-sized");
    int value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

int SwscaleColorspace(const AVFrame* frame) {
    switch (StoredValue(frame->colorspace)) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            return SWS_CS_ITU601;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        // Either side is enough: 720 × 1280 counts as HD by its height, 640 × 480 does not.
        // Unknown stored values land here as well as unspecified ones.
        default:
            // As players decide for an untagged picture.
            return frame->width >= 1280 || frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

}  // namespace

PictureColour DescribePictureColour(const AVFrame* frame, double contentPeak) {
    PictureColour colour{};
    colour.swscaleColorspace = SwscaleColorspace(frame);
    const int range = StoredValue(frame->color_range);
    // A J format is full range even when tagged limited, while grey gives way to that tag: GRAY8
    // marked AVCOL_RANGE_MPEG comes out limited. A range that is neither JPEG nor MPEG leaves the
    // choice to the format.
    colour.fullRange = IsJpegFormat(frame->format) || range == AVCOL_RANGE_JPEG ||
                       (range != AVCOL_RANGE_MPEG && IsFullRangeByDefault(frame->format));
    switch (StoredValue(frame->color_trc)) {
        case AVCOL_TRC_SMPTE2084:
            colour.transfer = ColourTransfer::kPerceptualQuantizer;
            break;
        case AVCOL_TRC_ARIB_STD_B67:
            colour.transfer = ColourTransfer::kHybridLogGamma;
            break;
        default:
            colour.transfer = ColourTransfer::kStandard;
            break;
    }
    const bool impliesBt2020 =
        colour.swscaleColorspace == SWS_CS_BT2020 || colour.transfer != ColourTransfer::kStandard;
    const int primaries = StoredValue(frame->color_primaries);
    // The implication fills in only for unspecified primaries. A PQ picture tagged BT.709 keeps
    // false here and still needs the kernel because of its transfer.
    colour.bt2020Primaries = primaries == AVCOL_PRI_BT2020 || (primaries == AVCOL_PRI_UNSPECIFIED && impliesBt2020);
    const bool peakKnown = std::isfinite(contentPeak) && contentPeak > 0;
    // NaN and infinity are sorted out first, since a clamp would let NaN through and turn infinity
    // into 10000. A known peak of 100 becomes 203, 20000 becomes 10000, and 0 or a negative one
    // gives 1000.
    colour.peakLuminance =
        peakKnown ? std::clamp(contentPeak, kSdrWhiteLuminance, kPqMaxLuminance) : kDefaultPeakLuminance;
    return colour;
}

double PeakLuminance(const uint8_t* light, size_t lightSize, const uint8_t* mastering, size_t masteringSize) {
    if (light != nullptr && lightSize >= sizeof(AVContentLightMetadata)) {
        AVContentLightMetadata level;
        // Copied out because a byte pointer promises no alignment for the structure; the size
        // check above keeps the read inside the data.
        std::memcpy(&level, light, sizeof level);
        // A zero MaxCLL means unknown, so the mastering display still gets its turn.
        if (level.MaxCLL > 0) return level.MaxCLL;
    }
    if (mastering != nullptr && masteringSize >= sizeof(AVMasteringDisplayMetadata)) {
        AVMasteringDisplayMetadata display;
        std::memcpy(&display, mastering, sizeof display);
        // Both parts must be positive, which rules out division by zero and a peak of 0 or less:
        // 10000000/10000 gives 1000 cd/m².
        if (display.has_luminance && display.max_luminance.num > 0 && display.max_luminance.den > 0)
            return av_q2d(display.max_luminance);
    }
    return 0;
}

double FramePeakLuminance(const AVFrame* frame) {
    const AVFrameSideData* light = nullptr;
    const AVFrameSideData* mastering = nullptr;
    for (int i = 0; i < frame->nb_side_data; ++i) {
        const AVFrameSideData* side = frame->side_data[i];
        // With several entries of one type the last wins. The pointers are borrowed from the frame
        // and used only during this call.
        if (side->type == AV_FRAME_DATA_CONTENT_LIGHT_LEVEL) light = side;
        if (side->type == AV_FRAME_DATA_MASTERING_DISPLAY_METADATA) mastering = side;
    }
    return PeakLuminance(light != nullptr ? light->data : nullptr, light != nullptr ? light->size : 0,
                         mastering != nullptr ? mastering->data : nullptr, mastering != nullptr ? mastering->size : 0);
}

}  // namespace MEDIA_SERIES_NAMESPACE
