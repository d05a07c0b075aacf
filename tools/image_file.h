#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A BGRA picture (rows top down, no padding) as PNG bytes, RGBA when
// `keepAlpha`, else RGB; `text` becomes tEXt chunks (Latin-1 keys and values).
// An empty result is a failure, told in `error`.
std::vector<uint8_t> EncodePng(const uint8_t* bgra, int width, int height, bool keepAlpha,
                               const std::vector<std::pair<std::string, std::string>>& text, std::string* error);
