/*
 * Fits text into the host's fixed-size buffers, cutting long text between UTF-8 characters.
 */
#include "extractor/metadata_extractor.h"

#include <cstring>

#include "../../include/mediameta.h"

void CopyText(char* destination, const char* text) {
    constexpr size_t kLongest = MEDIAMETA_TEXT_SIZE - 1;
    // Looks one byte past the limit, so 49 bytes pass whole and 50 get cut.
    size_t length = strnlen(text, kLongest + 1);
    if (length > kLongest) {
        length = kLongest;
        // Step back over continuation bytes so the cut falls between characters.
        for (int stepped = 0; stepped < 3 && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80;
             ++stepped)
            --length;
    }
    std::memcpy(destination, text, length);
    // length is at most 49 here, so a terminating zero always fits.
    std::memset(destination + length, 0, MEDIAMETA_TEXT_SIZE - length);
}
