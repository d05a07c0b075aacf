/*
 * Trims, cuts and decorates pictures that sit in a larger box with zero bytes around them.
 * PictureArea finds the picture by those bytes, and Tight, MiddleSquare and DrawFilmStrip start
 * from its answer. The search has to run before alpha is forced to 255, because bands made opaque
 * would count as picture.
 */
#include "picture/canvas.h"

#include <algorithm>
#include <cstring>

namespace {

void Opaque(Canvas* canvas) {
    for (size_t i = 3; i < canvas->pixels.size(); i += 4) canvas->pixels[i] = 255;
}

}  // namespace

Rect PictureArea(const Canvas& canvas) {
    // The edges start inside out, so the first non-zero pixel sets all four and right stays -1
    // when there is none. A 16:9 picture in a 256 x 256 box fills rows 56 to 199 and gives {0, 56,
    // 256, 144}.
    int left = canvas.width, right = -1, top = canvas.height, bottom = -1;
    const uint32_t* pixels = reinterpret_cast<const uint32_t*>(canvas.pixels.data());
    for (int y = 0; y < canvas.height; ++y) {
        const uint32_t* row = pixels + size_t(y) * size_t(canvas.width);
        for (int x = 0; x < canvas.width; ++x) {
            // All four bytes are compared at once, so opaque black still counts as picture.
            if (row[x] == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // A picture of transparent black throughout keeps the whole box.
    if (right < 0) return {0, 0, canvas.width, canvas.height};
    return {left, top, right - left + 1, bottom - top + 1};
}

Canvas Crop(const Canvas& canvas, const Rect& area) {
    // `area` must lie inside the canvas; the callers here derive it from PictureArea.
    Canvas cropped(area.width, area.height);
    const size_t stride = size_t(area.width) * 4;
    for (int y = 0; y < area.height; ++y)
        std::memcpy(cropped.pixels.data() + size_t(y) * stride,
                    canvas.pixels.data() + ((size_t(area.y) + y) * size_t(canvas.width) + size_t(area.x)) * 4, stride);
    return cropped;
}

Dimensions TightBox(int side, Dimensions video) {
    const int longest = std::max(video.width, video.height);
    // A side of 256 and a 160 x 90 video give 160 x 160; a video of unknown size gets the full
    // side.
    const int capped = longest > 0 ? std::min(side, longest) : side;
    return {capped, capped};
}

bool FitsAPixel(Dimensions box, Dimensions video) {
    if (video.width <= 0 || video.height <= 0) return true;  // unknown: the library decides
    const double ratio = double(video.width) / double(video.height);
    const double fullWidthHeight = box.width / ratio;
    // Full width is tried first, and the + 1 admits a height that fits once cut to whole pixels. A
    // 4000 x 10 video in 256 x 256 would be 0.64 high, so it fails; 10 x 4000 takes the full
    // height and fails by its width of 0.64.
    if (fullWidthHeight < double(box.height) + 1) return fullWidthHeight >= 1;
    return ratio * box.height >= 1;
}

Canvas Tight(const Canvas& canvas) {
    Canvas fitted = Crop(canvas, PictureArea(canvas));
    Opaque(&fitted);
    return fitted;
}

Canvas MiddleSquare(const Canvas& canvas, int side) {
    const Rect area = PictureArea(canvas);
    // A 256 x 144 area starting at row 56, with side 128, is cut at x = 64 and y = 56 + 8 = 64.
    const int cut = std::min({side, area.width, area.height});
    Canvas square = Crop(canvas, {area.x + (area.width - cut) / 2, area.y + (area.height - cut) / 2, cut, cut});
    Opaque(&square);
    return square;
}

void DrawFilmStrip(Canvas* canvas) {
    const Rect area = PictureArea(*canvas);
    // A 35 mm film's margin in proportion: holes a little wider than tall, one per strip width.
    const int strip = std::max(4, std::max(area.width, area.height) / 24);
    if (area.width < strip * 4) return;  // no room for a picture between the strips
    const int holeWidth = std::max(2, strip * 11 / 20), holeHeight = std::max(2, strip * 9 / 20);
    const int holes = area.height / strip;
    // Centres the run of holes. A 256 x 144 picture has strips of 10 with 14 holes of 5 x 4, so
    // first is (144 - 140 + 10 - 4) / 2 = 5, with five dark rows above the first hole and below
    // the last.
    const int first = (area.height - holes * strip + strip - holeHeight) / 2;
    auto paint = [&](int x, int y, uint32_t bgra) {
        std::memcpy(&canvas->pixels[(size_t(y) * size_t(canvas->width) + size_t(x)) * 4], &bgra, 4);
    };
    for (int y = 0; y < area.height; ++y) {
        // The row's offset within its strip-high period, or -1 outside the run of holes.
        const int hole = y >= first && (y - first) / strip < holes ? (y - first) % strip : -1;
        for (const int left : {0, area.width - strip}) {
            for (int x = 0; x < strip; ++x) {
                const int across = x - (strip - holeWidth) / 2;
                bool inHole = hole >= 0 && hole < holeHeight && across >= 0 && across < holeWidth;
                // Rounded corners: the hole's corner pixels stay dark.
                if (inHole && holeWidth >= 5 && holeHeight >= 5 && (across == 0 || across == holeWidth - 1) &&
                    (hole == 0 || hole == holeHeight - 1))
                    inHole = false;
                paint(area.x + left + x, area.y + y, inHole ? 0xffe8e8e8u : 0xff181818u);
            }
        }
    }
}
