#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "examine.h"

// "#rrggbb", "rrggbb", "white", "black" or "grey" as 0xRRGGBB.
std::optional<uint32_t> ParseColour(const std::string& text);

// The tiles' times: the middles of equal spans of the length, its first and
// last 5% left out (openings and credits).
std::vector<int64_t> SheetTimes(int64_t length, int count);

// The --sheet of one file: a header that says what the file is, then the
// tiles with their times, on the background colour.
void DrawSheet(const Extractor& extractor, const Job& job, const Options& options, FileReport* report);
