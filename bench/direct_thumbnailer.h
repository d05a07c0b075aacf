// The least a thumbnailer must do, with direct FFmpeg calls: the baseline the
// in-process benchmark sets the library beside, and the whole of the
// least_thumbnail process.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <string>
#include <vector>

// What FFmpeg was asked to do, summed over a benchmark's iterations.
struct Work {
    int64_t packetsRead = 0;
    int64_t packetsDecoded = 0;  // video packets sent to the decoder
    int64_t pictures = 0;        // pictures the decoder handed back
};

enum class Threading { kSliceAuto, kFrameAuto, kSingle };

// The least a thumbnailer must do: open and probe, open the decoder, seek as
// the library does, decode until the first picture, scale it to the fitted
// size. No canvas, no bands, no copies.
class DirectThumbnailer {
public:
    ~DirectThumbnailer() { Close(); }

    bool Open(const std::string& path, Threading threading) {
        if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(format_, nullptr) < 0) return false;
        const AVCodec* decoder = nullptr;
        video_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (video_ < 0 || decoder == nullptr) return false;
        codec_ = avcodec_alloc_context3(decoder);
        if (codec_ == nullptr || avcodec_parameters_to_context(codec_, format_->streams[video_]->codecpar) < 0)
            return false;
        codec_->thread_type = threading == Threading::kFrameAuto ? FF_THREAD_FRAME : FF_THREAD_SLICE;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "threads", threading == Threading::kSingle ? "1" : "auto", 0);
        const int opened = avcodec_open2(codec_, decoder, &options);
        av_dict_free(&options);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        return opened >= 0 && frame_ != nullptr && packet_ != nullptr;
    }

    void Close() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
        sws_freeContext(scale_);
        scale_ = nullptr;
    }

    bool Seek(int64_t seconds) {
        if (avformat_seek_file(format_, -1, INT64_MIN, seconds * AV_TIME_BASE, INT64_MAX, 0) < 0) return false;
        avcodec_flush_buffers(codec_);
        return true;
    }

    bool DecodeFirstPicture(Work* work) {
        for (;;) {
            if (av_read_frame(format_, packet_) < 0) {
                avcodec_send_packet(codec_, nullptr);
                return ReceivePicture(work);
            }
            ++work->packetsRead;
            if (packet_->stream_index != video_) {
                av_packet_unref(packet_);
                continue;
            }
            ++work->packetsDecoded;
            const int sent = avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
            if ((sent >= 0 || sent == AVERROR(EAGAIN)) && ReceivePicture(work)) return true;
        }
    }

    // Scales the picture to exactly width x height, BGRA.
    bool Scale(int width, int height) {
        scale_ = sws_getCachedContext(scale_, frame_->width, frame_->height, AVPixelFormat(frame_->format), width,
                                      height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (scale_ == nullptr) return false;
        const int stride = width * 4;
        // Room for the scaler's SIMD tail past the last row.
        picture_.resize(size_t(stride) * size_t(height) + 256);
        uint8_t* const destination[4] = {picture_.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {stride, 0, 0, 0};
        return sws_scale(scale_, frame_->data, frame_->linesize, 0, frame_->height, destination, strides) > 0;
    }

    const AVCodecContext* codec() const { return codec_; }
    int pictureWidth() const { return frame_->width; }
    int pictureHeight() const { return frame_->height; }

private:
    bool ReceivePicture(Work* work) {
        if (avcodec_receive_frame(codec_, frame_) != 0) return false;
        ++work->pictures;
        return true;
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int video_ = -1;
    SwsContext* scale_ = nullptr;
    std::vector<uint8_t> picture_;
};
