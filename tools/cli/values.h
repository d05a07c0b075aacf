#pragma once

// The parsers of option values: text as typed in, a value or nothing out.
#include <cstdint>
#include <optional>
#include <string>

#include "job/moment.h"
#include "picture/canvas.h"

// Digits only (at most 9 of them), at most `most`.
std::optional<long long> ParseWhole(const std::string& text, long long most);

// "WxH" with both sides in 1..largest.
std::optional<Dimensions> ParseDimensions(const std::string& text, int largest);

// "90", "12.5", "1:30", "0:01:30" (seconds) or "25%" (of the length, 0..100).
std::optional<Moment> ParseMoment(const std::string& text);

// "#rrggbb", "rrggbb", "white", "black" or "grey" as 0xRRGGBB.
std::optional<uint32_t> ParseColour(const std::string& text);
