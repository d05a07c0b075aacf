/* A C host that links mediameta.dll's import library instead of looking the
 * functions up: the loader resolves all twelve imports by their exported
 * names, or refuses to start the program. Built for Linux too, it gives the
 * answers the Windows builds must match file for file.
 *   linked_host FILE...   prints one line per file of what the library answers */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mediameta.h"

enum { kBoxWidth = 160, kBoxHeight = 120 };

static int CountTags(MetadataExtractor* extractor, int source) {
    char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
    int tags = 0;
    EnumMetadata(extractor, source);
    while (GetNextMetadata(extractor, key, value)) ++tags;
    return tags;
}

/* Whether a thumbnail at 1 s is drawn, where the picture lies in the box (its
 * non-zero pixels) and an FNV-1a hash of every byte. */
static void DescribeThumbnail(MetadataExtractor* extractor, char* text, size_t size) {
    uint8_t* canvas = calloc(kBoxWidth * kBoxHeight, 4);
    int drawn = canvas != NULL && GetThumbnail(extractor, canvas, 1, kBoxWidth, kBoxHeight);
    snprintf(text, size, "thumbnail %d", drawn);
    if (drawn) {
        int left = kBoxWidth, top = kBoxHeight, right = -1, bottom = -1;
        uint32_t hash = 2166136261u;
        for (int y = 0; y < kBoxHeight; ++y)
            for (int x = 0; x < kBoxWidth; ++x) {
                const uint8_t* pixel = canvas + (y * kBoxWidth + x) * 4;
                for (int i = 0; i < 4; ++i) hash = (hash ^ pixel[i]) * 16777619u;
                if ((pixel[0] | pixel[1] | pixel[2] | pixel[3]) == 0) continue;
                if (x < left) left = x;
                if (x > right) right = x;
                if (y < top) top = y;
                if (y > bottom) bottom = y;
            }
        size_t used = strlen(text);
        snprintf(text + used, size - used, " %dx%d at %d,%d hash %08lx", right - left + 1, bottom - top + 1, left, top,
                 (unsigned long)hash);
    }
    free(canvas);
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    for (int i = 1; i < argc; ++i) {
        const char* name = strrchr(argv[i], '/');
        const char* backslash = strrchr(argv[i], '\\');
        if (backslash > name) name = backslash;
        name = name != NULL ? name + 1 : argv[i];
        MetadataExtractor* extractor = CreateMetadataExtractor();
        if (extractor == NULL) return 1;
        /* The library's own lines share this stdout: ask everything first, print one line after them. */
        if (!OpenMetadataExtractor(extractor, argv[i])) {
            printf("%s: not opened\n", name);
            DeleteMetadataExtractor(extractor);
            continue;
        }
        int32_t width = 0, height = 0;
        GetVideoSize(extractor, &width, &height);
        char format[MEDIAMETA_TEXT_SIZE] = "";
        GetFormat(extractor, format);
        int64_t length = GetLengthMetadataExtractor(extractor);
        int tags[3] = {CountTags(extractor, 0), CountTags(extractor, 1), CountTags(extractor, 2)};
        char thumbnail[80];
        DescribeThumbnail(extractor, thumbnail, sizeof thumbnail);
        printf("%s: video %d audio %d %dx%d %s %lld s, container tags %d, stream tags %d %d, %s\n", name,
               (int)IsVideoPresent(extractor), (int)IsAudioPresent(extractor), (int)width, (int)height, format,
               (long long)length, tags[0], tags[1], tags[2], thumbnail);
        CloseMetadataExtractor(extractor);
        DeleteMetadataExtractor(extractor);
    }
    return 0;
}
