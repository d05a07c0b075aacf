#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "job/job.h"
#include "job/settings.h"
#include "picture/canvas.h"
#include "read/library.h"
#include "report/file_report.h"

// One bounded library call: true when `canvas` now holds the picture near `seconds`.
bool DrawAt(const Extractor& extractor, Canvas* canvas, int64_t seconds);

// Why a box gives this video no picture (FitsAPixel false): the size's fault, not the file's.
std::string TooSmallFor(Dimensions box, Dimensions video);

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

// The picture of a file: the asked time, else a representative pick, and the
// file's first picture when those give none, drawn in `box`. Records in
// `picture` where it came from; nullopt, with the report's error, when no time
// gave one.
std::optional<Canvas> ChoosePicture(const Extractor& extractor, const RunSettings& settings, Dimensions box,
                                    Picture* picture, FileReport* report);

// The --thumbnail of one file, written to its path or, for "-", to `pictureFd`.
void DrawThumbnail(const Extractor& extractor, const Job& job, const RunSettings& settings, int pictureFd,
                   FileReport* report);
