#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Where seek-bar previews are taken and how they are tiled: times in, places
// out, nothing read or drawn here.

// One cue of the track: the span it covers on the seek bar, in milliseconds,
// and the whole second its picture is drawn at (the library seeks to seconds).
struct PreviewCue {
    int64_t startMs = 0;
    int64_t endMs = 0;
    int64_t pictureSeconds = 0;
};

// A cue every `everySeconds` from 0, the last one cut at the length; none for
// an unknown (0) length.
std::vector<PreviewCue> CuesEvery(int64_t lengthSeconds, int64_t everySeconds);
// `count` cues of equal spans over the length, but never more than one per
// second of it: more would only repeat pictures.
std::vector<PreviewCue> CuesByCount(int64_t lengthSeconds, int64_t count);

// Pictures tiled left to right, top to bottom, `columns` x `rows` per sheet,
// each tile `tileWidth` x `tileHeight`, no gaps.
struct SpriteGrid {
    int columns = 10;
    int rows = 10;
    int tileWidth = 0;
    int tileHeight = 0;
};

struct SpritePlace {
    size_t sheet = 0;
    int x = 0;
    int y = 0;
};

SpritePlace PlaceOf(const SpriteGrid& grid, size_t picture);
size_t SheetCount(const SpriteGrid& grid, size_t pictures);

struct SheetSize {
    int width = 0;
    int height = 0;
};
// A full grid, but the last sheet only as wide and tall as its pictures need.
SheetSize SizeOfSheet(const SpriteGrid& grid, size_t sheet, size_t pictures);
