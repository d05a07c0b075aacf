/*
 * Turns BGRA pixels into picture bytes, and reads a picture file's text or size, by fetching the
 * encoders' function table and passing the call on. Without a table the result is empty, and the
 * encoding calls give their error pointer to the loader for the reason. The rest picks a format
 * from a file's extension or an asked format name, and EncodeImage switches from such a format to
 * the matching encoder.
 */
#include "picture/image_file.h"

#include <algorithm>
#include <filesystem>

#include "picture/image_codecs.h"
#include "platform/plugins.h"

namespace {

// The encoders live in a plug-in, loaded by the first picture written: the
// planning process and a worker that writes nothing never map libpng,
// libjpeg or libwebp.
const ImageCodecs* Codecs(std::string* error) {
    return PluginTable<ImageCodecs>(kImageCodecsPlugin, "MediametaImageCodecs", error);
}

}  // namespace

std::vector<uint8_t> EncodePng(const uint8_t* bgra, int width, int height, bool keepAlpha,
                               const std::vector<std::pair<std::string, std::string>>& text, std::string* error) {
    const ImageCodecs* codecs = Codecs(error);
    return codecs ? codecs->encodePng(bgra, width, height, keepAlpha, text, error) : std::vector<uint8_t>();
}

std::vector<uint8_t> EncodeJpeg(const uint8_t* bgra, int width, int height, int quality, std::string* error) {
    const ImageCodecs* codecs = Codecs(error);
    return codecs ? codecs->encodeJpeg(bgra, width, height, quality, error) : std::vector<uint8_t>();
}

std::vector<uint8_t> EncodeWebp(const uint8_t* bgra, int width, int height, bool keepAlpha, int quality,
                                std::string* error) {
    const ImageCodecs* codecs = Codecs(error);
    return codecs ? codecs->encodeWebp(bgra, width, height, keepAlpha, quality, error) : std::vector<uint8_t>();
}

std::vector<uint8_t> EncodeAnimatedWebp(const std::vector<const uint8_t*>& frames, int width, int height, int delayMs,
                                        int quality, std::string* error) {
    const ImageCodecs* codecs = Codecs(error);
    return codecs ? codecs->encodeAnimatedWebp(frames, width, height, delayMs, quality, error) : std::vector<uint8_t>();
}

std::optional<std::vector<std::pair<std::string, std::string>>> ReadPngText(const std::string& path) {
    // The loader gets no error pointer because this signature has no place for a reason: a plug-in
    // that did not load and a file that is not a PNG both come back as nothing.
    const ImageCodecs* codecs = Codecs(nullptr);
    return codecs ? codecs->readPngText(path) : std::nullopt;
}

std::optional<std::pair<int, int>> ReadImageSize(const std::string& path) {
    const ImageCodecs* codecs = Codecs(nullptr);
    int width = 0, height = 0;
    if (!codecs || !codecs->readImageSize(path, &width, &height)) return std::nullopt;
    return std::make_pair(width, height);
}

std::string LowerCaseExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // extension() keeps the dot, so "clip." gives a lone "." and ".png", a name that merely starts
    // with a dot, gives nothing; both end here as no extension.
    if (extension.size() < 2) return "";
    extension.erase(0, 1);
    // Only A to Z move, by 32 ('M' 77 to 'm' 109), whatever the locale; the bytes of other UTF-8
    // letters pass unchanged.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension;
}

std::optional<ImageFormat> ImageFormatOf(const std::string& path) {
    if (path == "-") return ImageFormat::kPng;
    const std::string extension = LowerCaseExtension(path);
    if (extension == "png") return ImageFormat::kPng;
    if (extension == "jpg" || extension == "jpeg") return ImageFormat::kJpeg;
    if (extension == "webp") return ImageFormat::kWebp;
    return std::nullopt;
}

std::optional<ImageFormat> ImageFormatFor(const std::string& path, const std::string& format) {
    // A given format is judged as the extension of a made-up name: "jpg" becomes "picture.jpg". An
    // unknown one gives nothing even when the path ends in .png, and "-" means PNG only as a path.
    return ImageFormatOf(format.empty() ? path : "picture." + format);
}

std::vector<uint8_t> EncodeImage(ImageFormat format, const uint8_t* bgra, int width, int height, bool keepAlpha,
                                 int quality, std::string* error) {
    switch (format) {
        case ImageFormat::kPng:
            return EncodePng(bgra, width, height, keepAlpha, {}, error);
        case ImageFormat::kJpeg:
            return EncodeJpeg(bgra, width, height, quality, error);
        case ImageFormat::kWebp:
            return EncodeWebp(bgra, width, height, keepAlpha, quality, error);
    }
    return {};
}
