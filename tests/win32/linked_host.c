/* A C host that links mediameta.dll's import library instead of looking the
 * functions up: the loader resolves all twelve imports by their decorated
 * names, or refuses to start the program.
 *   linked_host FILE   prints what the library answers for a tagged video */
#include <stdio.h>
#include <stdlib.h>

#include "mediameta.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    MetadataExtractor* extractor = CreateMetadataExtractor();
    if (extractor == NULL || !OpenMetadataExtractor(extractor, argv[1])) return 1;
    int32_t width = 0, height = 0;
    GetVideoSize(extractor, &width, &height);
    char format[MEDIAMETA_TEXT_SIZE] = "";
    GetFormat(extractor, format);
    int64_t length = GetLengthMetadataExtractor(extractor);
    char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
    int tags = 0;
    EnumMetadata(extractor, 0);
    while (GetNextMetadata(extractor, key, value)) ++tags;
    uint8_t* canvas = malloc(64 * 48 * 4);
    int drawn = canvas != NULL && GetThumbnail(extractor, canvas, 1, 64, 48);
    /* One line after the library's own, which share this stdout. */
    printf("video %d audio %d %dx%d %s %lld s, container tags %d, thumbnail %d\n", (int)IsVideoPresent(extractor),
           (int)IsAudioPresent(extractor), (int)width, (int)height, format, (long long)length, tags, drawn);
    free(canvas);
    CloseMetadataExtractor(extractor);
    DeleteMetadataExtractor(extractor);
    return 0;
}
