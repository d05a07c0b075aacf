#include "preview_plan.h"

#include <algorithm>

std::vector<PreviewCue> CuesEvery(int64_t lengthSeconds, int64_t everySeconds) {
    std::vector<PreviewCue> cues;
    if (lengthSeconds <= 0 || everySeconds <= 0) return cues;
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
        const int64_t start = lengthMs * i / count, end = lengthMs * (i + 1) / count;
        cues.push_back({start, end, start / 1000});
    }
    return cues;
}

SpritePlace PlaceOf(const SpriteGrid& grid, size_t picture) {
    const size_t perSheet = size_t(grid.columns) * size_t(grid.rows);
    const size_t within = picture % perSheet;
    return {picture / perSheet, int(within % size_t(grid.columns)) * grid.tileWidth,
            int(within / size_t(grid.columns)) * grid.tileHeight};
}

size_t SheetCount(const SpriteGrid& grid, size_t pictures) {
    const size_t perSheet = size_t(grid.columns) * size_t(grid.rows);
    return (pictures + perSheet - 1) / perSheet;
}

SheetSize SizeOfSheet(const SpriteGrid& grid, size_t sheet, size_t pictures) {
    const size_t perSheet = size_t(grid.columns) * size_t(grid.rows);
    const size_t held = std::min(perSheet, pictures - std::min(pictures, sheet * perSheet));
    const size_t columns = std::min(held, size_t(grid.columns));
    const size_t rows = (held + size_t(grid.columns) - 1) / size_t(grid.columns);
    return {int(columns) * grid.tileWidth, int(rows) * grid.tileHeight};
}
