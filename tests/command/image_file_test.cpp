// The command's encoders, which other hosts in tools/ share: PNG with text
// chunks read back by libpng, and what each encoder refuses.
#include "picture/image_file.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Checks what the encoders write and what they refuse. Encoded bytes go to Decode, which wraps
// them in a Reader, lets libpng pull them out through ReadBytes, and copies the size, colour type,
// first row and text chunks into a DecodedPng. Its read flag is set last, so a picture libpng gave
// up on comes back with read still false; the tests assert it before comparing the rest. The
// refusal tests decode nothing: they look for an empty result and an error text.
struct DecodedPng {
    bool read = false;
    png_uint_32 width = 0, height = 0;
    int colorType = -1;
    std::vector<uint8_t> firstRow;
    std::map<std::string, std::string> text;
};

struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t offset = 0;
};

void ReadBytes(png_structp png, png_bytep out, size_t length) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    // libpng takes a normal return as length bytes delivered. png_error jumps to the setjmp in
    // Decode instead, so cut-off bytes, or the empty vector of a refused encode, end as read ==
    // false and not as a read past the vector.
    if (reader->offset + length > reader->bytes->size()) png_error(png, "short");
    std::memcpy(out, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
}

DecodedPng Decode(const std::vector<uint8_t>& bytes) {
    DecodedPng decoded;
    Reader reader{&bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return decoded;
    }
    png_set_read_fn(png, &reader, ReadBytes);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    decoded.width = png_get_image_width(png, info);
    decoded.height = png_get_image_height(png, info);
    decoded.colorType = png_get_color_type(png, info);
    png_bytepp rows = png_get_rows(png, info);
    // The rows belong to info, so the first is copied out before png_destroy_read_struct frees
    // them.
    decoded.firstRow.assign(rows[0], rows[0] + png_get_rowbytes(png, info));
    png_textp chunks = nullptr;
    const int count = png_get_text(png, info, &chunks, nullptr);
    for (int i = 0; i < count; ++i) decoded.text[chunks[i].key] = chunks[i].text;
    decoded.read = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

// Two pixels, BGRA: opaque red, half-transparent blue.
const uint8_t kPixels[] = {0, 0, 255, 255, 255, 0, 0, 128};

TEST(EncodePng, WritesRgbaOrRgbAndEveryTextChunk) {
    std::string error;
    const std::vector<std::pair<std::string, std::string>> text = {
        {"Thumb::URI", "file:///tmp/a%20b.mkv"}, {"Thumb::MTime", "1700000000"}, {"Software", ""}};
    const DecodedPng alpha = Decode(EncodePng(kPixels, 2, 1, true, text, &error));
    ASSERT_TRUE(alpha.read) << error;
    EXPECT_EQ(alpha.colorType, PNG_COLOR_TYPE_RGBA);
    // Red and blue come back swapped from the BGRA input, and blue stays 255 beside alpha 128:
    // colours are not multiplied by alpha.
    EXPECT_EQ(alpha.firstRow, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));
    EXPECT_EQ(alpha.text, (std::map<std::string, std::string>(text.begin(), text.end())));

    const DecodedPng opaque = Decode(EncodePng(kPixels, 2, 1, false, {}, &error));
    ASSERT_TRUE(opaque.read) << error;
    EXPECT_EQ(opaque.colorType, PNG_COLOR_TYPE_RGB);
    // Without alpha the fourth byte is dropped, not blended in: the half-transparent blue is
    // written as full blue.
    EXPECT_EQ(opaque.firstRow, (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));
    EXPECT_TRUE(opaque.text.empty());
}

TEST(EncodePng, RefusesKeysPngCannotHold) {
    // A PNG keyword holds 1 to 79 bytes, so 0 and 80 are the nearest lengths outside.
    for (const std::string& key : {std::string(), std::string(80, 'k')}) {
        std::string error;
        EXPECT_TRUE(EncodePng(kPixels, 2, 1, true, {{key, "value"}}, &error).empty());
        EXPECT_NE(error, "");
    }
}

TEST(EncodeWebp, RefusesSidesOverItsLimit) {
    std::string error;
    // One row of 16384 BGRA pixels, a single pixel wider than WebP's limit of 16383.
    std::vector<uint8_t> wide(size_t(16384) * 4, 255);
    EXPECT_TRUE(EncodeWebp(wide.data(), 16384, 1, false, 90, &error).empty());
    EXPECT_NE(error.find("16383"), std::string::npos) << error;
}

TEST(ImageFormatOf, GoesByTheExtensionAlone) {
    EXPECT_EQ(ImageFormatOf("-"), ImageFormat::kPng);
    EXPECT_EQ(ImageFormatOf("dir.webp/a.JPG"), ImageFormat::kJpeg);
    EXPECT_EQ(ImageFormatOf("a.jpeg"), ImageFormat::kJpeg);
    EXPECT_EQ(ImageFormatOf("a.WebP"), ImageFormat::kWebp);
    for (const char* name : {"a", "a.gif", "a.png.txt", ".png", "png"}) EXPECT_FALSE(ImageFormatOf(name)) << name;
}

}  // namespace
