/* A minimal host: prints what the library sees of one file. */
#include <stdio.h>

#include "mediameta.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    MetadataExtractor* extractor = CreateMetadataExtractor();
    if (extractor == NULL) {
        fprintf(stderr, "FFmpeg 5.1 could not be loaded\n");
        return 1;
    }
    /* A failed open leaves nothing to close, so this path only deletes the extractor. */
    if (!OpenMetadataExtractor(extractor, argv[1])) {
        fprintf(stderr, "%s: could not open\n", argv[1]);
        DeleteMetadataExtractor(extractor);
        return 1;
    }
    char format[MEDIAMETA_TEXT_SIZE] = "";
    int32_t width = 0, height = 0;
    GetFormat(extractor, format);
    GetVideoSize(extractor, &width, &height);
    printf("format: %s\nvideo: %d\nsize: %dx%d\naudio: %d\n", format, IsVideoPresent(extractor), width, height,
           IsAudioPresent(extractor));
    /* The cast makes the argument match %lld whatever integer type the library returns. */
    printf("length: %lld s\n", (long long)GetLengthMetadataExtractor(extractor));
    static const char* const sources[] = {"container", "video", "audio"};
    /* The index serves twice: as the source number given to the library and as the label, so 1
       lists tags under "video". EnumMetadata selects the source before GetNextMetadata steps
       through its tags until it answers false. */
    for (int source = 0; source < 3; ++source) {
        char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
        EnumMetadata(extractor, source);
        while (GetNextMetadata(extractor, key, value)) printf("%s tag: %s=%s\n", sources[source], key, value);
    }
    /* Close undoes the open and delete undoes the create, in that order. */
    CloseMetadataExtractor(extractor);
    DeleteMetadataExtractor(extractor);
    return 0;
}
