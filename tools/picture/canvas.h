#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Dimensions {
    int width = 0;
    int height = 0;
};

// A BGRA canvas, as the library's GetThumbnail fills it.
struct Canvas {
    Canvas() = default;
    Canvas(int width, int height) : width(width), height(height), pixels(size_t(width) * size_t(height) * 4) {}
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Where the library put the picture in its box: the bands around it are zero bytes.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
Rect PictureArea(const Canvas& canvas);
Canvas Crop(const Canvas& canvas, const Rect& area);

// --size N: an N x N box, or the video's longest side when that is smaller
// (thumbnails are never blown up).
Dimensions TightBox(int side, Dimensions video);
// False when a `video` of that shape fitted into `box` would be less than one
// pixel high or wide (the library cuts the fitted side down to whole pixels).
bool FitsAPixel(Dimensions box, Dimensions video);
// The picture without the bands around it, opaque.
Canvas Tight(const Canvas& canvas);
// The middle `side` x `side` of the picture (less where it is smaller), opaque.
Canvas MiddleSquare(const Canvas& canvas, int side);
// Film strip holes down both sides of the picture, over its edges, as file
// managers show video.
void DrawFilmStrip(Canvas* canvas);
