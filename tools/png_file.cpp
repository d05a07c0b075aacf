#include "png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

bool WritePng(const std::string& path, const uint8_t* bgra, int width, int height, std::string* error) {
    namespace fs = std::filesystem;
    // A stopped run leaves at most this partial file, which the next run replaces.
    const fs::path target(path);
    const fs::path partial = target.parent_path() / ("." + target.filename().string() + ".part");

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    // 8-bit sRGB: libpng takes straight (not premultiplied) alpha, as the library gives it.
    image.format = PNG_FORMAT_BGRA;
    if (!png_image_write_to_file(&image, partial.c_str(), 0, bgra, 0, nullptr)) {
        *error = image.message;  // libpng puts strerror's text here when the file would not open
        png_image_free(&image);
        std::remove(partial.c_str());
        return false;
    }
    if (std::rename(partial.c_str(), target.c_str()) != 0) {
        *error = std::strerror(errno);
        std::remove(partial.c_str());
        return false;
    }
    return true;
}
