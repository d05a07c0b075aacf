#pragma once

#include <cstdint>
#include <string>

// Writes a BGRA picture (rows top down, no padding) as an RGBA PNG, through
// WriteFileAtomically: the file appears whole or not at all.
bool WritePng(const std::string& path, const uint8_t* bgra, int width, int height, std::string* error);
