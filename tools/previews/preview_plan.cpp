/*
 * Works out the cues' spans and picture times by plain integer arithmetic.
 */
#include "previews/preview_plan.h"

#include <algorithm>

std::vector<PreviewCue> CuesEvery(int64_t lengthSeconds, int64_t everySeconds) {
    std::vector<PreviewCue> cues;
    if (lengthSeconds <= 0 || everySeconds <= 0) return cues;
    // Length 25 with a step of 10 gives 0-10, 10-20 and 20-25 s.
    for (int64_t start = 0; start < lengthSeconds; start += everySeconds)
        cues.push_back({start * 1000, std::min(start + everySeconds, lengthSeconds) * 1000, start});
    return cues;
}

std::vector<PreviewCue> CuesByCount(int64_t lengthSeconds, int64_t count) {
    std::vector<PreviewCue> cues;
    if (lengthSeconds <= 0 || count <= 0) return cues;
    count = std::min(count, lengthSeconds);
    const int64_t lengthMs = lengthSeconds * 1000;
    for (int64_t i = 0; i < count; ++i) {
        // Multiplying before dividing leaves no gaps: 10 s in 3 cues gives 0-3333, 3333-6666 and
        // 6666-10000.
        const int64_t start = lengthMs * i / count, end = lengthMs * (i + 1) / count;
        cues.push_back({start, end, start / 1000});
    }
    return cues;
}
