#include "extractor/metadata_extractor.h"

#include <cstring>
#include <new>
#include <string>

#include "../../include/mediameta.h"
#include "binding/platform.h"
#include "log/logger.h"

namespace {

constexpr int kMaxPacketsPerThumbnail = 100;
constexpr int64_t kMicroseconds = AV_TIME_BASE;

// The decoder's fixed settings: full resolution, default skipping, guessed
// motion vectors with deblocking for damaged pictures.
void ApplyDecoderSettings(AVCodecContext* context) {
    context->workaround_bugs = FF_BUG_AUTODETECT;
    context->lowres = 0;
    context->idct_algo = FF_IDCT_AUTO;
    context->skip_frame = AVDISCARD_DEFAULT;
    context->skip_idct = AVDISCARD_DEFAULT;
    context->skip_loop_filter = AVDISCARD_DEFAULT;
    context->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
    // Frame threading holds the first picture back until every thread has a
    // packet; slice threading hands it out at once.
    context->thread_type = FF_THREAD_SLICE;
}

bool IsStreamIndex(const AVFormatContext* context, int index) {
    return index >= 0 && static_cast<unsigned>(index) < context->nb_streams;
}

// Files without time stamps or index (raw H.264 or HEVC) refuse every seek by
// time. Their start can still be reached by bytes, and that answers any time
// at or before it; a later time would get a picture from the wrong place.
bool RewindToStart(AVFormatContext* context, int64_t seconds, int64_t target) {
    const int64_t start = context->start_time;
    const bool atOrBeforeStart = start == AV_NOPTS_VALUE ? seconds <= 0 : target <= start;
    return atOrBeforeStart && ffmpeg.av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
}

// Phone cameras store pictures sideways with a display matrix saying how to turn them.
int DisplayQuarterTurns(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = ffmpeg.av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix == nullptr || size < 9 * sizeof(int32_t)) return 0;
    return ClockwiseQuarterTurns(ffmpeg.av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
}

}  // namespace

void CopyText(char* destination, const char* text) {
    constexpr size_t kLongest = MEDIAMETA_TEXT_SIZE - 1;
    size_t length = strnlen(text, kLongest + 1);
    if (length > kLongest) {
        length = kLongest;
        // Step back over continuation bytes so the cut falls between characters.
        for (int stepped = 0; stepped < 3 && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80;
             ++stepped)
            --length;
    }
    std::memcpy(destination, text, length);
    std::memset(destination + length, 0, MEDIAMETA_TEXT_SIZE - length);
}

MetadataExtractor::~MetadataExtractor() { Close(); }

void MetadataExtractor::ClearEnumeration() {
    metadataDictionary = nullptr;
    metadataEntry = nullptr;
    metadataCount = 0;
}

bool MetadataExtractor::Open(const char* path) {
    if (formatContext != nullptr) Close();
    ClearEnumeration();
    if (path == nullptr) return false;
    std::string demuxerPath;
    try {
        demuxerPath = DemuxerPath(path);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (ffmpeg.avformat_open_input(&formatContext, demuxerPath.c_str(), nullptr, nullptr) < 0 ||
        !OpenThumbnailContext()) {
        Close();
        return false;
    }
    return true;
}

bool MetadataExtractor::OpenThumbnailContext() {
    if (ffmpeg.avformat_find_stream_info(formatContext, nullptr) < 0) return false;
    videoStreamIndex = ffmpeg.av_find_best_stream(formatContext, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    audioStreamIndex = ffmpeg.av_find_best_stream(formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (!IsStreamIndex(formatContext, videoStreamIndex)) {
        LogMessage("MetadataExtractor::OpenThumbnailContext(): no video stream\n");
        return true;
    }

    const AVCodecParameters* parameters = formatContext->streams[videoStreamIndex]->codecpar;
    const AVCodec* decoder = ffmpeg.avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) return false;
    videoCodecContext = ffmpeg.avcodec_alloc_context3(decoder);
    if (videoCodecContext == nullptr) return false;
    if (ffmpeg.avcodec_parameters_to_context(videoCodecContext, parameters) < 0) return false;
    ApplyDecoderSettings(videoCodecContext);

    AVDictionary* options = nullptr;
    ffmpeg.av_dict_set(&options, "threads", "auto", 0);
    int opened = ffmpeg.avcodec_open2(videoCodecContext, decoder, &options);
    ffmpeg.av_dict_free(&options);
    if (opened < 0) return false;

    frame = ffmpeg.av_frame_alloc();
    return frame != nullptr;
}

void MetadataExtractor::Close() {
    ClearEnumeration();
    if (frame != nullptr) ffmpeg.av_frame_free(&frame);
    // The decoder goes before the demuxer whose stream it decodes.
    if (videoCodecContext != nullptr) ffmpeg.avcodec_free_context(&videoCodecContext);
    if (formatContext != nullptr) ffmpeg.avformat_close_input(&formatContext);
    if (scaleContext != nullptr) {
        ffmpeg.sws_freeContext(scaleContext);
        scaleContext = nullptr;
    }
    if (scratchPicture.data != nullptr) ReleaseScratchPicture(&scratchPicture);
}

void MetadataExtractor::GetVideoSize(int32_t* width, int32_t* height) const {
    const bool known = videoCodecContext != nullptr;
    if (width != nullptr) *width = known ? videoCodecContext->width : 0;
    if (height != nullptr) *height = known ? videoCodecContext->height : 0;
}

int64_t MetadataExtractor::GetLength() const {
    if (formatContext == nullptr) return 0;
    // An unknown duration is reported as 0, never as FFmpeg's sentinel.
    const int64_t duration = formatContext->duration;
    const int64_t seconds = duration == AV_NOPTS_VALUE ? 0 : duration / kMicroseconds;
    LogMessage("MetadataExtractor::GetLength(): %i %i\n", videoStreamIndex, static_cast<int32_t>(seconds));
    return seconds;
}

bool MetadataExtractor::GetFormat(char* name) const {
    if (formatContext == nullptr || videoCodecContext == nullptr || name == nullptr) return false;
    CopyText(name, formatContext->iformat->name);
    return true;
}

void MetadataExtractor::EnumMetadata(int source) {
    if (formatContext == nullptr) return;
    ClearEnumeration();
    switch (source) {
        case kContainerMetadata:
            metadataDictionary = formatContext->metadata;
            break;
        case kVideoMetadata:
        case kAudioMetadata: {
            int index = source == kVideoMetadata ? videoStreamIndex : audioStreamIndex;
            if (IsStreamIndex(formatContext, index)) metadataDictionary = formatContext->streams[index]->metadata;
            break;
        }
        default:
            break;
    }
}

bool MetadataExtractor::GetNextMetadata(char* key, char* value) {
    if (key != nullptr) key[0] = '\0';
    if (value != nullptr) value[0] = '\0';
    if (metadataDictionary == nullptr || key == nullptr || value == nullptr) return false;
    if (metadataCount >= ffmpeg.av_dict_count(metadataDictionary)) return false;
    metadataEntry = ffmpeg.av_dict_get(metadataDictionary, "", metadataEntry, AV_DICT_IGNORE_SUFFIX);
    ++metadataCount;
    if (metadataEntry == nullptr) return false;
    CopyText(key, metadataEntry->key);
    CopyText(value, metadataEntry->value);
    return true;
}

// Reads at most kMaxPacketsPerThumbnail packets and decodes the video ones
// until a picture comes out: 1 when one is in `frame`, 0 when none came.
int MetadataExtractor::DecodeFirstPicture(AVPacket* packet) {
    for (int read = 0; read < kMaxPacketsPerThumbnail; ++read) {
        if (ffmpeg.av_read_frame(formatContext, packet) < 0) {
            LogMessage("GetThumbnail: av_read_frame fail\n");
            // A picture the decoder still holds is still a picture of the file.
            ffmpeg.avcodec_send_packet(videoCodecContext, nullptr);
            return ffmpeg.avcodec_receive_frame(videoCodecContext, frame) == 0 ? 1 : 0;
        }
        if (packet->stream_index != videoStreamIndex) {
            ffmpeg.av_packet_unref(packet);
            continue;
        }
        ffmpeg.av_frame_unref(frame);
        int result = ffmpeg.avcodec_send_packet(videoCodecContext, packet);
        ffmpeg.av_packet_unref(packet);
        if (result >= 0 || result == AVERROR(EAGAIN)) result = ffmpeg.avcodec_receive_frame(videoCodecContext, frame);
        if (result == 0) return 1;
        if (result != AVERROR(EAGAIN)) LogMessage("GetThumbnail: avcodec_decode_video2 fail\n");
    }
    return 0;
}

bool MetadataExtractor::GetThumbnail(uint8_t* buffer, int64_t seconds, int width, int height) {
    if (formatContext == nullptr || videoCodecContext == nullptr || videoStreamIndex < 0 || buffer == nullptr)
        return false;
    if (seconds > INT64_MAX / kMicroseconds || seconds < INT64_MIN / kMicroseconds) return false;
    const int64_t target = seconds * kMicroseconds;
    if (ffmpeg.avformat_seek_file(formatContext, -1, INT64_MIN, target, INT64_MAX, 0) < 0 &&
        !RewindToStart(formatContext, seconds, target))
        return false;
    ffmpeg.avcodec_flush_buffers(videoCodecContext);
    // Reading on may make the demuxer replace a tag dictionary (chained Ogg
    // does), which would leave a walk pointing into freed memory.
    ClearEnumeration();

    AVPacket* packet = ffmpeg.av_packet_alloc();
    if (packet == nullptr) return false;
    if (frame != nullptr) ffmpeg.av_frame_free(&frame);
    frame = ffmpeg.av_frame_alloc();

    bool drawn = false;
    if (frame != nullptr && DecodeFirstPicture(packet) == 1) {
        const AVStream* stream = formatContext->streams[videoStreamIndex];
        // A picture that does not say how wide its pixels are is as wide as the container says.
        AVRational& sampleAspect = frame->sample_aspect_ratio;
        if (sampleAspect.num <= 0 || sampleAspect.den <= 0) sampleAspect = stream->sample_aspect_ratio;
        drawn = RenderFrame(&scaleContext, &scratchPicture, width, height, buffer, frame, DisplayQuarterTurns(stream));
    }

    ffmpeg.av_packet_free(&packet);
    if (frame != nullptr) ffmpeg.av_frame_free(&frame);
    return drawn;
}
