/* The stand-in's changes, by the file's name: "CRASH" crashes in av_read_frame,
 * "HANG" never comes back from it, "SLOW" waits 1.5 s in its first call,
 * "EMPTY" finds no packet at all, "NOSEEK" has every seek by time refused, and
 * "GREEDY" asks for 512 MiB in its first call (unused, given back), failing as
 * FFmpeg does when that is refused.
 * With STAND_IN_LOADER_LINE set, it prints that line on standard error once
 * loaded, as a loader's complaint would be. */
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern __attribute__((visibility("hidden"))) void* real_avformat_open_input;
extern __attribute__((visibility("hidden"))) void* real_av_read_frame;
extern __attribute__((visibility("hidden"))) void* real_avformat_seek_file;

__attribute__((constructor)) static void SayLoaded(void) {
    const char* line = getenv("STAND_IN_LOADER_LINE");
    if (line == NULL) return;
    if (write(STDERR_FILENO, line, strlen(line)) < 0 || write(STDERR_FILENO, "\n", 1) < 0) return;
}

enum { kPlain, kCrash, kHang, kSlow, kEmpty, kNoSeek, kGreedy };
static int marked;

int avformat_open_input(void** context, const char* url, const void* format, void** options) {
    marked = url == NULL             ? kPlain
             : strstr(url, "CRASH")  ? kCrash
             : strstr(url, "HANG")   ? kHang
             : strstr(url, "SLOW")   ? kSlow
             : strstr(url, "EMPTY")  ? kEmpty
             : strstr(url, "NOSEEK") ? kNoSeek
             : strstr(url, "GREEDY") ? kGreedy
                                     : kPlain;
    return ((int (*)(void**, const char*, const void*, void**))real_avformat_open_input)(context, url, format, options);
}

int av_read_frame(void* context, void* packet) {
    if (marked == kCrash) raise(SIGSEGV);
    while (marked == kHang) pause();
    if (marked == kSlow) {
        usleep(1500 * 1000);
        marked = kPlain;
    }
    if (marked == kEmpty) return -0x20464F45; /* AVERROR_EOF */
    if (marked == kGreedy) {
        void* volatile block = malloc((size_t)512 << 20); /* volatile: not elided */
        if (block == NULL) return -ENOMEM;                /* AVERROR(ENOMEM) */
        free(block);
        marked = kPlain;
    }
    return ((int (*)(void*, void*))real_av_read_frame)(context, packet);
}

int avformat_seek_file(void* context, int stream, int64_t least, int64_t target, int64_t most, int flags) {
    if (marked == kNoSeek) return -EPERM; /* AVERROR(EPERM) */
    return ((int (*)(void*, int, int64_t, int64_t, int64_t, int))real_avformat_seek_file)(context, stream, least,
                                                                                          target, most, flags);
}
