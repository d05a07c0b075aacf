/* The stand-in's changes: a file whose name holds "CRASH" crashes in
 * av_read_frame, one whose name holds "HANG" never comes back from it, and one
 * whose name holds "NOSEEK" has every seek by time refused. */
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

extern __attribute__((visibility("hidden"))) void* real_avformat_open_input;
extern __attribute__((visibility("hidden"))) void* real_av_read_frame;
extern __attribute__((visibility("hidden"))) void* real_avformat_seek_file;

static int marked; /* 1: crash, 2: hang, 3: seeks refused */

int avformat_open_input(void** context, const char* url, const void* format, void** options) {
    marked = url == NULL                 ? 0
             : strstr(url, "CRASH")      ? 1
             : strstr(url, "HANG")       ? 2
             : strstr(url, "NOSEEK")     ? 3
                                         : 0;
    return ((int (*)(void**, const char*, const void*, void**))real_avformat_open_input)(context, url, format, options);
}

int av_read_frame(void* context, void* packet) {
    if (marked == 1) raise(SIGSEGV);
    while (marked == 2) pause();
    return ((int (*)(void*, void*))real_av_read_frame)(context, packet);
}

int avformat_seek_file(void* context, int stream, int64_t least, int64_t target, int64_t most, int flags) {
    if (marked == 3) return -EPERM; /* AVERROR(EPERM) */
    return ((int (*)(void*, int, int64_t, int64_t, int64_t, int))real_avformat_seek_file)(context, stream, least,
                                                                                         target, most, flags);
}
