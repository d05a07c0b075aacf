/* The stand-in's two changes: a file whose name holds "CRASH" crashes in
 * av_read_frame, one whose name holds "HANG" never comes back from it. */
#include <signal.h>
#include <string.h>
#include <unistd.h>

extern __attribute__((visibility("hidden"))) void* real_avformat_open_input;
extern __attribute__((visibility("hidden"))) void* real_av_read_frame;

static int marked; /* 1: crash, 2: hang */

int avformat_open_input(void** context, const char* url, const void* format, void** options) {
    marked = url == NULL ? 0 : strstr(url, "CRASH") ? 1 : strstr(url, "HANG") ? 2 : 0;
    return ((int (*)(void**, const char*, const void*, void**))real_avformat_open_input)(context, url, format, options);
}

int av_read_frame(void* context, void* packet) {
    if (marked == 1) raise(SIGSEGV);
    while (marked == 2) pause();
    return ((int (*)(void*, void*))real_av_read_frame)(context, packet);
}
