#pragma once

#include <cstdint>
#include <vector>

// Where seek-bar previews are taken: times in, times out, nothing read or
// drawn here.

// One cue of the track: the span it covers on the seek bar, in milliseconds,
// and the whole second its picture is drawn at (the library seeks to seconds).
struct PreviewCue {
    int64_t startMs = 0;
    int64_t endMs = 0;
    int64_t pictureSeconds = 0;
};

// Both take the length in whole seconds as the library gives it (cut, not
// rounded), and end the last cue a second after it: at the next whole second.

// A cue every `everySeconds` from 0, the last one ending there; none for an
// unknown (0) length.
std::vector<PreviewCue> CuesEvery(int64_t lengthSeconds, int64_t everySeconds);
// `count` cues of equal spans over the length, but never more than one per
// second of it: more would only repeat pictures.
std::vector<PreviewCue> CuesByCount(int64_t lengthSeconds, int64_t count);
