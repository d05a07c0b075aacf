#include "extractor/series_extractor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "../../include/mediameta.h"
#include "binding/platform.h"
#include "extractor/frame_colour.h"
#include "log/diagnostic_lines.h"
#include "log/logger.h"

namespace MEDIA_SERIES_NAMESPACE {

namespace {

constexpr int kMaxPacketsPerThumbnail = 100;
// 8192 x 8192: 8K (7680 x 4320) and the widest 360-degree videos fit.
constexpr int64_t kLargestPicturePixels = int64_t{8192} * 8192;
constexpr int64_t kMicroseconds = AV_TIME_BASE;

// The decoder's fixed settings: full resolution, default skipping, guessed
// motion vectors with deblocking for damaged pictures. Called with the
// stream's parameters already in the context.
void ApplyDecoderSettings(AVCodecContext* context) {
    context->workaround_bugs = FF_BUG_AUTODETECT;
    context->lowres = 0;
    context->idct_algo = FF_IDCT_AUTO;
    context->skip_frame = AVDISCARD_DEFAULT;
    context->skip_idct = AVDISCARD_DEFAULT;
    context->skip_loop_filter = AVDISCARD_DEFAULT;
    context->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
    // A damaged stream may declare pictures of any size, and the decoder (dav1d
    // for AV1 among them) sets aside frames of that size before a byte of them
    // is decoded: gigabytes. Pictures may be as large as the container says,
    // or 8K, whichever is larger.
    context->max_pixels = std::max(kLargestPicturePixels, int64_t{context->width} * context->height);
    // Frame threading holds the first picture back until every thread has a
    // packet; slice threading hands it out at once.
    context->thread_type = FF_THREAD_SLICE;
}

bool IsStreamIndex(const AVFormatContext* context, int index) {
    return index >= 0 && static_cast<unsigned>(index) < context->nb_streams;
}

struct PacketDeleter {
    void operator()(AVPacket* packet) const { ffmpeg.av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { ffmpeg.av_frame_free(&frame); }
};
struct DemuxerDeleter {
    void operator()(AVFormatContext* context) const { ffmpeg.avformat_close_input(&context); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using DemuxerPtr = std::unique_ptr<AVFormatContext, DemuxerDeleter>;

// A thumbnail needs the video alone: the demuxer then drops the other streams'
// packets itself, and the packet budget is spent on video. Not for a cover:
// the demuxer hands it out first after every seek, and seeks by the audio,
// which it would no longer do once the audio is dropped.
bool ReadsVideoAlone(const AVFormatContext* context, int video) {
    return (context->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
}

void DiscardAllStreamsBut(AVFormatContext* context, int kept) {
    if (!ReadsVideoAlone(context, kept)) return;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (static_cast<int>(i) != kept) context->streams[i]->discard = AVDISCARD_ALL;
}

// Files without time stamps or index (raw H.264 or HEVC) refuse every seek by
// time. Their start still answers any time at or before it; a later time would
// get a picture from the wrong place.
bool IsAtOrBeforeStart(const AVFormatContext* context, int64_t seconds, int64_t target) {
    const int64_t start = context->start_time;
    return start == AV_NOPTS_VALUE ? seconds <= 0 : target <= start;
}

// The image2 demuxer reads the one picture the name gives (pattern_type none):
// it knows one time only. When it was chosen by the file's bytes, it reads that
// picture from the stream it probed, where that stream stands (after the stream
// probe, the file's end); chosen by the name alone, it opens the file anew.
bool IsOnePictureFile(const AVFormatContext* context) { return std::strcmp(context->iformat->name, "image2") == 0; }

// Phone cameras store pictures sideways with a display matrix saying how to turn them.
int DisplayQuarterTurns(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = StreamSideData(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix == nullptr || size < 9 * sizeof(int32_t)) return 0;
    return ClockwiseQuarterTurns(ffmpeg.av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
}

// How bright an HDR picture gets: the decoder's side data of the frame, else the container's.
double ContentPeakLuminance(const AVFrame* frame, const AVStream* stream) {
    const double framePeak = FramePeakLuminance(frame);
    if (framePeak > 0) return framePeak;
    size_t lightSize = 0, masteringSize = 0;
    const uint8_t* light = StreamSideData(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &lightSize);
    const uint8_t* mastering = StreamSideData(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &masteringSize);
    return PeakLuminance(light, lightSize, mastering, masteringSize);
}

}  // namespace

::MetadataExtractor* NewSeriesExtractor() { return new (std::nothrow) SeriesExtractor(); }

SeriesExtractor::~SeriesExtractor() { Close(); }

void SeriesExtractor::ClearEnumeration() {
    metadataSource = -1;
    metadataEntry = nullptr;
    metadataCount = 0;
}

bool SeriesExtractor::Open(const char* path) {
    if (formatContext != nullptr) Close();
    ClearEnumeration();
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    int failure = 0;
    try {
        fileAccess.url = DemuxerUrl(path, &failure);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    // No URL: no regular file there (a named pipe, a socket, a device could block the open for ever).
    if (!fileAccess.url.empty()) {
        if (!OpenDemuxer(&formatContext, &fileAccess))
            failure = fileAccess.failure;
        else if (!ProbeStreamsAndOpenDecoder())
            failure = EINVAL;
        else
            return true;
    }
    Close();
    // The host's one word on why: set last, after FFmpeg's calls that may change it.
    errno = failure;
    return false;
}

bool SeriesExtractor::ProbeStreamsAndOpenDecoder() {
    if (ffmpeg.avformat_find_stream_info(formatContext, nullptr) < 0) return false;
    videoStreamIndex = ffmpeg.av_find_best_stream(formatContext, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    audioStreamIndex = ffmpeg.av_find_best_stream(formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (!IsStreamIndex(formatContext, videoStreamIndex)) {
        PrintLine(diagnostic_lines::kNoVideoStream);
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
    // FFmpeg 5.1's HEVC decoder can deadlock in its wavefront slice threads on
    // a damaged stream (the fuzzer finds such files within minutes); one thread
    // turns slice threading off for it.
    ffmpeg.av_dict_set(&options, "threads", parameters->codec_id == AV_CODEC_ID_HEVC ? "1" : "auto", 0);
    int opened = ffmpeg.avcodec_open2(videoCodecContext, decoder, &options);
    ffmpeg.av_dict_free(&options);
    if (opened < 0) return false;
    DiscardAllStreamsBut(formatContext, videoStreamIndex);
    return true;
}

void SeriesExtractor::Close() {
    ClearEnumeration();
    // The decoder goes before the demuxer whose stream it decodes.
    if (videoCodecContext != nullptr) ffmpeg.avcodec_free_context(&videoCodecContext);
    if (formatContext != nullptr) ffmpeg.avformat_close_input(&formatContext);
    if (scaleContext != nullptr) {
        ffmpeg.sws_freeContext(scaleContext);
        scaleContext = nullptr;
    }
    if (scratchPicture.data != nullptr) ReleaseScratchPicture(&scratchPicture);
    fileAccess = OwnFileAccess{};
}

void SeriesExtractor::GetVideoSize(int32_t* width, int32_t* height) const {
    const bool known = videoCodecContext != nullptr;
    if (width != nullptr) *width = known ? videoCodecContext->width : 0;
    if (height != nullptr) *height = known ? videoCodecContext->height : 0;
}

int64_t SeriesExtractor::GetLength() const {
    if (formatContext == nullptr) return 0;
    // An unknown duration is reported as 0, never as FFmpeg's sentinel.
    const int64_t duration = formatContext->duration;
    const int64_t seconds = duration == AV_NOPTS_VALUE ? 0 : duration / kMicroseconds;
    PrintLine(diagnostic_lines::kLength, videoStreamIndex, static_cast<int32_t>(seconds));
    return seconds;
}

bool SeriesExtractor::GetFormat(char* name) const {
    if (formatContext == nullptr || videoCodecContext == nullptr || name == nullptr) return false;
    CopyText(name, formatContext->iformat->name);
    return true;
}

void SeriesExtractor::EnumMetadata(int source) {
    if (formatContext == nullptr) return;
    ClearEnumeration();
    metadataSource = source;
}

AVDictionary* SeriesExtractor::SourceDictionary() const {
    if (formatContext == nullptr) return nullptr;
    switch (metadataSource) {
        case kContainerMetadata:
            return formatContext->metadata;
        case kVideoMetadata:
        case kAudioMetadata: {
            const int index = metadataSource == kVideoMetadata ? videoStreamIndex : audioStreamIndex;
            return IsStreamIndex(formatContext, index) ? formatContext->streams[index]->metadata : nullptr;
        }
        default:
            return nullptr;
    }
}

bool SeriesExtractor::GetNextMetadata(char* key, char* value) {
    if (key != nullptr) key[0] = '\0';
    if (value != nullptr) value[0] = '\0';
    const AVDictionary* dictionary = SourceDictionary();
    if (dictionary == nullptr || key == nullptr || value == nullptr) return false;
    if (metadataCount >= ffmpeg.av_dict_count(dictionary)) return false;
    // The last entry yielded was forgotten when the file was read on: find the
    // one at the walk's position in the dictionary as it is now.
    if (metadataEntry == nullptr)
        for (int32_t passed = 0; passed < metadataCount; ++passed) {
            metadataEntry = ffmpeg.av_dict_get(dictionary, "", metadataEntry, AV_DICT_IGNORE_SUFFIX);
            if (metadataEntry == nullptr) return false;
        }
    metadataEntry = ffmpeg.av_dict_get(dictionary, "", metadataEntry, AV_DICT_IGNORE_SUFFIX);
    if (metadataEntry == nullptr) return false;
    ++metadataCount;
    CopyText(key, metadataEntry->key);
    CopyText(value, metadataEntry->value);
    return true;
}

// Reads at most kMaxPacketsPerThumbnail packets and decodes the video ones
// until a picture comes out in `frame`. When the very first read ends the
// file and `quietWhenNothingToRead`, says so without the read-fail line.
SeriesExtractor::Reading SeriesExtractor::DecodeFirstPicture(AVFormatContext* demuxer, AVFrame* frame,
                                                             bool quietWhenNothingToRead) {
    PacketPtr packet(ffmpeg.av_packet_alloc());
    if (packet == nullptr) return Reading::kNoPicture;
    for (int read = 0; read < kMaxPacketsPerThumbnail; ++read) {
        if (ffmpeg.av_read_frame(demuxer, packet.get()) < 0) {
            if (read == 0 && quietWhenNothingToRead) return Reading::kNothingToRead;
            PrintLine(diagnostic_lines::kReadFailed);
            // A picture the decoder still holds is still a picture of the file.
            ffmpeg.avcodec_send_packet(videoCodecContext, nullptr);
            return ffmpeg.avcodec_receive_frame(videoCodecContext, frame) == 0 ? Reading::kPicture
                                                                               : Reading::kNoPicture;
        }
        if (packet->stream_index != videoStreamIndex) {
            // A stream that appeared while reading (MPEG-TS may add one) is dropped from now on.
            if (IsStreamIndex(demuxer, packet->stream_index) && ReadsVideoAlone(demuxer, videoStreamIndex))
                demuxer->streams[packet->stream_index]->discard = AVDISCARD_ALL;
            ffmpeg.av_packet_unref(packet.get());
            continue;
        }
        ffmpeg.av_frame_unref(frame);
        int result = ffmpeg.avcodec_send_packet(videoCodecContext, packet.get());
        ffmpeg.av_packet_unref(packet.get());
        if (result >= 0 || result == AVERROR(EAGAIN)) result = ffmpeg.avcodec_receive_frame(videoCodecContext, frame);
        if (result == 0) return Reading::kPicture;
        if (result != AVERROR(EAGAIN)) PrintLine(diagnostic_lines::kDecodeFailed);
    }
    return Reading::kNoPicture;
}

// Some files that cannot be sought to their start (Matroska without index or
// start time) still read from it when opened anew. Only the packets come from
// the new demuxer: decoder, stream choice and every answer stay the open file's.
SeriesExtractor::Reading SeriesExtractor::DecodeFirstPictureOfReopenedFile(AVFrame* frame) {
    // Declared before the demuxer it serves, so it outlives it.
    OwnFileAccess access;
    try {
        access.url = fileAccess.url;
    } catch (const std::bad_alloc&) {
        return Reading::kNoPicture;
    }
    AVFormatContext* opened = nullptr;
    if (!OpenDemuxer(&opened, &access)) return Reading::kNoPicture;
    DemuxerPtr demuxer(opened);
    const AVCodecParameters* chosen = formatContext->streams[videoStreamIndex]->codecpar;
    if (!IsStreamIndex(demuxer.get(), videoStreamIndex) ||
        demuxer->streams[videoStreamIndex]->codecpar->codec_id != chosen->codec_id)
        return Reading::kNoPicture;
    DiscardAllStreamsBut(demuxer.get(), videoStreamIndex);
    return DecodeFirstPicture(demuxer.get(), frame, false);
}

bool SeriesExtractor::GetThumbnail(uint8_t* buffer, int64_t seconds, int width, int height) {
    if (formatContext == nullptr || videoCodecContext == nullptr || videoStreamIndex < 0 || buffer == nullptr)
        return false;
    if (seconds > INT64_MAX / kMicroseconds || seconds < INT64_MIN / kMicroseconds) return false;
    // A still picture answers every time with itself: its demuxer is sought to
    // its one time, and the file's stream, if it keeps one, goes back to the first byte.
    const bool still = IsOnePictureFile(formatContext);
    if (still && formatContext->pb != nullptr && ffmpeg.avio_seek(formatContext->pb, 0, SEEK_SET) < 0) return false;
    const int64_t target = still ? 0 : seconds * kMicroseconds;
    const bool sought = ffmpeg.avformat_seek_file(formatContext, -1, INT64_MIN, target, INT64_MAX, 0) >= 0;
    const bool startAsked = !sought && IsAtOrBeforeStart(formatContext, seconds, target);
    if (!sought && !startAsked) return false;
    // The start can often still be reached by bytes.
    const bool rewound = startAsked && ffmpeg.av_seek_frame(formatContext, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    ffmpeg.avcodec_flush_buffers(videoCodecContext);
    // Reading on may replace the tag dictionaries: a walk finds its place again.
    metadataEntry = nullptr;

    FramePtr frame(ffmpeg.av_frame_alloc());
    if (frame == nullptr) return false;
    Reading reading = Reading::kNothingToRead;
    if (sought || rewound) reading = DecodeFirstPicture(formatContext, frame.get(), startAsked);
    if (reading == Reading::kNothingToRead) reading = DecodeFirstPictureOfReopenedFile(frame.get());
    if (reading != Reading::kPicture) return false;

    const AVStream* stream = formatContext->streams[videoStreamIndex];
    // A picture that does not say how wide its pixels are is as wide as the container says.
    AVRational& sampleAspect = frame->sample_aspect_ratio;
    if (sampleAspect.num <= 0 || sampleAspect.den <= 0) sampleAspect = stream->sample_aspect_ratio;
    return RenderFrame(&scaleContext, &scratchPicture, width, height, buffer, frame.get(), DisplayQuarterTurns(stream),
                       ContentPeakLuminance(frame.get(), stream));
}

}  // namespace MEDIA_SERIES_NAMESPACE
