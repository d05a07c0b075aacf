#pragma once

// The contact sheet's drawing plug-in (mediameta-sheets.so,
// picture/sheet_drawing.cpp): the only code of the command that links Pango,
// cairo and GLib. A worker loads it when it draws its first sheet.
#include <cstdint>
#include <string>
#include <vector>

#include "picture/canvas.h"

// What a sheet shows: its header and its tiles, each cropped to `area`.
struct SheetPlan {
    std::string title;    // the file's name, displayable
    std::string details;  // facts, one line break between the two groups
    Dimensions grid;      // columns x rows
    Rect area;            // of each tile's canvas: the picture without bands
    int gap = 0;          // pixels around and between tiles
    uint32_t background = 0xffffff;
    std::vector<const Canvas*> tiles;  // null: no picture there
    std::vector<std::string> labels;   // one per tile, in its bottom right corner
};

struct SheetDrawing {
    // File names are anything but text: invalid UTF-8 and control characters
    // become U+FFFD before they reach the layout.
    std::string (*displayable)(const std::string& text);
    // The sheet: header text, then the tiles with their labels, on the background.
    Canvas (*compose)(const SheetPlan& plan);
};

inline constexpr char kSheetDrawingPlugin[] = "mediameta-sheets.so";

// The plug-in, loaded on first use; null with `*error` when it cannot be.
const SheetDrawing* LoadSheetDrawing(std::string* error);
