#pragma once

#include <cstdint>
#include <string>

// Writes a BGRA picture (rows top down, no padding) as an RGBA PNG. The file
// appears whole or not at all: it is written beside `path`, then renamed.
bool WritePng(const std::string& path, const uint8_t* bgra, int width, int height, std::string* error);
