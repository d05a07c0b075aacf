// The FFmpeg series this build can drive. The code that touches FFmpeg is
// compiled once per series, against that series' own headers
// (third_party/ffmpeg/<series>/), into a namespace of its own, ffmpeg<series>:
// each series' structures lie out differently, so one compiled reader cannot
// serve two. This header names what each of them offers the code compiled once.
#pragma once

#include "binding/entry_point_list.h"

#define MEDIA_CONCATENATE_(a, b) a##b
#define MEDIA_CONCATENATE(a, b) MEDIA_CONCATENATE_(a, b)

#ifdef __cplusplus
class MetadataExtractor;

#define MEDIA_SERIES_DECLARATIONS(series, release, swresample, avcodec, swscale, avformat, avutil) \
    namespace ffmpeg##series {                                                                     \
        /* Loads the series' five files in order and resolves every entry of its */                \
        /* table. False at the first file or entry that is missing; what was     */                \
        /* loaded stays until UnbindSeries.                                      */                \
        bool BindSeries();                                                                         \
        /* Clears every entry of the table, then releases every loaded file in   */                \
        /* load order and clears its handle.                                     */                \
        void UnbindSeries();                                                                       \
        /* A new extractor that drives this series; null when out of memory.     */                \
        ::MetadataExtractor* NewSeriesExtractor();                                                 \
    }
MEDIA_SERIES(MEDIA_SERIES_DECLARATIONS)
#undef MEDIA_SERIES_DECLARATIONS
#endif

// Inside the code compiled for one series (MEDIA_SERIES_ID, its libavformat
// major): that series' namespace and its entries.
#ifdef MEDIA_SERIES_ID
#define MEDIA_SERIES_NAMESPACE MEDIA_CONCATENATE(ffmpeg, MEDIA_SERIES_ID)
#define MEDIA_SERIES_ENTRY_POINTS MEDIA_CONCATENATE(MEDIA_ENTRY_POINTS_, MEDIA_SERIES_ID)
#endif
