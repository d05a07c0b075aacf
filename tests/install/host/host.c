/* A host built against an installed copy of the library. */
#include <mediameta.h>
#include <stdio.h>

enum { kWidth = 160, kHeight = 120 };

int main(int argc, char** argv) {
    /* Four bytes for each pixel, 76800 in all; static keeps that off the stack. */
    static uint8_t canvas[kWidth * kHeight * 4];
    char format[MEDIAMETA_TEXT_SIZE], key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
    int32_t width = 0, height = 0;
    MetadataExtractor* extractor = CreateMetadataExtractor();
    /* The order matters: argv[1] is used only once the count is known to be right, and the
       extractor only once it is known to exist. */
    if (argc != 2 || extractor == NULL || !OpenMetadataExtractor(extractor, argv[1])) return 1;

    GetFormat(extractor, format);
    GetVideoSize(extractor, &width, &height);
    printf("%s %dx%d audio %d\n", format, width, height, IsAudioPresent(extractor));
    printf("length %lld\n", (long long)GetLengthMetadataExtractor(extractor));
    EnumMetadata(extractor, 0);
    if (GetNextMetadata(extractor, key, value)) printf("%s=%s\n", key, value);

    /* A 16:9 picture in a 4:3 box: rows 15 to 104, zero bands above and below. */
    int drawn = GetThumbnail(extractor, canvas, 1, kWidth, kHeight);
    /* At 160 wide, 16:9 needs 90 rows; the 30 left over split into 15 above and 15 below. */
    int bandBytes = 0;
    for (int row = 0; row < kHeight; ++row)
        for (int byte = 0; byte < kWidth * 4; ++byte)
            if ((row < 15 || row >= 105) && canvas[row * kWidth * 4 + byte] != 0) ++bandBytes;
    /* Pixel (80, 60) is the middle of the canvas, and offset 3 is the last of its four bytes. */
    printf("thumbnail %d, band bytes set %d, centre alpha %d\n", drawn, bandBytes, canvas[(60 * kWidth + 80) * 4 + 3]);

    CloseMetadataExtractor(extractor);
    DeleteMetadataExtractor(extractor);
    return 0;
}
