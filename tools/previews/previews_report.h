#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What became of one file's seek-bar previews.
struct PreviewsReport {
    bool asked = false;
    std::string track;
    std::string page;
    std::vector<std::string> sheets;
    size_t pictures = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    std::vector<int64_t> repeatedSeconds;  // pictures that show the one before, by their time
    double seconds = 0;                    // spent on drawing and writing
    bool written = false;
    bool kept = false;  // a current set was there and stays
};
