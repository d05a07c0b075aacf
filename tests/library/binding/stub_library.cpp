// A stand-in for one FFmpeg library of one series (MEDIA_SERIES_ID): exports
// that library's entry points of the series as empty functions and records
// its loading and unloading in $STUB_LOG.
#include <cstdio>
#include <cstdlib>

#include "binding/series.h"

#define STUB_EXPORT(function) \
    extern "C" __attribute__((visibility("default"))) void function() {}
#define STUB_SKIP(function)

#define STUB_LIBRARY_CHOICE(library) STUB_CHOICE_##library
#ifdef STUB_Swresample
#define STUB_CHOICE_Swresample STUB_EXPORT
#else
#define STUB_CHOICE_Swresample STUB_SKIP
#endif
#ifdef STUB_Avcodec
#define STUB_CHOICE_Avcodec STUB_EXPORT
#else
#define STUB_CHOICE_Avcodec STUB_SKIP
#endif
#ifdef STUB_Swscale
#define STUB_CHOICE_Swscale STUB_EXPORT
#else
#define STUB_CHOICE_Swscale STUB_SKIP
#endif
#ifdef STUB_Avformat
#define STUB_CHOICE_Avformat STUB_EXPORT
#else
#define STUB_CHOICE_Avformat STUB_SKIP
#endif
#ifdef STUB_Avutil
#define STUB_CHOICE_Avutil STUB_EXPORT
#else
#define STUB_CHOICE_Avutil STUB_SKIP
#endif

#ifdef MEDIA_SERIES_ID
#define STUB_ENTRY(library, function) STUB_LIBRARY_CHOICE(library)(function)
MEDIA_SERIES_ENTRY_POINTS(STUB_ENTRY)
#endif

static void Record(const char* event) {
    const char* path = getenv("STUB_LOG");
    if (path == nullptr) return;
    if (FILE* log = fopen(path, "a")) {
        fprintf(log, "%s %s\n", event, STUB_NAME);
        fclose(log);
    }
}

// Runs while the library is being loaded, before dlopen returns to its caller.
__attribute__((constructor)) static void Loaded() { Record("load"); }
__attribute__((destructor)) static void Unloaded() { Record("unload"); }
