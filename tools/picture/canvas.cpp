#include "picture/canvas.h"

#include <algorithm>
#include <cstring>

namespace {

void Opaque(Canvas* canvas) {
    for (size_t i = 3; i < canvas->pixels.size(); i += 4) canvas->pixels[i] = 255;
}

}  // namespace

Rect PictureArea(const Canvas& canvas) {
    int left = canvas.width, right = -1, top = canvas.height, bottom = -1;
    const uint32_t* pixels = reinterpret_cast<const uint32_t*>(canvas.pixels.data());
    for (int y = 0; y < canvas.height; ++y) {
        const uint32_t* row = pixels + size_t(y) * size_t(canvas.width);
        for (int x = 0; x < canvas.width; ++x) {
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
    Canvas cropped(area.width, area.height);
    const size_t stride = size_t(area.width) * 4;
    for (int y = 0; y < area.height; ++y)
        std::memcpy(cropped.pixels.data() + size_t(y) * stride,
                    canvas.pixels.data() + ((size_t(area.y) + y) * size_t(canvas.width) + size_t(area.x)) * 4, stride);
    return cropped;
}

Dimensions TightBox(int side, Dimensions video) {
    const int longest = std::max(video.width, video.height);
    const int capped = longest > 0 ? std::min(side, longest) : side;
    return {capped, capped};
}

bool FitsAPixel(Dimensions box, Dimensions video) {
    if (video.width <= 0 || video.height <= 0) return true;  // unknown: the library decides
    const double ratio = double(video.width) / double(video.height);
    const double fullWidthHeight = box.width / ratio;
    if (fullWidthHeight < double(box.height) + 1) return fullWidthHeight >= 1;
    return ratio * box.height >= 1;
}

Canvas Tight(const Canvas& canvas) {
    Canvas fitted = Crop(canvas, PictureArea(canvas));
    Opaque(&fitted);
    return fitted;
}
