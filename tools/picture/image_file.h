#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Pictures are BGRA as the library draws them: rows top down, no padding,
// straight (not premultiplied) alpha. Each encoder answers the file's bytes,
// or an empty vector and a reason in *error.

// PNG, RGBA when keepAlpha, else RGB; `text` becomes tEXt chunks (Latin-1 keys
// of 1 to 79 bytes, as PNG asks).
std::vector<uint8_t> EncodePng(const uint8_t* bgra, int width, int height, bool keepAlpha,
                               const std::vector<std::pair<std::string, std::string>>& text, std::string* error);
// Baseline JPEG through libjpeg-turbo; alpha is dropped (transparent bands become black).
std::vector<uint8_t> EncodeJpeg(const uint8_t* bgra, int width, int height, int quality, std::string* error);
// Lossy WebP at `quality`; alpha is kept when keepAlpha.
std::vector<uint8_t> EncodeWebp(const uint8_t* bgra, int width, int height, bool keepAlpha, int quality,
                                std::string* error);

// An animated, looping WebP of equal-sized frames, each shown `delayMs`, lossy at `quality`.
std::vector<uint8_t> EncodeAnimatedWebp(const std::vector<const uint8_t*>& frames, int width, int height, int delayMs,
                                        int quality, std::string* error);

// The tEXt chunks before a PNG's picture data; nothing when the file is not a
// PNG (or the encoders' plug-in could not be loaded). Follows no link.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadPngText(const std::string& path);

// The width and height a PNG, JPEG or WebP file's header gives, told by its
// first bytes, not its name; nothing for any other file (or without the
// encoders' plug-in). Follows no link, reads nothing but a regular file.
std::optional<std::pair<int, int>> ReadImageSize(const std::string& path);

enum class ImageFormat { kPng, kJpeg, kWebp };

// The extension of the name's last part without its dot, ASCII letters lower-cased
// ("Clip.MKV" -> "mkv"); empty when it has none.
std::string LowerCaseExtension(const std::string& path);

// By the name's extension, case aside: .png, .jpg, .jpeg, .webp; "-" is PNG.
std::optional<ImageFormat> ImageFormatOf(const std::string& path);
// `format` ("png", "jpg", "jpeg", "webp") when given, whatever the name (a
// thumbnailer's temporary output name has none of ours); else by the name.
std::optional<ImageFormat> ImageFormatFor(const std::string& path, const std::string& format);

std::vector<uint8_t> EncodeImage(ImageFormat format, const uint8_t* bgra, int width, int height, bool keepAlpha,
                                 int quality, std::string* error);
