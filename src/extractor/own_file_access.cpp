#include "extractor/own_file_access.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace MEDIA_SERIES_NAMESPACE {

namespace {

// Opens the file itself, and nothing else, for the demuxer (its io_open).
// A nested demuxer that took the callbacks without the file's access (IMF
// copies them, not the opaque) is refused outright.
int OpenOwnFileOnly(AVFormatContext* context, AVIOContext** stream, const char* url, int flags,
                    AVDictionary** options) {
    auto* access = static_cast<OwnFileAccess*>(context->opaque);
    if (access == nullptr) return AVERROR(EPERM);
    if (url == nullptr || access->url != url || (flags & AVIO_FLAG_WRITE) != 0 || access->openStream != nullptr) {
        access->othersAsked = true;
        return AVERROR(EPERM);
    }
    // The context's own whitelist admits no protocol, for the demuxers that
    // open through FFmpeg without this callback (concat, DASH); the file
    // itself is read through the file protocol alone.
    char fileProtocol[] = "file";
    char* const admitsNone = context->protocol_whitelist;
    context->protocol_whitelist = fileProtocol;
    const int opened = access->defaultOpen(context, stream, url, flags, options);
    context->protocol_whitelist = admitsNone;
    if (opened >= 0) access->openStream = *stream;
    // The system's reason (EACCES, ENOENT ...) when the file itself did not open.
    else if (access->failure == 0)
        access->failure = AVUNERROR(opened);
    return opened;
}

DemuxerCloseResult CloseOwnFile(AVFormatContext* context, AVIOContext* stream) {
    auto* access = static_cast<OwnFileAccess*>(context->opaque);
    // Without the access no open succeeded, so there is no stream of ours to close.
    if (access == nullptr) return DemuxerCloseResult();
    if (stream == access->openStream) access->openStream = nullptr;
    return access->defaultClose(context, stream);
}

// A playlist's demuxer opens other files through FFmpeg itself (concat, DASH),
// past io_open, where the empty protocol whitelist refuses them; it is known by
// what the file's first bytes probe as.
bool ProbesAsPlaylist(const OwnFileAccess& access) {
    // Playlists say what they are in their first line.
    constexpr unsigned kProbeBytes = 4096;
    std::vector<char> url;
    try {
        url.assign(access.url.c_str(), access.url.c_str() + access.url.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    AVFormatContext* probing = ffmpeg.avformat_alloc_context();
    if (probing == nullptr) return false;
    // Lent for the probe: FFmpeg's io_open reads both, and the context would free them.
    char fileProtocol[] = "file";
    probing->protocol_whitelist = fileProtocol;
    probing->url = url.data();
    AVIOContext* stream = nullptr;
    decltype(AVFormatContext::iformat) format = nullptr;
    if (access.defaultOpen(probing, &stream, access.url.c_str(), AVIO_FLAG_READ, nullptr) >= 0) {
        if (ffmpeg.av_probe_input_buffer2(stream, &format, access.url.c_str(), nullptr, 0, kProbeBytes) < 0)
            format = nullptr;
        access.defaultClose(probing, stream);
    }
    probing->protocol_whitelist = nullptr;
    probing->url = nullptr;
    ffmpeg.avformat_close_input(&probing);
    if (format == nullptr) return false;
    for (const char* playlist : {"hls", "concat", "dash"})
        if (std::strcmp(format->name, playlist) == 0) return true;
    return false;
}

int OpenFailure(const OwnFileAccess& access, int opened) {
    if (access.failure != 0) return access.failure;
    if (opened == AVERROR(ENOMEM)) return ENOMEM;
    return access.othersAsked || ProbesAsPlaylist(access) ? ENOTSUP : EINVAL;
}

}  // namespace

bool OpenDemuxer(AVFormatContext** context, OwnFileAccess* access) {
    access->othersAsked = false;
    access->failure = 0;
    AVFormatContext* opening = ffmpeg.avformat_alloc_context();
    if (opening == nullptr) {
        access->failure = ENOMEM;
        return false;
    }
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
    if (opened < 0) access->failure = OpenFailure(*access, opened);
    return opened >= 0;
}

}  // namespace MEDIA_SERIES_NAMESPACE
