// The one list of FFmpeg libraries and entry points the library binds.
// Everything else is derived from it: the table's fields, the look-up, the
// test stubs and every list of library file names.
//   C, C++:  expand MEDIA_LIBRARIES / MEDIA_ENTRY_POINTS with an X macro.
//   CMake:   the top-level CMakeLists.txt includes cmake/MediaLibraries.cmake,
//            which reads this file and sets MEDIAMETA_MEDIA_LIBRARIES (first
//            column), MEDIAMETA_LINUX_LIBRARY_FILES and
//            MEDIAMETA_WINDOWS_LIBRARY_FILES, each in load order.
//   Shell:   cmake -D MEDIAMETA_PRINT=windows -P cmake/MediaLibraries.cmake
//            prints the Windows file names, one a line, in load order
//            (MEDIAMETA_PRINT=linux: the Linux ones).
// That reader takes the library lines as written below: the name, then the
// Linux and the Windows file name in double quotes. No other line of this file
// may hold a quoted name.
#pragma once

// Loaded in this order, the order include/mediameta.h promises hosts, and
// released in the same order.
#define MEDIA_LIBRARIES(X)                                  \
    X(Swresample, "libswresample.so.4", "swresample-4.dll") \
    X(Avcodec, "libavcodec.so.59", "avcodec-59.dll")        \
    X(Swscale, "libswscale.so.6", "swscale-6.dll")          \
    X(Avformat, "libavformat.so.59", "avformat-59.dll")     \
    X(Avutil, "libavutil.so.57", "avutil-57.dll")

// Every entry of the table: X(library, function). The order of look-up is free.
#define MEDIA_ENTRY_POINTS(X) MEDIA_CALLED_ENTRY_POINTS(X) MEDIA_UNCALLED_ENTRY_POINTS(X)

// The entries the library calls.
#define MEDIA_CALLED_ENTRY_POINTS(X)          \
    X(Avformat, avformat_alloc_context)       \
    X(Avformat, avformat_open_input)          \
    X(Avformat, avformat_find_stream_info)    \
    X(Avformat, av_find_best_stream)          \
    X(Avformat, avformat_close_input)         \
    X(Avformat, avformat_seek_file)           \
    X(Avformat, av_read_frame)                \
    X(Avformat, av_seek_frame)                \
    X(Avformat, av_stream_get_side_data)      \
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
// bind takes the five files only as the whole FFmpeg 5.1 series, so a set that
// lacks any of them (a cut-down build, another series) is refused at load, all
// or nothing. Dropping one would accept sets that hosts are told are refused.
// (The fuzzer calls av_log_set_level to keep FFmpeg quiet.)
#define MEDIA_UNCALLED_ENTRY_POINTS(X)            \
    X(Avformat, av_guess_sample_aspect_ratio)     \
    X(Avformat, avio_feof)                        \
    X(Avformat, avformat_queue_attached_pictures) \
    X(Avformat, av_read_play)                     \
    X(Avformat, av_read_pause)                    \
    X(Avformat, av_dump_format)                   \
    X(Avformat, avformat_network_init)            \
    X(Avformat, avio_seek)                        \
    X(Avformat, avformat_configuration)           \
    X(Avcodec, avcodec_close)                     \
    X(Avcodec, av_init_packet)                    \
    X(Avcodec, av_packet_ref)                     \
    X(Avcodec, avsubtitle_free)                   \
    X(Avcodec, avcodec_decode_subtitle2)          \
    X(Avcodec, avcodec_find_decoder_by_name)      \
    X(Avcodec, av_rdft_end)                       \
    X(Avutil, av_free)                            \
    X(Avutil, av_usleep)                          \
    X(Avutil, av_gettime)                         \
    X(Avutil, av_opt_get_int)                     \
    X(Avutil, av_get_bytes_per_sample)            \
    X(Avutil, av_get_sample_fmt_name)             \
    X(Avutil, av_get_default_channel_layout)      \
    X(Avutil, av_get_channel_layout_nb_channels)  \
    X(Avutil, av_samples_get_buffer_size)         \
    X(Avutil, av_strlcpy)                         \
    X(Avutil, av_mallocz)                         \
    X(Avutil, av_log_set_level)                   \
    X(Avutil, av_log_set_callback)                \
    X(Swresample, swr_convert)                    \
    X(Swresample, swr_set_compensation)           \
    X(Swresample, swr_init)                       \
    X(Swresample, swr_alloc_set_opts)             \
    X(Swresample, swr_free)
