// The table of FFmpeg functions, each field typed by FFmpeg's own declaration.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avfft.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "binding/entry_point_list.h"

// Some bound entries are deprecated in 5.1; naming their type is not a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct MediaEntryPoints {
#define MEDIA_ENTRY_FIELD(library, function) decltype(&::function) function;
    MEDIA_ENTRY_POINTS(MEDIA_ENTRY_FIELD)
#undef MEDIA_ENTRY_FIELD
};
#pragma GCC diagnostic pop

// Filled once at load time, read-only afterwards; all null when unbound.
extern MediaEntryPoints ffmpeg;
