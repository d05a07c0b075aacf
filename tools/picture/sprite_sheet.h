#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "picture/canvas.h"

// Pictures tiled left to right, top to bottom, `columns` x `rows` per sheet,
// each tile `tileWidth` x `tileHeight`, no gaps.
struct SpriteGrid {
    int columns = 10;
    int rows = 10;
    int tileWidth = 0;
    int tileHeight = 0;
};

struct SpritePlace {
    size_t sheet = 0;
    int x = 0;
    int y = 0;
};

SpritePlace PlaceOf(const SpriteGrid& grid, size_t picture);
size_t SheetCount(const SpriteGrid& grid, size_t pictures);

struct SheetSize {
    int width = 0;
    int height = 0;
};
// A full grid, but the last sheet only as wide and tall as its pictures need.
SheetSize SizeOfSheet(const SpriteGrid& grid, size_t sheet, size_t pictures);

// Tiles the pictures of a track into sprite sheets in time order, handing each
// sheet on as soon as its last tile is in, so that only a sheet or two is held
// at once. A picture that could not be drawn repeats the one before it; missing
// ones before the first drawn repeat that first one. No hole stays black.
// A picture drawn with the very pixels of the one before is a repeat as well.
class SpriteSheetBuilder {
public:
    // `finished` gets each complete sheet, in order; its false stops the build.
    using SheetDone = std::function<bool(size_t sheet, const Canvas& pixels)>;
    SpriteSheetBuilder(int columns, int rows, size_t pictures, SheetDone finished);

    // The next picture in time order; null when it could not be drawn. Every
    // tile must have the first one's size. False once `finished` said stop.
    bool Add(const Canvas* tile);

    // The grid with the tile size of the first picture (zero before one came).
    const SpriteGrid& grid() const { return grid_; }
    size_t drawn() const { return drawn_; }
    // Pictures that show the same picture as the one before (or, before the
    // first drawn, the first drawn one), by index.
    const std::vector<size_t>& repeated() const { return repeated_; }

private:
    bool Paint(size_t index, const Canvas& tile);

    SpriteGrid grid_;
    size_t pictures_;
    SheetDone finished_;
    size_t next_ = 0;     // index of the next picture Add gets
    size_t waiting_ = 0;  // missing pictures before the first drawn one
    size_t drawn_ = 0;
    Canvas last_;                    // the latest drawn picture, for the ones that repeat it
    std::map<size_t, Canvas> open_;  // sheets not complete yet
    std::vector<size_t> repeated_;
};
