// The one list of FFmpeg entry points the library binds: library, function name.
// Everything else (the table's fields, the look-up, the count, the test stubs)
// is derived from it. Every entry must resolve, called or not.
#pragma once

#define MEDIA_LIBRARIES(X)                           \
    X(Swresample, "libswresample.so.4", "swresample-4.dll") \
    X(Avcodec, "libavcodec.so.59", "avcodec-59.dll")        \
    X(Swscale, "libswscale.so.6", "swscale-6.dll")          \
    X(Avformat, "libavformat.so.59", "avformat-59.dll")     \
    X(Avutil, "libavutil.so.57", "avutil-57.dll")

#define MEDIA_ENTRY_POINTS(X)                        \
    X(Avformat, avformat_open_input)                 \
    X(Avformat, avformat_find_stream_info)           \
    X(Avformat, av_find_best_stream)                 \
    X(Avformat, avformat_close_input)                \
    X(Avformat, avformat_seek_file)                  \
    X(Avformat, av_read_frame)                       \
    X(Avformat, av_seek_frame)                       \
    X(Avformat, av_stream_get_side_data)             \
    X(Avformat, av_guess_sample_aspect_ratio)        \
    X(Avformat, avio_feof)                           \
    X(Avformat, avformat_queue_attached_pictures)    \
    X(Avformat, av_read_play)                        \
    X(Avformat, av_read_pause)                       \
    X(Avformat, av_dump_format)                      \
    X(Avformat, avformat_alloc_context)              \
    X(Avformat, avformat_network_init)               \
    X(Avformat, avio_seek)                           \
    X(Avformat, avformat_configuration)              \
    X(Avcodec, avcodec_find_decoder)                 \
    X(Avcodec, avcodec_alloc_context3)               \
    X(Avcodec, avcodec_parameters_to_context)        \
    X(Avcodec, avcodec_open2)                        \
    X(Avcodec, avcodec_close)                        \
    X(Avcodec, avcodec_free_context)                 \
    X(Avcodec, avcodec_flush_buffers)                \
    X(Avcodec, avcodec_send_packet)                  \
    X(Avcodec, avcodec_receive_frame)                \
    X(Avcodec, av_init_packet)                       \
    X(Avcodec, av_packet_alloc)                      \
    X(Avcodec, av_packet_free)                       \
    X(Avcodec, av_packet_unref)                      \
    X(Avcodec, av_packet_ref)                        \
    X(Avcodec, avsubtitle_free)                      \
    X(Avcodec, avcodec_decode_subtitle2)             \
    X(Avcodec, avcodec_find_decoder_by_name)         \
    X(Avcodec, av_rdft_end)                          \
    X(Avutil, av_frame_alloc)                        \
    X(Avutil, av_display_rotation_get)               \
    X(Avutil, av_frame_free)                         \
    X(Avutil, av_frame_unref)                        \
    X(Avutil, av_dict_set)                           \
    X(Avutil, av_dict_get)                           \
    X(Avutil, av_dict_count)                         \
    X(Avutil, av_dict_free)                          \
    X(Avutil, av_malloc)                             \
    X(Avutil, av_freep)                              \
    X(Avutil, av_free)                               \
    X(Avutil, av_usleep)                             \
    X(Avutil, av_gettime)                            \
    X(Avutil, av_opt_get_int)                        \
    X(Avutil, av_get_bytes_per_sample)               \
    X(Avutil, av_get_sample_fmt_name)                \
    X(Avutil, av_get_default_channel_layout)         \
    X(Avutil, av_get_channel_layout_nb_channels)     \
    X(Avutil, av_samples_get_buffer_size)            \
    X(Avutil, av_strlcpy)                            \
    X(Avutil, av_mallocz)                            \
    X(Avutil, av_log_set_level)                      \
    X(Avutil, av_log_set_callback)                   \
    X(Swscale, sws_getCachedContext)                 \
    X(Swscale, sws_scale)                            \
    X(Swscale, sws_freeContext)                      \
    X(Swresample, swr_convert)                       \
    X(Swresample, swr_set_compensation)              \
    X(Swresample, swr_init)                          \
    X(Swresample, swr_alloc_set_opts)                \
    X(Swresample, swr_free)
