#pragma once

// The encoders' plug-in (mediameta-images.so, picture/image_codecs.cpp): the
// only code of the command that links libpng, libjpeg and libwebp (with
// libwebpmux's animation encoder). Its one
// export, MediametaImageCodecs, answers this table; picture/image_file.h
// forwards to it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ImageCodecs {
    std::vector<uint8_t> (*encodePng)(const uint8_t* bgra, int width, int height, bool keepAlpha,
                                      const std::vector<std::pair<std::string, std::string>>& text, std::string* error);
    std::vector<uint8_t> (*encodeJpeg)(const uint8_t* bgra, int width, int height, int quality, std::string* error);
    std::vector<uint8_t> (*encodeWebp)(const uint8_t* bgra, int width, int height, bool keepAlpha, int quality,
                                       std::string* error);
    std::optional<std::vector<std::pair<std::string, std::string>>> (*readPngText)(const std::string& path);
    bool (*readImageSize)(const std::string& path, int* width, int* height);
    std::vector<uint8_t> (*encodeAnimatedWebp)(const std::vector<const uint8_t*>& frames, int width, int height,
                                               int delayMs, int quality, std::string* error);
};

inline constexpr char kImageCodecsPlugin[] = "mediameta-images.so";
