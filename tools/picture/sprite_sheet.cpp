/*
 * Tiles equal-sized pictures into sprite sheets, the place of each worked out from its index
 * alone. Add decides which pixels an index shows, its own or a repeat; Paint copies them into a
 * sheet made on first use and hands a complete one to the callback. The callback's false travels
 * back through Paint and Add to the caller.
 */
#include "picture/sprite_sheet.h"

#include <algorithm>
#include <cstring>
#include <utility>

// At 10 x 10, picture 123 is number 23 on sheet 1: column 3, row 2. Columns and rows must not be
// zero, as both divide.
SpritePlace PlaceOf(const SpriteGrid& grid, size_t picture) {
    const size_t perSheet = size_t(grid.columns) * size_t(grid.rows);
    const size_t within = picture % perSheet;
    return {picture / perSheet, int(within % size_t(grid.columns)) * grid.tileWidth,
            int(within / size_t(grid.columns)) * grid.tileHeight};
}

size_t SheetCount(const SpriteGrid& grid, size_t pictures) {
    const size_t perSheet = size_t(grid.columns) * size_t(grid.rows);
    return (pictures + perSheet - 1) / perSheet;
}

SheetSize SizeOfSheet(const SpriteGrid& grid, size_t sheet, size_t pictures) {
    const size_t perSheet = size_t(grid.columns) * size_t(grid.rows);
    // The inner min keeps the unsigned subtraction from wrapping for a sheet past the end, which
    // holds 0. Of 123 pictures at 10 x 10, sheet 1 holds 23: 10 columns, 3 rows.
    const size_t held = std::min(perSheet, pictures - std::min(pictures, sheet * perSheet));
    const size_t columns = std::min(held, size_t(grid.columns));
    const size_t rows = (held + size_t(grid.columns) - 1) / size_t(grid.columns);
    return {int(columns) * grid.tileWidth, int(rows) * grid.tileHeight};
}

SpriteSheetBuilder::SpriteSheetBuilder(int columns, int rows, size_t pictures, SheetDone finished)
    : pictures_(pictures), finished_(std::move(finished)) {
    grid_.columns = columns;
    grid_.rows = rows;
}

bool SpriteSheetBuilder::Paint(size_t index, const Canvas& tile) {
    const SpritePlace place = PlaceOf(grid_, index);
    auto sheet = open_.find(place.sheet);
    if (sheet == open_.end()) {
        const SheetSize size = SizeOfSheet(grid_, place.sheet, pictures_);
        sheet = open_.emplace(place.sheet, Canvas(size.width, size.height)).first;
    }
    Canvas& pixels = sheet->second;
    const size_t stride = size_t(tile.width) * 4;
    for (int y = 0; y < tile.height; ++y)
        std::memcpy(pixels.pixels.data() + ((size_t(place.y) + size_t(y)) * size_t(pixels.width) + size_t(place.x)) * 4,
                    tile.pixels.data() + size_t(y) * stride, stride);
    // Tiles come in order, so a sheet is complete when its last tile is in.
    const size_t perSheet = size_t(grid_.columns) * size_t(grid_.rows);
    if (index + 1 != pictures_ && (index + 1) % perSheet != 0) return true;
    // The callback's reference points into open_, so it ends with the erase that follows.
    const bool going = finished_(place.sheet, pixels);
    open_.erase(sheet);
    return going;
}

bool SpriteSheetBuilder::Add(const Canvas* tile) {
    if (next_ >= pictures_) return true;
    const size_t index = next_++;
    if (tile == nullptr) {
        repeated_.push_back(index);
        // No tile size is known yet, so the picture is only counted; if none is ever drawn, no
        // sheet is handed on.
        if (drawn_ == 0) {
            ++waiting_;
            return true;
        }
        return Paint(index, last_);
    }
    // The same key frame drawn again for a later time is a repeat too, as a viewer sees it.
    if (drawn_ > 0 && tile->width == last_.width && tile->height == last_.height && tile->pixels == last_.pixels)
        repeated_.push_back(index);
    // The tile size must be set before the first Paint, which sizes the sheet by it. The waiting
    // pictures are exactly indexes 0 to waiting_ - 1, painted first to keep the order.
    if (drawn_++ == 0) {
        grid_.tileWidth = tile->width;
        grid_.tileHeight = tile->height;
        for (size_t missing = 0; missing < waiting_; ++missing)
            if (!Paint(missing, *tile)) return false;
    }
    last_ = *tile;
    return Paint(index, *tile);
}
