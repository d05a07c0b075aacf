/*
 * Makes one file's thumbnail: picks the second of the video to show, draws it and hands the canvas
 * over to be saved. DrawThumbnail runs the steps: it settles the cases that need no drawing, works
 * out the box, has ChoosePicture try times, then shapes the result. ChoosePicture judges drawings
 * by the spread of their luminance and notes in the Picture record which times were missed and
 * which was taken. FillSquare reads the taken time back from that record to draw the same moment
 * larger, so it must run after ChoosePicture has succeeded.
 */
#include "read/picture_choice.h"

#include <algorithm>
#include <cmath>

#include "picture/image_file.h"
#include "read/no_video.h"
#include "read/save_picture.h"
#include "report/time_text.h"

namespace {

// Below this variance (a standard deviation of about 12 grey levels) a picture
// is one flat tone: a fade, a title card's background, a test card's grey.
constexpr double kFlatVariance = 150;
constexpr double kMostlyBlackOrWhite = 0.95;

// -a: the square's side, never more than the video's shorter side (thumbnails
// are never blown up).
Dimensions SquareBox(int side, Dimensions video) {
    // A side of 256 becomes 180 for a 320x180 video. When the stored size is zero the side asked
    // for stands, since a cap of zero would leave no box.
    const int shorter = std::min(video.width, video.height);
    const int capped = shorter > 0 ? std::min(side, shorter) : side;
    return {capped, capped};
}

// -a: the chosen picture again, in a box large enough for its shorter side to
// fill `side`, and its middle square kept. The picture's shape is measured from
// its first drawing: rotation and non-square pixels make it differ from the
// video's stored size.
Canvas FillSquare(const Extractor& extractor, const Canvas& fitted, int side, Picture* picture) {
    const Rect area = PictureArea(fitted);
    if (area.width == area.height) return MiddleSquare(fitted, side);
    const double shape = double(std::max(area.width, area.height)) / double(std::min(area.width, area.height));
    // The extra pixel on `side` absorbs rounding in the measured shape: for a side of 180 and an
    // area of 180x101, 181 * 1.782 rounds up to 323, where a 16:9 picture is just over 181 high
    // and still covers the square. kLargestPicture bounds the canvas for very long shapes.
    const int cover = std::min(kLargestPicture, static_cast<int>(std::ceil((side + 1) * shape)));
    Canvas larger(cover, cover);
    ++picture->tries;
    // If the second drawing fails, the first still gives a thumbnail instead of an error.
    if (!DrawAt(extractor, &larger, picture->seconds.back())) return MiddleSquare(fitted, side);
    return MiddleSquare(larger, side);
}

}  // namespace

std::string TooSmallFor(Dimensions box, Dimensions video) {
    return "a " + std::to_string(video.width) + "x" + std::to_string(video.height) + " video fitted into " +
           std::to_string(box.width) + "x" + std::to_string(box.height) +
           " would be less than one pixel across: use a larger --size";
}

bool DrawAt(const Extractor& extractor, Canvas* canvas, int64_t seconds) {
    return GetThumbnail(extractor.get(), canvas->pixels.data(), seconds, canvas->width, canvas->height) != 0;
}

Luminance MeasureLuminance(const Canvas& canvas) {
    double sum = 0, squares = 0;
    size_t count = 0, extreme = 0;
    for (size_t i = 0; i + 3 < canvas.pixels.size(); i += 4) {
        const uint8_t* p = &canvas.pixels[i];
        // An opaque black pixel has a non-zero alpha byte, so it is still counted.
        if ((p[0] | p[1] | p[2] | p[3]) == 0) continue;  // a band
        const double y = 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
        sum += y;
        squares += y * y;
        extreme += y < 24 || y > 232;
        ++count;
    }
    Luminance luminance;
    if (count == 0) return luminance;
    const double mean = sum / double(count);
    // On a flat picture rounding can take the difference slightly below zero, hence the floor.
    luminance.variance = std::max(0.0, squares / double(count) - mean * mean);
    luminance.extremeShare = double(extreme) / double(count);
    return luminance;
}

bool IsBoring(const Luminance& luminance) {
    // Both tests are needed: 96% black with 4% white has a variance near 2500, far over the flat
    // limit, but an extreme share of 1.
    return luminance.variance < kFlatVariance || luminance.extremeShare >= kMostlyBlackOrWhite;
}

std::vector<int64_t> RepresentativeTimes(int64_t length) {
    std::vector<int64_t> times;
    const double shares[kMostRepresentativeTries] = {1 / 3.0, 0.1, 0.5, 2 / 3.0, 0.9};
    for (const double share : shares) {
        // Truncation makes short files repeat times: a length of 2 gives 0, 0, 1, 1, 1, kept as 0
        // and 1.
        const int64_t seconds = static_cast<int64_t>(static_cast<double>(length) * share);
        if (std::find(times.begin(), times.end(), seconds) == times.end()) times.push_back(seconds);
    }
    return times;
}

std::optional<Canvas> ChoosePicture(const Extractor& extractor, const RunSettings& settings, Dimensions box,
                                    Picture* picture, FileReport* report) {
    std::vector<int64_t> times;
    if (settings.at) {
        int64_t seconds = settings.at->SecondsInto(report->length);
        picture->optionSeconds = seconds;
        // The last whole second of a file of length L starts at L - 1; later
        // seeks find nothing or only what the decoder still holds.
        if (report->length > 0 && seconds >= report->length) {
            seconds = report->length - 1;
            picture->clamped = true;
        }
        times.push_back(seconds);
        picture->choice = Picture::kAsked;
    } else {
        times = RepresentativeTimes(report->length);
        picture->choice = Picture::kRepresentative;
    }

    Canvas canvas(box.width, box.height), best;
    // Starts below zero so that the first drawing is kept even with a variance of 0; a later one
    // must beat it strictly, so a tie keeps the earlier try.
    double bestVariance = -1;
    int64_t bestSeconds = -1;
    for (const int64_t seconds : times) {
        ++picture->tries;
        if (!DrawAt(extractor, &canvas, seconds)) {
            picture->missed.push_back(seconds);
            continue;
        }
        const Luminance luminance = MeasureLuminance(canvas);
        if (luminance.variance > bestVariance) {
            bestVariance = luminance.variance;
            bestSeconds = seconds;
            // A copy, because the next try draws over `canvas`.
            best = canvas;
        }
        // A time asked for is taken as it is.
        if (settings.at || !IsBoring(luminance)) break;
    }
    // For files under ten seconds the 10% try already lands on 0, so the start is not drawn twice.
    const bool startTried = std::find(times.begin(), times.end(), 0) != times.end();
    if (bestSeconds < 0 && !startTried) {
        ++picture->tries;
        if (DrawAt(extractor, &canvas, 0)) {
            best = canvas;
            bestSeconds = 0;
            picture->choice = Picture::kFallback;
        }
    }
    if (bestSeconds < 0) {
        std::string tried;
        for (const int64_t seconds : picture->missed) tried += (tried.empty() ? "" : ", ") + FormatLength(seconds);
        report->Error(Issue::kNoPicture, "no picture at " + tried + (startTried ? "" : " nor at the start"));
        return std::nullopt;
    }
    picture->seconds.push_back(bestSeconds);
    return best;
}

void DrawThumbnail(const Extractor& extractor, const Job& job, const RunSettings& settings, int pictureFd,
                   FileReport* report) {
    Picture& picture = report->thumbnail;
    picture.path = job.thumbnail;
    picture.width = settings.size.width;
    picture.height = settings.size.height;
    // Comes before the video check, so a kept thumbnail brings no warning or error about missing
    // video.
    if (KeepExisting(job.keepExisting, job.thumbnail, &picture)) return;
    if (!report->video) return NoVideo(settings, NotDrawn::kThumbnail, report);
    const Dimensions video{report->width, report->height};
    const Dimensions box = settings.square  ? SquareBox(settings.size.width, video)
                           : settings.tight ? TightBox(settings.size.width, video)
                                            : settings.size;
    if (!FitsAPixel(box, video)) {
        report->Error(Issue::kTooSmall, TooSmallFor(settings.size, video));
        return;
    }
    std::optional<Canvas> best = ChoosePicture(extractor, settings, box, &picture, report);
    if (!best) return;
    Canvas shown = settings.square  ? FillSquare(extractor, *best, box.width, &picture)
                   : settings.tight ? Tight(*best)
                                    : std::move(*best);
    // Drawn after the cropping, which would otherwise cut into the strip.
    if (settings.filmStrip) DrawFilmStrip(&shown);
    SavePicture(shown, !settings.tight, settings, pictureFd, &picture, report);
}
