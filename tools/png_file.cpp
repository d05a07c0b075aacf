#include "png_file.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "safe_write.h"

bool WritePng(const std::string& path, const uint8_t* bgra, int width, int height, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    // 8-bit sRGB: libpng takes straight (not premultiplied) alpha, as the library gives it.
    image.format = PNG_FORMAT_BGRA;
    // Encoded once into memory that grows as needed (png_image_write_to_memory
    // would want the size first, which costs a second encoding).
    char* encoded = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&encoded, &size);
    if (memory == nullptr) {
        *error = "out of memory for the picture";
        return false;
    }
    const bool done = png_image_write_to_stdio(&image, memory, 0, bgra, 0, nullptr) != 0;
    if (!done) *error = image.message;
    png_image_free(&image);
    const bool closed = std::fclose(memory) == 0;
    if (done && !closed) *error = "out of memory for the picture";
    const bool written = done && closed && WriteFileAtomically(path, encoded, size, 0644, error);
    std::free(encoded);
    return written;
}
