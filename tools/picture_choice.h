#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "examine.h"

// A BGRA canvas, as GetThumbnail fills it.
struct Canvas {
    Canvas() = default;
    Canvas(int width, int height) : width(width), height(height), pixels(size_t(width) * size_t(height) * 4) {}
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// One bounded library call: true when `canvas` now holds the picture near `seconds`.
bool DrawAt(const Extractor& extractor, Canvas* canvas, int64_t seconds);

// Where the library put the picture in its box: the bands around it are zero bytes.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
Rect PictureArea(const Canvas& canvas);
Canvas Crop(const Canvas& canvas, const Rect& area);

// Luminance (Rec. 601) of the picture's pixels, the bands left out.
struct Luminance {
    double variance = 0;
    double extremeShare = 0;  // share of pixels darker than 24 or brighter than 232
};
Luminance MeasureLuminance(const Canvas& canvas);
// Nearly one flat tone, or nearly all black or white: not worth a thumbnail.
bool IsBoring(const Luminance& luminance);

// The times a representative pick tries, in order, without repeats: 1/3, 10%,
// 1/2, 2/3 and 90% of the length (only 0 when the length is unknown).
std::vector<int64_t> RepresentativeTimes(int64_t length);
inline constexpr int kMostRepresentativeTries = 5;

// Encodes `canvas` by the picture's extension and writes it (or sends it to
// options.pictureFd for "-"); a failure becomes an error of the report.
bool SavePicture(const Canvas& canvas, bool keepAlpha, const Options& options, Picture* picture,
                 FileReport* report);

// --size N: an N x N box, or the video's longest side when that is smaller
// (thumbnails are never blown up).
Dimensions TightBox(int side, const FileReport& report);
// The picture without the bands around it, opaque.
Canvas Tight(const Canvas& canvas);

// The picture of a file: the asked time, else a representative pick, and the
// file's first picture when those give none, drawn in `box`. Records in
// `picture` where it came from; nullopt, with the report's error, when no time
// gave one.
std::optional<Canvas> ChoosePicture(const Extractor& extractor, const Options& options, Dimensions box,
                                    Picture* picture, FileReport* report);

// The --thumbnail of one file: the asked time, else a representative pick,
// and the file's first picture when those give none.
void DrawThumbnail(const Extractor& extractor, const Job& job, const Options& options, FileReport* report);
