/* A stand-in libavformat of the test series (MEDIA_SERIES_ID) for the command's tests: every function the
 * library binds jumps to the real libavformat, loaded from its own path.
 * stand_in_hooks.c replaces two of them (these forwarders are weak). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "binding/series.h"

#define FORWARD_Avformat(name)                                          \
    __attribute__((visibility("hidden"))) void* real_##name;            \
    __asm__(".text\n.weak " #name "\n.type " #name ",@function\n" #name \
            ":\n"                                                       \
            "\tjmp *real_" #name "(%rip)\n");
#define FORWARD_Avcodec(name)
#define FORWARD_Avutil(name)
#define FORWARD_Swscale(name)
#define FORWARD_Swresample(name)
#define FORWARD(library, name) FORWARD_##library(name)
MEDIA_SERIES_ENTRY_POINTS(FORWARD)

#define RESOLVE_Avformat(name) real_##name = dlsym(real, #name);
#define RESOLVE_Avcodec(name)
#define RESOLVE_Avutil(name)
#define RESOLVE_Swscale(name)
#define RESOLVE_Swresample(name)
#define RESOLVE(library, name) RESOLVE_##library(name)

__attribute__((constructor)) static void LoadRealLibrary(void) {
    void* real = dlopen(REAL_AVFORMAT, RTLD_NOW | RTLD_LOCAL);
    if (real == NULL) {
        fprintf(stderr, "stand-in libavformat: %s\n", dlerror());
        abort();
    }
    MEDIA_SERIES_ENTRY_POINTS(RESOLVE)
}
