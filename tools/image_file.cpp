/*
 * Turns BGRA pixels into PNG bytes in memory with libpng. EncodePng checks the size, builds row
 * and text pointers into the caller's data and owns the libpng structs, while Encode makes the
 * drawing calls under setjmp. The callbacks share one Output, which gathers the bytes and the
 * error message. A libpng error jumps out of Encode, so the vectors and the Output are built in
 * EncodePng, outside the frame that the jump cuts short.
 */
#include "image_file.h"

#include <png.h>

#include <csetjmp>

namespace {

// Reached by Append through the I/O pointer and by Fail through the error pointer; both are set to
// the same object.
struct Output {
    std::vector<uint8_t> bytes;
    std::string message;
};

void Append(png_structp png, png_bytep data, png_size_t length) {
    auto* output = static_cast<Output*>(png_get_io_ptr(png));
    output->bytes.insert(output->bytes.end(), data, data + length);
}

void Flush(png_structp) {}

void Fail(png_structp png, png_const_charp message) {
    // Copied before the jump, since libpng does not let an error handler return.
    static_cast<Output*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to standard error.
void Warn(png_structp, png_const_charp) {}

}  // namespace

// Only plain pointers live in the frame that setjmp returns into.
bool Encode(png_structp png, png_infop info, int width, int height, bool keepAlpha, png_textp chunks, int chunkCount,
            png_bytepp rows) {
    // Zero on the direct call; Fail's jump comes back here with 1.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 keepAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (chunkCount > 0) png_set_text(png, info, chunks, chunkCount);
    png_write_info(png, info);
    // Pixel transformations follow png_write_info, once the header has fixed the file's colour
    // type.
    png_set_bgr(png);
    if (!keepAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the 4th byte of each input pixel
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

std::vector<uint8_t> EncodePng(const uint8_t* bgra, int width, int height, bool keepAlpha,
                               const std::vector<std::pair<std::string, std::string>>& text, std::string* error) {
    if (width < 1 || height < 1) {
        *error = "empty picture";
        return {};
    }
    std::vector<png_text> chunks(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        chunks[i].key = const_cast<char*>(text[i].first.c_str());
        chunks[i].text = const_cast<char*>(text[i].second.c_str());
        chunks[i].text_length = text[i].second.size();
    }
    // Four bytes a pixel: at width 320 a row takes 1280 bytes, and row 2 starts at byte 2560.
    const size_t stride = size_t(width) * 4;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) rows[size_t(y)] = const_cast<png_bytep>(bgra + size_t(y) * stride);

    Output output;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, Fail, Warn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        // Also reached with a null `png`, which libpng accepts here.
        png_destroy_write_struct(&png, nullptr);
        *error = "out of memory";
        return {};
    }
    png_set_write_fn(png, &output, Append, Flush);
    const bool encoded = Encode(png, info, width, height, keepAlpha, chunks.data(), static_cast<int>(chunks.size()),
                                rows.data());
    png_destroy_write_struct(&png, &info);
    // Bytes gathered before the error are dropped with `output`.
    if (!encoded) {
        *error = output.message.empty() ? "libpng failed" : output.message;
        return {};
    }
    // A member is not moved implicitly on return; without std::move the whole picture would be
    // copied.
    return std::move(output.bytes);
}
