// What differs between the FFmpeg series the extractor is compiled for, in
// one place, each series through its own current API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "binding/media_entry_points.h"

namespace MEDIA_SERIES_NAMESPACE {

// The demuxer's callback that closes what its io_open opened: io_close2 from
// 5.0 on, which answers an error code; io_close before, which answers nothing.
#if LIBAVFORMAT_VERSION_MAJOR >= 59
#define MEDIA_DEMUXER_CLOSE io_close2
#else
#define MEDIA_DEMUXER_CLOSE io_close
#endif
using DemuxerClose = decltype(AVFormatContext::MEDIA_DEMUXER_CLOSE);
using DemuxerCloseResult = decltype(std::declval<DemuxerClose>()(nullptr, nullptr));

// A side data block of the container's stream: through the stream until 5.1,
// through its codec parameters from 7.0 on. Null (and 0) when there is none.
inline const uint8_t* StreamSideData(const AVStream* stream, AVPacketSideDataType type, size_t* size) {
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    const AVCodecParameters* parameters = stream->codecpar;
    const AVPacketSideData* side =
        ffmpeg.av_packet_side_data_get(parameters->coded_side_data, parameters->nb_coded_side_data, type);
    *size = side != nullptr ? side->size : 0;
    return side != nullptr ? side->data : nullptr;
#elif LIBAVFORMAT_VERSION_MAJOR >= 59
    return ffmpeg.av_stream_get_side_data(stream, type, size);
#else
    int bytes = 0;
    const uint8_t* data = ffmpeg.av_stream_get_side_data(stream, type, &bytes);
    *size = bytes > 0 ? static_cast<size_t>(bytes) : 0;
    return data;
#endif
}

// Whether the decoder says the picture is interlaced: a frame flag from
// libavutil 58.7 (6.1) on, a field of its own before.
inline bool IsInterlaced(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
    return (frame->flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
    return frame->interlaced_frame != 0;
#endif
}

}  // namespace MEDIA_SERIES_NAMESPACE
