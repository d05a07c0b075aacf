#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "preview_plan.h"

// BGRA pixels, rows top down, no padding, as the library draws them.
struct BgraImage {
    BgraImage() = default;
    BgraImage(int width, int height) : width(width), height(height), pixels(size_t(width) * size_t(height) * 4) {}
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Tiles the pictures of a track into sprite sheets in time order, handing each
// sheet on as soon as its last tile is in, so that only a sheet or two is held
// at once. A picture that could not be drawn repeats the one before it; missing
// ones before the first drawn repeat that first one. No hole stays black.
class SpriteSheetBuilder {
public:
    // `finished` gets each complete sheet, in order; its false stops the build.
    using SheetDone = std::function<bool(size_t sheet, const BgraImage& pixels)>;
    SpriteSheetBuilder(int columns, int rows, size_t pictures, SheetDone finished);

    // The next picture in time order; null when it could not be drawn. Every
    // tile must have the first one's size. False once `finished` said stop.
    bool Add(const BgraImage* tile);

    // The grid with the tile size of the first picture (zero before one came).
    const SpriteGrid& grid() const { return grid_; }
    size_t drawn() const { return drawn_; }
    // Pictures that show another's picture, by index.
    const std::vector<size_t>& repeated() const { return repeated_; }

private:
    bool Paint(size_t index, const BgraImage& tile);

    SpriteGrid grid_;
    size_t pictures_;
    SheetDone finished_;
    size_t next_ = 0;         // index of the next picture Add gets
    size_t waiting_ = 0;      // missing pictures before the first drawn one
    size_t drawn_ = 0;
    BgraImage last_;          // the latest drawn picture, for the ones that repeat it
    std::map<size_t, BgraImage> open_;  // sheets not complete yet
    std::vector<size_t> repeated_;
};
