/*
 * Encodes BGRA pixels as PNG, JPEG, still WebP or animated WebP, and reads back PNG text and the
 * dimensions of image files. Callers reach these functions through a table of pointers returned by
 * the single exported function; the rest is local to this unit. Encoders return the finished
 * bytes, or an empty vector with the error set, while readers report failure by an empty optional
 * or false. libpng and libjpeg report errors by longjmp, which runs no destructors, so each
 * function that calls them arms a jump point and frees the library's objects there.
 */
#include "picture/image_codecs.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// The I/O pointer is the output vector WritePngRows registered. libpng calls this many times with
// small pieces, so it must append.
void AppendPngBytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed instead of null, because libpng would then use its own flush, which treats the I/O
// pointer as a FILE.
void FlushNothing(png_structp) {}

// libpng reports through longjmp; the message is kept for the caller.
void PngError(png_structp png, png_const_charp message) {
    // This is the caller's error string, given when the write struct was created. The message is
    // copied before the jump, and the function must not return, as libpng does not expect to
    // continue.
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}

// Replaces libpng's default, which prints warnings to stderr.
void PngWarning(png_structp, png_const_charp) {}

// Rows of RGB or RGBA from BGRA.
std::vector<uint8_t> Reorder(const uint8_t* bgra, int width, int height, bool alpha) {
    // Widened before multiplying, so that a large picture does not overflow int.
    const size_t pixels = size_t(width) * size_t(height);
    const size_t channels = alpha ? 4 : 3;
    std::vector<uint8_t> out(pixels * channels);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* in = bgra + i * 4;
        uint8_t* to = out.data() + i * channels;
        // Blue and red change places: the BGRA bytes 10, 20, 30, 255 become 30, 20, 10, followed
        // by 255 only when alpha is kept. Rows are packed without padding.
        to[0] = in[2];
        to[1] = in[1];
        to[2] = in[0];
        if (alpha) to[3] = in[3];
    }
    return out;
}

// The base must stay the first member: libjpeg knows only a pointer to it, and JpegError casts
// that pointer back to the whole struct.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which exits the process. The text is formatted before the
// jump, while the library's state still describes the error.
void JpegError(j_common_ptr info) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// The part of PNG encoding that libpng may leave by longjmp: it owns nothing
// that needs destroying on the way out.
bool WritePngRows(png_bytepp rows, int width, int height, bool alpha, png_textp chunks, int chunkCount,
                  std::vector<uint8_t>* out, std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        // Also reached when only the info struct could not be made; the destroy call accepts a
        // null png.
        png_destroy_write_struct(&png, nullptr);
        *error = "out of memory";
        return false;
    }
    // Later libpng errors land here a second time, with the reason already stored by PngError. The
    // vectors in use belong to EncodePng, so the jump skips no destructor.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, AppendPngBytes, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (chunkCount > 0) png_set_text(png, info, chunks, chunkCount);
    // Only the row pointers are handed over, not the pixels, so both must outlive the
    // png_write_png call below, which writes the header, text, rows and end in one go.
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::vector<uint8_t> EncodePng(const uint8_t* bgra, int width, int height, bool keepAlpha,
                               const std::vector<std::pair<std::string, std::string>>& text, std::string* error) {
    std::vector<uint8_t> rows = Reorder(bgra, width, height, keepAlpha);
    std::vector<png_bytep> rowPointers(static_cast<size_t>(height));
    const size_t stride = size_t(width) * (keepAlpha ? 4 : 3);
    // The pointers refer into `rows`, which must not be resized from here on. At width 3 without
    // alpha the stride is 9, so row 2 starts at byte 18.
    for (int y = 0; y < height; ++y) rowPointers[size_t(y)] = rows.data() + size_t(y) * stride;
    std::vector<png_text> chunks(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i].first.empty() || text[i].first.size() > 79) {
            *error = "a PNG text key must be 1 to 79 bytes";
            return {};
        }
        // Uncompressed text is written as tEXt chunks. The key and text pointers borrow from the
        // `text` argument, which outlives the encoding.
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        chunks[i].key = const_cast<char*>(text[i].first.c_str());
        chunks[i].text = const_cast<char*>(text[i].second.c_str());
        chunks[i].text_length = text[i].second.size();
    }
    std::vector<uint8_t> out;
    // Only a first guess to save reallocations; the vector grows if the PNG is larger.
    out.reserve(rows.size() / 2 + 1024);
    if (!WritePngRows(rowPointers.data(), width, height, keepAlpha, chunks.data(), static_cast<int>(chunks.size()),
                      &out, error))
        return {};
    return out;
}

std::vector<uint8_t> EncodeJpeg(const uint8_t* bgra, int width, int height, int quality, std::string* error) {
    jpeg_compress_struct info;
    JpegErrorManager manager;
    info.err = jpeg_std_error(&manager.base);
    // Must come after jpeg_std_error, which fills in every handler with its default.
    manager.base.error_exit = JpegError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(manager.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        *error = manager.message;
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    // libjpeg-turbo reads BGRA as it is and skips the alpha byte.
    info.in_color_space = JCS_EXT_BGRX;
    // Colour space and component count are set before jpeg_set_defaults, which picks the JPEG
    // colour space from them. Quality follows, since the defaults set one of their own.
    info.input_components = 4;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t stride = size_t(width) * 4;
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bgra + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The buffer and its size are final only after jpeg_finish_compress. libjpeg allocated the
    // buffer with malloc and leaves it to the caller, hence the copy and the free.
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::vector<uint8_t> EncodeWebp(const uint8_t* bgra, int width, int height, bool keepAlpha, int quality,
                                std::string* error) {
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) {
        *error = "WebP takes at most " + std::to_string(WEBP_MAX_DIMENSION) + " pixels a side";
        return {};
    }
    uint8_t* encoded = nullptr;
    size_t size = 0;
    if (keepAlpha) {
        size = WebPEncodeBGRA(bgra, width, height, width * 4, static_cast<float>(quality), &encoded);
    } else {
        // Without alpha the pixels are repacked as RGB, so the fourth byte cannot reach the
        // encoder and show up as transparency.
        const std::vector<uint8_t> rgb = Reorder(bgra, width, height, false);
        size = WebPEncodeRGB(rgb.data(), width, height, width * 3, static_cast<float>(quality), &encoded);
    }
    // libwebp signals failure by a size of zero.
    if (size == 0) {
        WebPFree(encoded);
        *error = "the WebP encoder failed";
        return {};
    }
    // The encoded buffer belongs to libwebp's allocator and must go back through WebPFree, so the
    // bytes are copied out first.
    std::vector<uint8_t> out(encoded, encoded + size);
    WebPFree(encoded);
    return out;
}

// Lossy frames at `quality`, each shown `delayMs`, looping for ever.
std::vector<uint8_t> EncodeAnimatedWebp(const std::vector<const uint8_t*>& frames, int width, int height, int delayMs,
                                        int quality, std::string* error) {
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) {
        *error = "WebP takes at most " + std::to_string(WEBP_MAX_DIMENSION) + " pixels a side";
        return {};
    }
    WebPAnimEncoderOptions options;
    WebPConfig config;
    // Both init calls return zero when the library's ABI does not match the headers. The empty
    // list is tested first, so it gets its own message.
    if (frames.empty() || !WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) {
        *error = frames.empty() ? "no pictures" : "the WebP library is not the one built against";
        return {};
    }
    // Zero means endless looping in WebP.
    options.anim_params.loop_count = 0;
    config.quality = static_cast<float>(quality);
    // Held by a smart pointer so that the early returns below release the encoder too.
    std::unique_ptr<WebPAnimEncoder, void (*)(WebPAnimEncoder*)> encoder(WebPAnimEncoderNew(width, height, &options),
                                                                         WebPAnimEncoderDelete);
    if (!encoder) {
        *error = "the WebP animation encoder failed";
        return {};
    }
    // Start time of the next frame in milliseconds. Three frames at delay 100 are added at 0, 100
    // and 200, and the closing call passes 300, so the last one is also shown for 100.
    int timestamp = 0;
    for (const uint8_t* frame : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = width;
        picture.height = height;
        // Makes the import fill the ARGB buffer rather than convert to YUV.
        picture.use_argb = 1;
        const bool added = WebPPictureImportBGRA(&picture, frame, width * 4) &&
                           WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
        // Freed whether or not the frame was added, before the error is looked at.
        WebPPictureFree(&picture);
        if (!added) {
            const char* why = WebPAnimEncoderGetError(encoder.get());
            *error = std::string("the WebP animation encoder failed") + (why && *why ? std::string(": ") + why : "");
            return {};
        }
        timestamp += delayMs;
    }
    WebPData data;
    WebPDataInit(&data);
    // The last frame's end gives its duration.
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr) ||
        !WebPAnimEncoderAssemble(encoder.get(), &data)) {
        WebPDataClear(&data);
        *error = "the WebP animation encoder failed";
        return {};
    }
    std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return out;
}

// Shared by the readers. Unlike PngError it drops the message, since their callers learn only that
// reading failed.
void ReadFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ReadWarning(png_structp, png_const_charp) {}

// The tEXt chunks before the picture data, or nothing when the file is not a PNG.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadPngText(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // From here the FILE owns the descriptor and closes it. Only when fdopen fails is the
    // descriptor still ours to close.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fdopen(fd, "rb"), std::fclose);
    if (!file) {
        close(fd);
        return std::nullopt;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ReadFailed, ReadWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    // Declared before the jump point, like the file, so that an error jump does not cross its
    // construction and the return there destroys it normally.
    std::vector<std::pair<std::string, std::string>> text;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_init_io(png, file.get());
    // Stops at the first picture data, so no pixels are decoded. EncodePng sets its text before
    // writing, which puts it within reach here.
    png_read_info(png, info);
    png_textp chunks = nullptr;
    int count = 0;
    png_get_text(png, info, &chunks, &count);
    // Copied out because the chunk array belongs to the info struct destroyed below.
    for (int i = 0; i < count; ++i)
        text.emplace_back(chunks[i].key, std::string(chunks[i].text, chunks[i].text_length));
    png_destroy_read_struct(&png, &info, nullptr);
    return text;
}

// A regular file opened for reading, never through a link (O_NONBLOCK: a FIFO
// planted there must not hang the open).
std::unique_ptr<FILE, int (*)(FILE*)> OpenRegular(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> none(nullptr, std::fclose);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return none;
    struct stat status {};
    // The type is checked on the opened descriptor rather than the path, so it describes the very
    // file that will be read.
    FILE* file = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) close(fd);
    return std::unique_ptr<FILE, int (*)(FILE*)>(file, std::fclose);
}

// Expects the file to be positioned at the PNG signature. It stays the caller's to close, also
// after an error.
bool PngSize(FILE* file, int* width, int* height) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ReadFailed, ReadWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    // Reads the header without decoding pixels. PNG limits each side to 2^31 - 1, so the
    // conversions to int below fit.
    png_read_info(png, info);
    *width = static_cast<int>(png_get_image_width(png, info));
    *height = static_cast<int>(png_get_image_height(png, info));
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool JpegSize(FILE* file, int* width, int* height) {
    // Zeroed so that the destroy call at the jump point finds no memory manager if creation itself
    // fails.
    jpeg_decompress_struct info{};
    JpegErrorManager failure{};
    info.err = jpeg_std_error(&failure.base);
    failure.base.error_exit = JpegError;
    failure.base.emit_message = [](j_common_ptr, int) {};  // a damaged file's warnings go nowhere
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    // TRUE makes a file holding only tables an error, which arrives through the jump above.
    const bool read = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    *width = static_cast<int>(info.image_width);
    *height = static_cast<int>(info.image_height);
    jpeg_destroy_decompress(&info);
    return read;
}

// The header's size, by the file's signature.
bool ReadImageSize(const std::string& path, int* width, int* height) {
    const auto file = OpenRegular(path);
    if (!file) return false;
    // Enough for any WebP header (VP8X, VP8 or VP8L chunk); PNG's and JPEG's are read by their libraries.
    uint8_t start[64];
    const size_t got = std::fread(start, 1, sizeof start, file.get());
    // The PNG and JPEG readers parse from the signature, so the bytes just taken must be readable
    // again.
    std::rewind(file.get());
    bool read = false;
    // Each test first checks that enough bytes were read, as a short file leaves the rest of the
    // array unset. In a WebP, bytes 4 to 7 hold the RIFF size and are skipped.
    if (got >= 8 && png_sig_cmp(start, 0, 8) == 0)
        read = PngSize(file.get(), width, height);
    else if (got >= 3 && start[0] == 0xff && start[1] == 0xd8 && start[2] == 0xff)
        read = JpegSize(file.get(), width, height);
    else if (got >= 12 && std::memcmp(start, "RIFF", 4) == 0 && std::memcmp(start + 8, "WEBP", 4) == 0)
        read = WebPGetInfo(start, got, width, height) != 0;
    // The outputs may have been written even when this is false, so they count only on true.
    return read && *width > 0 && *height > 0;
}

}  // namespace

// The plug-in's one export.
extern "C" __attribute__((visibility("default"))) const ImageCodecs* MediametaImageCodecs() {
    // Filled by position, so the order must match the fields of ImageCodecs. Being static, the
    // table stays valid after the call returns.
    static const ImageCodecs codecs{EncodePng, EncodeJpeg, EncodeWebp, ReadPngText, ReadImageSize, EncodeAnimatedWebp};
    return &codecs;
}
