/*
 * Picks one picture of a video and writes it as an image. DrawThumbnail leads: once it is clear
 * that there is something to draw, ChoosePicture draws candidates with DrawAt and compares them by
 * MeasureLuminance and IsBoring, and SavePicture encodes and writes the winner, which Tight first
 * strips of its bands if asked. The outcome is recorded in the report's Picture and its lists of
 * errors and warnings. Several steps tell bands from picture by their zero bytes, so alpha must
 * stay untouched until the bands have been dealt with.
 */
#include "picture_choice.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "image_file.h"
#include "report.h"
#include "thumbnail_cache.h"

namespace fs = std::filesystem;

namespace {

// Below this variance (a standard deviation of about 12 grey levels) a picture
// is one flat tone: a fade, a title card's background, a test card's grey.
constexpr double kFlatVariance = 150;
// Catches what variance misses: a picture half black and half white varies widely, yet its share
// of extremes is 1.
constexpr double kMostlyBlackOrWhite = 0.95;

// One write may take only part of the bytes, as on a pipe, so each round goes on where the last
// one stopped. A call interrupted by a signal is repeated.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes, std::string* error) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            *error = std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

void Opaque(Canvas* canvas) {
    for (size_t i = 3; i < canvas->pixels.size(); i += 4) canvas->pixels[i] = 255;
}

}  // namespace

bool DrawAt(const Extractor& extractor, Canvas* canvas, int64_t seconds) {
    return GetThumbnail(extractor.get(), canvas->pixels.data(), seconds, canvas->width, canvas->height) != 0;
}

Rect PictureArea(const Canvas& canvas) {
    // The bounds start inside out, so the first picture pixel sets all four, and `right` is still
    // -1 when there was none.
    int left = canvas.width, right = -1, top = canvas.height, bottom = -1;
    const uint32_t* pixels = reinterpret_cast<const uint32_t*>(canvas.pixels.data());
    for (int y = 0; y < canvas.height; ++y) {
        const uint32_t* row = pixels + size_t(y) * size_t(canvas.width);
        for (int x = 0; x < canvas.width; ++x) {
            // All four bytes must be zero for a band. Opaque black has alpha 255, so dark edges of
            // the picture are kept.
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

// Copies row by row without checking bounds: `area` has to lie within the canvas, as a result of
// PictureArea for the same canvas size does.
Canvas Crop(const Canvas& canvas, const Rect& area) {
    Canvas cropped(area.width, area.height);
    const size_t stride = size_t(area.width) * 4;
    for (int y = 0; y < area.height; ++y)
        std::memcpy(cropped.pixels.data() + size_t(y) * stride,
                    canvas.pixels.data() + ((size_t(area.y) + y) * size_t(canvas.width) + size_t(area.x)) * 4, stride);
    return cropped;
}

Luminance MeasureLuminance(const Canvas& canvas) {
    double sum = 0, squares = 0;
    size_t count = 0, extreme = 0;
    for (size_t i = 0; i + 3 < canvas.pixels.size(); i += 4) {
        const uint8_t* p = &canvas.pixels[i];
        if ((p[0] | p[1] | p[2] | p[3]) == 0) continue;  // a band
        // The bytes lie in the order blue, green, red, which is why the smallest weight comes
        // first.
        const double y = 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
        sum += y;
        squares += y * y;
        extreme += y < 24 || y > 232;
        ++count;
    }
    Luminance luminance;
    // With nothing but bands the variance stays 0, which IsBoring counts as flat.
    if (count == 0) return luminance;
    const double mean = sum / double(count);
    // Mean of the squares less the square of the mean: half the pixels at 100 and half at 140 give
    // 14800 - 14400 = 400. Rounding can take a flat picture slightly below 0, hence the floor.
    luminance.variance = std::max(0.0, squares / double(count) - mean * mean);
    luminance.extremeShare = double(extreme) / double(count);
    return luminance;
}

bool IsBoring(const Luminance& luminance) {
    return luminance.variance < kFlatVariance || luminance.extremeShare >= kMostlyBlackOrWhite;
}

std::vector<int64_t> RepresentativeTimes(int64_t length) {
    std::vector<int64_t> times;
    const double shares[kMostRepresentativeTries] = {1 / 3.0, 0.1, 0.5, 2 / 3.0, 0.9};
    for (const double share : shares) {
        // Cut to whole seconds, so times of short files coincide: length 4 gives 1, 0, 2, 2, 3,
        // and the second 2 is dropped.
        const int64_t seconds = static_cast<int64_t>(static_cast<double>(length) * share);
        if (std::find(times.begin(), times.end(), seconds) == times.end()) times.push_back(seconds);
    }
    return times;
}

bool SavePicture(const Canvas& canvas, bool keepAlpha, const Options& options, Picture* picture,
                 FileReport* report) {
    std::string error;
    const std::optional<ImageFormat> format = ImageFormatFor(picture->path, options.format);
    std::vector<uint8_t> bytes;
    if (!format) {
        error = "unknown picture format";
    } else {
        bytes = EncodeImage(*format, canvas.pixels.data(), canvas.width, canvas.height, keepAlpha, options.quality,
                            &error);
    }
    // Empty bytes stand for any failure so far, an unknown format included, so that all of them
    // end in the one error below.
    const bool saved = !bytes.empty() && (picture->path == "-"
                                              ? WriteAll(options.pictureFd, bytes, &error)
                                              : WriteHelperOutput(picture->path, bytes, &error));
    if (!saved) {
        report->errors.push_back("could not write " + picture->path + ": " + error);
        return false;
    }
    // Replaces the size noted earlier, since a tight picture can be smaller than the one asked
    // for.
    picture->width = canvas.width;
    picture->height = canvas.height;
    picture->written = true;
    return true;
}

Dimensions TightBox(int side, const FileReport& report) {
    const int longest = std::max(report.width, report.height);
    // A side of 320 stays 320 for a 1920 x 1080 video but becomes 200 for one of 200 x 100. With
    // no known size the side is taken as it is.
    const int capped = longest > 0 ? std::min(side, longest) : side;
    return {capped, capped};
}

Canvas Tight(const Canvas& canvas) {
    // The crop has to come first: once Opaque has set the alpha, bands no longer consist of zero
    // bytes.
    Canvas fitted = Crop(canvas, PictureArea(canvas));
    Opaque(&fitted);
    return fitted;
}

std::optional<Canvas> ChoosePicture(const Extractor& extractor, const Options& options, Dimensions box,
                                    Picture* picture, FileReport* report) {
    std::vector<int64_t> times;
    if (options.atAsked) {
        int64_t seconds = options.at.SecondsInto(report->length);
        // Noted before the clamp below, so the report keeps the time that was really asked for.
        picture->askedSeconds = seconds;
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
    // Below any real variance, so the first picture drawn becomes the best even if it is entirely
    // flat.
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
            // A copy, because the next try draws into `canvas` again. If all tries are boring, the
            // one with the highest variance remains.
            best = canvas;
        }
        // A time asked for is taken as it is.
        if (options.atAsked || !IsBoring(luminance)) break;
    }
    // Short files and those of unknown length have 0 among their times already, and a second try
    // there would gain nothing.
    const bool startTried = std::find(times.begin(), times.end(), 0) != times.end();
    if (bestSeconds < 0 && !startTried) {
        ++picture->tries;
        if (DrawAt(extractor, &canvas, 0)) {
            best = canvas;
            bestSeconds = 0;
            picture->choice = Picture::kFallback;
        }
    }
    // Reached without a picture only if the start failed too, either as one of the times or as the
    // fallback; the fallback is not in `missed`, so the message adds it.
    if (bestSeconds < 0) {
        std::string tried;
        for (const int64_t seconds : picture->missed) tried += (tried.empty() ? "" : ", ") + FormatLength(seconds);
        report->errors.push_back("no picture at " + tried + (startTried ? "" : " nor at the start"));
        return std::nullopt;
    }
    picture->seconds.push_back(bestSeconds);
    return best;
}

void DrawThumbnail(const Extractor& extractor, const Job& job, const Options& options, FileReport* report) {
    Picture& picture = report->thumbnail;
    // Path and size are filled in before the early returns, so the report can name a picture that
    // was kept or could not be made.
    picture.path = job.thumbnail;
    picture.width = options.size.width;
    picture.height = options.size.height;
    std::error_code ignored;
    // Whatever is there stays, a link included (it is not followed).
    if (job.keepExisting && fs::exists(fs::symlink_status(job.thumbnail, ignored))) {
        picture.kept = true;
        return;
    }
    if (!report->video) {
        // One picture asked for by name is missing; a folder of music beside the films is not a failure.
        if (options.outDir.empty() || options.strict)
            report->errors.push_back("no video");
        else
            report->warnings.push_back(kNoVideo);
        return;
    }
    const Dimensions box = options.tight ? TightBox(options.size.width, *report) : options.size;
    const std::optional<Canvas> best = ChoosePicture(extractor, options, box, &picture, report);
    if (!best) return;
    // A tight picture is opaque and needs no alpha; otherwise the bands remain and alpha is passed
    // on for them.
    if (options.tight)
        SavePicture(Tight(*best), false, options, &picture, report);
    else
        SavePicture(*best, true, options, &picture, report);
}
