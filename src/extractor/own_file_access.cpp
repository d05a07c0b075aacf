#include "extractor/own_file_access.h"

namespace MEDIA_SERIES_NAMESPACE {

namespace {

// Opens the file itself, and nothing else, for the demuxer (its io_open).
// A nested demuxer that took the callbacks without the file's access (IMF
// copies them, not the opaque) is refused outright.
int OpenOwnFileOnly(AVFormatContext* context, AVIOContext** stream, const char* url, int flags,
                    AVDictionary** options) {
    auto* access = static_cast<OwnFileAccess*>(context->opaque);
    if (access == nullptr || url == nullptr || access->url != url || (flags & AVIO_FLAG_WRITE) != 0 ||
        access->openStream != nullptr)
        return AVERROR(EPERM);
    // The context's own whitelist admits no protocol, for the demuxers that
    // open through FFmpeg without this callback (concat, DASH); the file
    // itself is read through the file protocol alone.
    char fileProtocol[] = "file";
    char* const admitsNone = context->protocol_whitelist;
    context->protocol_whitelist = fileProtocol;
    const int opened = access->defaultOpen(context, stream, url, flags, options);
    context->protocol_whitelist = admitsNone;
    if (opened >= 0) access->openStream = *stream;
    return opened;
}

DemuxerCloseResult CloseOwnFile(AVFormatContext* context, AVIOContext* stream) {
    auto* access = static_cast<OwnFileAccess*>(context->opaque);
    // Without the access no open succeeded, so there is no stream of ours to close.
    if (access == nullptr) return DemuxerCloseResult();
    if (stream == access->openStream) access->openStream = nullptr;
    return access->defaultClose(context, stream);
}

}  // namespace

bool OpenDemuxer(AVFormatContext** context, OwnFileAccess* access) {
    AVFormatContext* opening = ffmpeg.avformat_alloc_context();
    if (opening == nullptr) return false;
    access->defaultOpen = opening->io_open;
    access->defaultClose = opening->MEDIA_DEMUXER_CLOSE;
    access->openStream = nullptr;
    opening->opaque = access;
    opening->io_open = OpenOwnFileOnly;
    opening->MEDIA_DEMUXER_CLOSE = CloseOwnFile;
    AVDictionary* options = nullptr;
    ffmpeg.av_dict_set(&options, "protocol_whitelist", "", 0);
    // An image demuxer reads the name as the file's own, not as a numbered
    // sequence or a wildcard over its folder.
    ffmpeg.av_dict_set(&options, "pattern_type", "none", 0);
    const int opened = ffmpeg.avformat_open_input(&opening, access->url.c_str(), nullptr, &options);
    ffmpeg.av_dict_free(&options);
    // A failed open has freed the context and cleared `opening`.
    *context = opening;
    return opened >= 0;
}

}  // namespace MEDIA_SERIES_NAMESPACE
