#include "png_file.h"

#include <png.h>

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
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, bgra, 0, nullptr)) {
        *error = image.message;
        png_image_free(&image);
        return false;
    }
    void* memory = std::malloc(size);
    if (memory == nullptr) {
        png_image_free(&image);
        *error = "out of memory for the picture";
        return false;
    }
    const bool encoded = png_image_write_to_memory(&image, memory, &size, 0, bgra, 0, nullptr) != 0;
    if (!encoded) *error = image.message;
    png_image_free(&image);
    const bool written = encoded && WriteFileAtomically(path, memory, size, 0644, error);
    std::free(memory);
    return written;
}
