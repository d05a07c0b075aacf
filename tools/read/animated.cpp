#include "read/animated.h"

#include <algorithm>

#include "picture/canvas.h"
#include "picture/image_file.h"
#include "read/contact_sheet.h"
#include "read/no_video.h"
#include "read/picture_choice.h"
#include "read/save_picture.h"
#include "report/counted.h"
#include "report/time_text.h"

namespace {

constexpr double kLastShare = 0.95;  // times past this share of the length are left to the credits

struct Frame {
    Canvas canvas;
    int64_t seconds = 0;
    bool dull = false;
};

// Not worth a frame: one flat tone, nearly all black or white, or what the frame before shows.
bool Dull(const Canvas& canvas, const std::vector<Frame>& frames) {
    return IsBoring(MeasureLuminance(canvas)) || (!frames.empty() && frames.back().canvas.pixels == canvas.pixels);
}

std::vector<Frame> DrawFrames(const Extractor& extractor, const std::vector<int64_t>& times, int64_t length,
                              Dimensions box, Picture* picture) {
    std::vector<Frame> frames;
    const int64_t rangeEnd = static_cast<int64_t>(static_cast<double>(length) * kLastShare);
    for (size_t i = 0; i < times.size(); ++i) {
        // Times never go back, even after the frame before was moved on.
        const int64_t seconds = std::max(times[i], frames.empty() ? 0 : frames.back().seconds + 1);
        if (i > 0 && seconds >= length) break;
        Frame frame{Canvas(box.width, box.height), seconds};
        ++picture->tries;
        if (!DrawAt(extractor, &frame.canvas, seconds)) {
            picture->missed.push_back(seconds);
            continue;
        }
        if (Dull(frame.canvas, frames)) {
            const int64_t next = i + 1 < times.size() ? times[i + 1] : rangeEnd;
            const int64_t later = seconds + std::max<int64_t>(1, (next - seconds) / 2);
            Canvas retry(box.width, box.height);
            if (later < length && (i + 1 == times.size() || later < next)) {
                ++picture->tries;
                if (DrawAt(extractor, &retry, later) && !Dull(retry, frames)) {
                    frame = {std::move(retry), later};
                    picture->retried.push_back(static_cast<int>(i));
                }
            }
            frame.dull = frame.seconds == seconds;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Dull frames are left out while any other is left (a black opening, a fade,
// what sparse key frames repeat); with none, the first frame alone stands.
std::vector<Frame> LeaveOutDull(std::vector<Frame> frames, std::vector<int64_t>* leftOut) {
    const bool anyLively = std::any_of(frames.begin(), frames.end(), [](const Frame& frame) { return !frame.dull; });
    std::vector<Frame> kept;
    for (Frame& frame : frames) {
        if (frame.dull && (anyLively || !kept.empty()))
            leftOut->push_back(frame.seconds);
        else
            kept.push_back(std::move(frame));
    }
    return kept;
}

}  // namespace

std::vector<int64_t> AnimatedTimes(int64_t length, int count) {
    if (length < 2) return {0};
    std::vector<int64_t> times;
    for (const int64_t seconds : SheetTimes(length, count))
        if (times.empty() || seconds > times.back()) times.push_back(seconds);
    return times;
}

void DrawAnimated(const Extractor& extractor, const Job& job, const RunSettings& settings, int pictureFd,
                  FileReport* report) {
    Picture& picture = report->animated;
    picture.path = job.animated;
    picture.choice = Picture::kSpread;
    report->animatedDelay = settings.animatedDelay;
    if (KeepExisting(job.keepExisting, job.animated, &picture)) return;
    if (!report->video) return NoVideo(settings, NotDrawn::kAnimated, report);
    const Dimensions video{report->width, report->height};
    const Dimensions box = TightBox(settings.size.width, video);
    if (!FitsAPixel(box, video)) {
        report->Error(Issue::kTooSmall, TooSmallFor(settings.size, video));
        return;
    }
    const std::vector<int64_t> times = AnimatedTimes(report->length, settings.animatedCount);
    std::vector<Frame> frames =
        LeaveOutDull(DrawFrames(extractor, times, report->length, box, &picture), &report->animatedLeftOut);
    // A file that gives nothing at those times may still give its first picture.
    if (frames.empty() && times.front() != 0) {
        Frame first{Canvas(box.width, box.height), 0};
        ++picture.tries;
        if (DrawAt(extractor, &first.canvas, 0)) frames.push_back(std::move(first));
    }
    if (frames.empty()) {
        std::string tried;
        for (const int64_t seconds : picture.missed) tried += (tried.empty() ? "" : ", ") + FormatLength(seconds);
        report->Error(Issue::kNoPicture, "no picture for the animated picture at " + tried);
        return;
    }
    // Only a count asked for is worth a word: the default is a most, not a wish.
    if (settings.animatedCountAsked && report->length >= 2 && static_cast<int>(times.size()) < settings.animatedCount)
        report->Warn(Issue::kOther, "--count " + std::to_string(settings.animatedCount) + " is more than its " +
                                        Counted(static_cast<size_t>(report->length), Noun::kSecond) +
                                        " allow: " + Counted(times.size(), Noun::kPicture) + ", one a second");
    // Every frame is cut to where the first one lies in the box: the library
    // centres each the same way.
    const Rect area = PictureArea(frames.front().canvas);
    std::vector<Canvas> fitted;
    std::vector<const uint8_t*> pixels;
    for (const Frame& frame : frames) {
        fitted.push_back(Crop(frame.canvas, area));
        for (size_t i = 3; i < fitted.back().pixels.size(); i += 4) fitted.back().pixels[i] = 255;  // opaque
        picture.seconds.push_back(frame.seconds);
    }
    for (const Canvas& canvas : fitted) pixels.push_back(canvas.pixels.data());
    std::string error;
    const std::vector<uint8_t> bytes =
        EncodeAnimatedWebp(pixels, area.width, area.height, settings.animatedDelay, settings.quality, &error);
    if (bytes.empty()) {
        report->Error(Issue::kNotWritten, "could not write " + picture.path + ": " + error);
        return;
    }
    if (!WritePictureBytes(bytes, settings, pictureFd, &picture, report)) return;
    picture.width = area.width;
    picture.height = area.height;
}
