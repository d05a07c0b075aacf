// The one-file guard: a demuxer opens the file it was given, one stream of it
// at a time, and nothing else. Compiled once per series.
#pragma once

#include <string>

#include "binding/media_entry_points.h"
#include "extractor/series_differences.h"

namespace MEDIA_SERIES_NAMESPACE {

// What a demuxer may open: the file it was given, one stream of it at a time,
// and nothing else. A playlist, a concat list, a manifest, an image sequence or a
// reference movie gets only what the file holds itself. Outlives its demuxer.
struct OwnFileAccess {
    std::string url;  // the file's own URL (DemuxerUrl)
    decltype(AVFormatContext::io_open) defaultOpen = nullptr;
    DemuxerClose defaultClose = nullptr;
    const AVIOContext* openStream = nullptr;  // the file's stream while it is open
    bool othersAsked = false;                 // another file was asked for, or the file a second time
    int failure = 0;                          // why the last OpenDemuxer failed (an errno value), else 0
};

// Opens the demuxer of the file at access->url with OwnFileAccess rules; the
// URL's "file:" keeps its name from being read as another protocol. False when
// it cannot be opened (`*context` is then null), with access->failure: the
// system's reason when the file itself did not open (EACCES ...), ENOTSUP for a
// playlist (its demuxer needs other files), ENOMEM, else EINVAL (not media
// FFmpeg reads). `access` must outlive the demuxer.
bool OpenDemuxer(AVFormatContext** context, OwnFileAccess* access);

}  // namespace MEDIA_SERIES_NAMESPACE
