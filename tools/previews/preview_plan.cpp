#include "previews/preview_plan.h"

#include <algorithm>

namespace {

// The library cuts the length to whole seconds: the video goes on up to a
// second past it, and the last cue must reach that far, or the seek bar's last
// stretch has no picture.
std::vector<PreviewCue> LastToTheEnd(std::vector<PreviewCue> cues, int64_t lengthSeconds) {
    if (!cues.empty()) cues.back().endMs = (lengthSeconds + 1) * 1000;
    return cues;
}

}  // namespace

std::vector<PreviewCue> CuesEvery(int64_t lengthSeconds, int64_t everySeconds) {
    std::vector<PreviewCue> cues;
    if (lengthSeconds <= 0 || everySeconds <= 0) return cues;
    for (int64_t start = 0; start < lengthSeconds; start += everySeconds)
        cues.push_back({start * 1000, std::min(start + everySeconds, lengthSeconds) * 1000, start});
    return LastToTheEnd(cues, lengthSeconds);
}

std::vector<PreviewCue> CuesByCount(int64_t lengthSeconds, int64_t count) {
    std::vector<PreviewCue> cues;
    if (lengthSeconds <= 0 || count <= 0) return cues;
    count = std::min(count, lengthSeconds);
    const int64_t lengthMs = lengthSeconds * 1000;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t start = lengthMs * i / count, end = lengthMs * (i + 1) / count;
        cues.push_back({start, end, start / 1000});
    }
    return LastToTheEnd(cues, lengthSeconds);
}
