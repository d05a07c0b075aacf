// The one list of FFmpeg series, libraries and entry points the library binds.
// Everything else is derived from it: each series' table, the look-up, the
// test stubs and every list of library file names.
//   C, C++:  expand MEDIA_SERIES, MEDIA_LIBRARIES and a series' entries
//            (MEDIA_ENTRY_POINTS_<S>) with an X macro.
//   CMake:   the top-level CMakeLists.txt includes cmake/MediaLibraries.cmake,
//            which reads this file and sets MEDIAMETA_FFMPEG_SERIES (newest
//            first), MEDIAMETA_MEDIA_LIBRARIES and, for each series S,
//            MEDIAMETA_SERIES_<S>_RELEASE, MEDIAMETA_LINUX_LIBRARY_FILES_<S>
//            and MEDIAMETA_WINDOWS_LIBRARY_FILES_<S>, each in load order.
//   Shell:   cmake -D MEDIAMETA_PRINT=series -P cmake/MediaLibraries.cmake
//            prints "SERIES RELEASE" a line, newest first;
//            cmake -D MEDIAMETA_PRINT=linux|windows -D MEDIAMETA_SERIES=S -P ...
//            prints that series' file names, one a line, in load order.
// That reader takes the series and library lines as written below. No other
// line of this file may hold a quoted name.
#pragma once

// The release series, newest first: a process binds the first whose five
// files and every entry are all there, and drives that one for its life. A
// series is named by its libavformat major; then come its release and the
// majors of the five libraries in load order.
//   X(series, release, swresample, avcodec, swscale, avformat, avutil)
#define MEDIA_SERIES(X)             \
    X(63, "9.x", 7, 63, 10, 63, 61) \
    X(62, "8.x", 6, 62, 9, 62, 60)  \
    X(61, "7.x", 5, 61, 8, 61, 59)  \
    X(59, "5.1", 4, 59, 6, 59, 57)  \
    X(58, "4.x", 3, 58, 5, 58, 56)

// Loaded in this order, the order include/mediameta.h promises hosts, and
// released in the same order: X(library, file stem). The files are
// "lib<stem>.so.<major>" on Linux and "<stem>-<major>.dll" on Windows.
#define MEDIA_LIBRARIES(X)      \
    X(Swresample, "swresample") \
    X(Avcodec, "avcodec")       \
    X(Swscale, "swscale")       \
    X(Avformat, "avformat")     \
    X(Avutil, "avutil")

// Each series' table: the entries of every series, and those of the groups
// below that the series has. X(library, function); the order of look-up is free.
#define MEDIA_ENTRY_POINTS_63(X) \
    MEDIA_ENTRIES_ALL(X) MEDIA_ENTRIES_FROM_59(X) MEDIA_ENTRIES_FROM_61(X) MEDIA_ENTRIES_FROM_62(X)
#define MEDIA_ENTRY_POINTS_62(X) \
    MEDIA_ENTRIES_ALL(X) MEDIA_ENTRIES_FROM_59(X) MEDIA_ENTRIES_FROM_61(X) MEDIA_ENTRIES_FROM_62(X)
#define MEDIA_ENTRY_POINTS_61(X) \
    MEDIA_ENTRIES_ALL(X) MEDIA_ENTRIES_FROM_59(X) MEDIA_ENTRIES_FROM_61(X) MEDIA_ENTRIES_UNTIL_61(X)
#define MEDIA_ENTRY_POINTS_59(X) \
    MEDIA_ENTRIES_ALL(X) MEDIA_ENTRIES_FROM_59(X) MEDIA_ENTRIES_UNTIL_61(X) MEDIA_ENTRIES_UNTIL_59(X)
#define MEDIA_ENTRY_POINTS_58(X) MEDIA_ENTRIES_ALL(X) MEDIA_ENTRIES_UNTIL_61(X) MEDIA_ENTRIES_UNTIL_59(X)

#define MEDIA_ENTRIES_ALL(X) MEDIA_CALLED_ENTRY_POINTS(X) MEDIA_UNCALLED_ENTRY_POINTS(X)

// The entries of every series that the library calls.
#define MEDIA_CALLED_ENTRY_POINTS(X)          \
    X(Avformat, avformat_alloc_context)       \
    X(Avformat, avformat_open_input)          \
    X(Avformat, av_probe_input_buffer2)       \
    X(Avformat, avformat_find_stream_info)    \
    X(Avformat, av_find_best_stream)          \
    X(Avformat, avformat_close_input)         \
    X(Avformat, avformat_seek_file)           \
    X(Avformat, av_read_frame)                \
    X(Avformat, av_seek_frame)                \
    X(Avformat, avio_seek)                    \
    X(Avcodec, avcodec_find_decoder)          \
    X(Avcodec, avcodec_alloc_context3)        \
    X(Avcodec, avcodec_parameters_to_context) \
    X(Avcodec, avcodec_open2)                 \
    X(Avcodec, avcodec_free_context)          \
    X(Avcodec, avcodec_flush_buffers)         \
    X(Avcodec, avcodec_send_packet)           \
    X(Avcodec, avcodec_receive_frame)         \
    X(Avcodec, av_packet_alloc)               \
    X(Avcodec, av_packet_free)                \
    X(Avcodec, av_packet_unref)               \
    X(Avutil, av_frame_alloc)                 \
    X(Avutil, av_display_rotation_get)        \
    X(Avutil, av_frame_free)                  \
    X(Avutil, av_frame_unref)                 \
    X(Avutil, av_dict_set)                    \
    X(Avutil, av_dict_get)                    \
    X(Avutil, av_dict_count)                  \
    X(Avutil, av_dict_free)                   \
    X(Avutil, av_malloc)                      \
    X(Avutil, av_freep)                       \
    X(Swscale, sws_getCachedContext)          \
    X(Swscale, sws_scale)                     \
    X(Swscale, sws_setColorspaceDetails)      \
    X(Swscale, sws_getCoefficients)           \
    X(Swscale, sws_freeContext)

// Bound but never called by the library. They must resolve all the same: the
// bind takes five files only as one whole series, so a set that lacks any of
// them (a cut-down build, a mix of series) is refused at load, all or nothing.
// (The fuzzer calls av_log_set_level to keep FFmpeg quiet.)
#define MEDIA_UNCALLED_ENTRY_POINTS(X)            \
    X(Avformat, av_guess_sample_aspect_ratio)     \
    X(Avformat, avio_feof)                        \
    X(Avformat, avformat_queue_attached_pictures) \
    X(Avformat, av_read_play)                     \
    X(Avformat, av_read_pause)                    \
    X(Avformat, av_dump_format)                   \
    X(Avformat, avformat_network_init)            \
    X(Avformat, avformat_configuration)           \
    X(Avcodec, av_init_packet)                    \
    X(Avcodec, av_packet_ref)                     \
    X(Avcodec, avsubtitle_free)                   \
    X(Avcodec, avcodec_decode_subtitle2)          \
    X(Avcodec, avcodec_find_decoder_by_name)      \
    X(Avutil, av_free)                            \
    X(Avutil, av_usleep)                          \
    X(Avutil, av_gettime)                         \
    X(Avutil, av_opt_get_int)                     \
    X(Avutil, av_get_bytes_per_sample)            \
    X(Avutil, av_get_sample_fmt_name)             \
    X(Avutil, av_samples_get_buffer_size)         \
    X(Avutil, av_strlcpy)                         \
    X(Avutil, av_mallocz)                         \
    X(Avutil, av_log_set_level)                   \
    X(Avutil, av_log_set_callback)                \
    X(Swresample, swr_convert)                    \
    X(Swresample, swr_set_compensation)           \
    X(Swresample, swr_init)                       \
    X(Swresample, swr_free)

// Where a series dropped an entry, its successor takes the place. The groups
// are named by libavformat majors, both ends included.

// The container's side data (the display matrix, HDR light levels): read
// through the stream until 5.1, through its codec parameters from 7.0 on.
// 5.0 lacks the new channel layouts (av_channel_layout_default,
// swr_alloc_set_opts2), so the series of libavformat 59 is 5.1.
#define MEDIA_ENTRIES_UNTIL_59(X)                \
    X(Avformat, av_stream_get_side_data)         \
    X(Avutil, av_get_default_channel_layout)     \
    X(Avutil, av_get_channel_layout_nb_channels) \
    X(Swresample, swr_alloc_set_opts)
#define MEDIA_ENTRIES_FROM_59(X)         \
    X(Avutil, av_channel_layout_default) \
    X(Swresample, swr_alloc_set_opts2)
#define MEDIA_ENTRIES_FROM_61(X) X(Avcodec, av_packet_side_data_get)
// Gone in 8.0: avcodec_free_context and av_tx_uninit take their places.
#define MEDIA_ENTRIES_UNTIL_61(X) \
    X(Avcodec, avcodec_close)     \
    X(Avcodec, av_rdft_end)
#define MEDIA_ENTRIES_FROM_62(X) X(Avutil, av_tx_uninit)
