/* A host as a Windows developer writes it from the zip alone: its header, and
 * one of its import libraries at link time. Calls all twelve functions on one
 * file and prints what they answer, one line each (tags one line per tag):
 *   zip_host FILE
 * The library's own diagnostic lines come in between. */
#include <stdio.h>
#include <stdlib.h>

#include "mediameta.h"

enum { kBoxWidth = 160, kBoxHeight = 120 };

static void PrintTags(MetadataExtractor* extractor, int source, const char* name) {
    char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
    EnumMetadata(extractor, source);
    while (GetNextMetadata(extractor, key, value)) printf("%s tag %s=%s\n", name, key, value);
}

/* The box of the canvas's non-zero pixels: where the picture lies between the bands. */
static void PrintThumbnail(MetadataExtractor* extractor) {
    uint8_t* canvas = calloc(kBoxWidth * kBoxHeight, 4);
    int drawn = canvas != NULL && GetThumbnail(extractor, canvas, 1, kBoxWidth, kBoxHeight);
    int left = kBoxWidth, top = kBoxHeight, right = -1, bottom = -1;
    for (int y = 0; drawn && y < kBoxHeight; ++y)
        for (int x = 0; x < kBoxWidth; ++x) {
            const uint8_t* pixel = canvas + (y * kBoxWidth + x) * 4;
            if ((pixel[0] | pixel[1] | pixel[2] | pixel[3]) == 0) continue;
            if (x < left) left = x;
            if (x > right) right = x;
            if (y < top) top = y;
            if (y > bottom) bottom = y;
        }
    printf("thumbnail %d: %dx%d at %d,%d in %dx%d\n", drawn, right - left + 1, bottom - top + 1, left, top, kBoxWidth,
           kBoxHeight);
    free(canvas);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: zip_host FILE\n");
        return 2;
    }
    MetadataExtractor* extractor = CreateMetadataExtractor();
    if (extractor == NULL) {
        printf("CreateMetadataExtractor: NULL\n");
        return 1;
    }
    if (!OpenMetadataExtractor(extractor, argv[1])) {
        printf("OpenMetadataExtractor: 0\n");
        DeleteMetadataExtractor(extractor);
        return 1;
    }
    int32_t width = 0, height = 0;
    GetVideoSize(extractor, &width, &height);
    char format[MEDIAMETA_TEXT_SIZE] = "";
    int formatKnown = GetFormat(extractor, format);
    int64_t length = GetLengthMetadataExtractor(extractor);
    printf("video %d audio %d %dx%d\n", (int)IsVideoPresent(extractor), (int)IsAudioPresent(extractor), (int)width,
           (int)height);
    printf("format %d %s\n", formatKnown, format);
    printf("length %lld s\n", (long long)length);
    PrintTags(extractor, 0, "container");
    PrintTags(extractor, 1, "video");
    PrintTags(extractor, 2, "audio");
    PrintThumbnail(extractor);
    CloseMetadataExtractor(extractor);
    /* Closed: no decoder, so no format, while the stream answers stay. */
    printf("closed: format %d video %d\n", (int)GetFormat(extractor, format), (int)IsVideoPresent(extractor));
    DeleteMetadataExtractor(extractor);
    return 0;
}
