// One series' table of FFmpeg functions, each field typed by that series' own
// declaration. Compiled once per series (binding/series.h).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libavutil/tx.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
#if LIBAVCODEC_VERSION_MAJOR < 62
#include <libavcodec/avfft.h>
#endif
}

#include "binding/series.h"

#ifndef MEDIA_SERIES_ID
#error "FFmpeg's tables are compiled once per series: define MEDIA_SERIES_ID, its libavformat major"
#endif
static_assert(LIBAVFORMAT_VERSION_MAJOR == MEDIA_SERIES_ID, "the headers are not of the series compiled for");

namespace MEDIA_SERIES_NAMESPACE {

// Some bound entries are deprecated in their series; naming their type is not a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct MediaEntryPoints {
#define MEDIA_ENTRY_FIELD(library, function) decltype(&::function) function;
    MEDIA_SERIES_ENTRY_POINTS(MEDIA_ENTRY_FIELD)
#undef MEDIA_ENTRY_FIELD
};
#pragma GCC diagnostic pop

// Filled once at load time, read-only afterwards; all null when unbound.
extern MediaEntryPoints ffmpeg;

}  // namespace MEDIA_SERIES_NAMESPACE
