/*
 * Draws one file's contact sheet: times are spread over its length, a picture is drawn at each,
 * the results are counted, and the pictures are composed with a header and labels into one canvas
 * that is saved. DrawSheet runs these steps in order, and the vector of tiles carries canvases and
 * times from one to the next. The report's Picture is filled along the way; its count of distinct
 * pictures has to be there before the header is built, which prints it.
 */
#include "read/contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

#include "picture/sheet_drawing.h"
#include "read/no_video.h"
#include "read/picture_choice.h"
#include "read/save_picture.h"
#include "report/time_text.h"

namespace fs = std::filesystem;

namespace {

// Left out at each end by SheetTimes, and at the far end by DrawTiles as the limit for the last
// tile's retry, so both have to use the same share.
constexpr double kSkippedShare = 0.05;

struct Tile {
    bool drawn = false;
    Canvas canvas;
    // The time really drawn, later than planned after a successful retry; -1 as long as nothing is
    // drawn.
    int64_t seconds = -1;
    // The time first tried, which labels the cell when no picture came.
    int64_t planned = 0;
};

// Decimal units, as file managers show sizes.
std::string HumanSize(uintmax_t bytes) {
    const char* const units[] = {"bytes", "kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at TB, the last unit, so larger sizes just get more digits. 1,500,000 bytes are
    // divided twice and become "1.5 MB"; 999 bytes stay whole.
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%ju\u00a0bytes", bytes);
    else
        std::snprintf(text, sizeof text, "%.1f\u00a0%s", value, units[unit]);
    return text;
}

// Draws the tiles in time order, since each one is compared with the tile before it and may not
// start earlier than that one ended up. Every attempt counts in picture->tries, retries too.
std::vector<Tile> DrawTiles(const Extractor& extractor, const std::vector<int64_t>& times, int64_t length,
                            Dimensions box, Picture* picture) {
    std::vector<Tile> tiles(times.size());
    // Stands in for the next tile's time when the last tile is retried: 95 for a length of 100.
    const int64_t rangeEnd = static_cast<int64_t>(static_cast<double>(length) * (1 - kSkippedShare));
    for (size_t i = 0; i < times.size(); ++i) {
        Tile& tile = tiles[i];
        // Times never go back, even after the tile before was moved on.
        const int64_t seconds = std::max(times[i], i > 0 ? tiles[i - 1].seconds : 0);
        tile.planned = seconds;
        tile.canvas = Canvas(box.width, box.height);
        ++picture->tries;
        // A tile that fails keeps seconds at -1, so it does not hold back the tile after it, which
        // then starts at its own time.
        if (!DrawAt(extractor, &tile.canvas, seconds)) continue;
        tile.drawn = true;
        tile.seconds = seconds;
        // Sparse key frames give the same picture for near times: one more
        // try, halfway to the next tile's time (at least a second on).
        if (i == 0 || !tiles[i - 1].drawn || tiles[i - 1].canvas.pixels != tile.canvas.pixels) continue;
        const int64_t next = i + 1 < times.size() ? times[i + 1] : rangeEnd;
        // A repeat at 10 with the next tile at 20 is tried at 15. With both at 10 the step is
        // still one second, giving 11, but never past the length.
        const int64_t later = std::min(seconds + std::max<int64_t>(1, (next - seconds) / 2), length);
        // The length leaves no later second to try, so the repeat stays.
        if (later <= seconds) continue;
        Canvas retry(box.width, box.height);
        ++picture->tries;
        // The retry counts only if it differs from the tile before; otherwise the first canvas and
        // its time are kept together, so that the label stays true.
        if (DrawAt(extractor, &retry, later) && retry.pixels != tiles[i - 1].canvas.pixels) {
            tile.canvas = std::move(retry);
            // The next tile is held to this time: if short spans plan 3 and 3 and the first moves
            // on to 4, the second starts at 4 as well.
            tile.seconds = later;
            picture->retried.push_back(static_cast<int>(i));
        }
    }
    return tiles;
}

// What the tiles show, counted once they are drawn.
struct TileSummary {
    Rect area;  // the fitted size of the first picture: cells have no bands inside them
    int missing = 0;
};

// Appends to the picture's lists, so it must run once for each sheet. The seconds get one entry
// per tile, -1 for a missing one, which keeps their positions equal to the tiles'.
TileSummary Summarize(const std::vector<Tile>& tiles, Dimensions box, Picture* picture) {
    TileSummary summary;
    summary.area = {0, 0, box.width, box.height};
    // Views of the tiles' own pixels rather than copies; they hold because the tiles are not
    // changed while the set lives. Equal pictures count once wherever they stand, not only side by
    // side.
    std::set<std::string_view> distinct;
    for (const Tile& tile : tiles) {
        picture->seconds.push_back(tile.drawn ? tile.seconds : -1);
        if (!tile.drawn) {
            ++summary.missing;
            picture->missed.push_back(tile.planned);
            continue;
        }
        // The set is empty only until the first drawn tile is added, so that tile sets the area;
        // with none drawn the whole box stands.
        if (distinct.empty()) summary.area = PictureArea(tile.canvas);
        distinct.emplace(reinterpret_cast<const char*>(tile.canvas.pixels.data()), tile.canvas.pixels.size());
    }
    picture->distinct = static_cast<int>(distinct.size());
    return summary;
}

// The sheet's header text: the file's name, then its facts on as few lines as fit.
struct Header {
    std::string name;
    std::string details;
};

Header HeaderOf(const SheetDrawing& drawing, const FileReport& report, int tiles, int distinct) {
    std::error_code ignored;
    // The error_code form does not throw if the file has gone meanwhile; the header then says
    // "unknown".
    const uintmax_t bytes = fs::file_size(report.path, ignored);
    // Each fact stays on one line (no-break spaces inside); lines break between them.
    const auto fact = [](const std::string& name, const std::string& value) { return name + "\u00a0" + value; };
    const auto count_of = [](int n, const char* one, const char* many) {
        return std::to_string(n) + "\u00a0" + (n == 1 ? one : many);
    };
    const std::string separator = "  \u00b7  ";
    Header header;
    header.name = drawing.displayable(fs::path(report.path).filename().string());
    header.details =
        fact("Size", ignored ? std::string("unknown") : HumanSize(bytes)) + separator +
        fact("Length", FormatLength(report.length)) + separator +
        fact("Video", std::to_string(report.width) + "\u00d7" + std::to_string(report.height)) + separator +
        fact("Format", report.format.empty() ? std::string("unknown") : drawing.displayable(report.format)) +
        separator + fact("Audio", report.audio ? "yes" : "none") + "\n" + count_of(tiles, "tile", "tiles") + ", " +
        count_of(distinct, "distinct picture", "distinct pictures");
    return header;
}

}  // namespace

// A length of 100 with 4 tiles gives shares 0.1625, 0.3875, 0.6125 and 0.8375, so 16, 38, 61 and
// 83. Rounding down makes short files repeat times: a length of 2 gives 0, 0, 1, 1, which
// DrawTiles then tries to pull apart.
std::vector<int64_t> SheetTimes(int64_t length, int count) {
    std::vector<int64_t> times;
    for (int i = 0; i < count; ++i) {
        const double share = kSkippedShare + (1 - 2 * kSkippedShare) * (2.0 * i + 1) / (2.0 * count);
        times.push_back(static_cast<int64_t>(std::floor(static_cast<double>(length) * share)));
    }
    return times;
}

void DrawSheet(const Extractor& extractor, const Job& job, const RunSettings& settings, int pictureFd,
               FileReport* report) {
    const Dimensions grid = settings.sheetGrid;
    Picture& picture = report->sheet;
    report->sheetGrid = grid;
    // Set before the first early return, so that the report names the sheet even when it is not
    // made.
    picture.path = job.sheet;
    picture.choice = Picture::kSpread;
    if (!report->video) return NoVideo(settings, NotDrawn::kContactSheet, report);
    if (report->length == 0) {
        report->Error(Issue::kNoLength, "length unknown: no times to space a contact sheet over");
        return;
    }
    const int count = grid.width * grid.height;
    const std::vector<Tile> tiles =
        DrawTiles(extractor, SheetTimes(report->length, count), report->length, settings.size, &picture);
    const TileSummary summary = Summarize(tiles, settings.size, &picture);
    // Only a sheet without a single picture is an error; with some missing it is still made, with
    // a warning.
    if (summary.missing == count) {
        report->Error(Issue::kNoPicture, "no picture for the contact sheet");
        return;
    }
    if (summary.missing > 0)
        report->Warn(Issue::kSomeMissing, "contact sheet: " + std::to_string(summary.missing) + " of " +
                                              std::to_string(count) + " pictures missing");

    std::string error;
    const SheetDrawing* drawing = LoadSheetDrawing(&error);
    if (drawing == nullptr) {
        report->Error(Issue::kNotWritten, "could not draw the contact sheet: " + error);
        return;
    }
    const Header header = HeaderOf(*drawing, *report, count, picture.distinct);
    SheetPlan plan;
    plan.title = header.name;
    plan.details = header.details;
    plan.grid = grid;
    plan.area = summary.area;
    plan.gap = settings.gap;
    plan.background = settings.background;
    for (const Tile& tile : tiles) {
        // The plan points into the tiles, which therefore have to outlive compose. A null keeps
        // the missing tile's cell, so the later ones do not move up.
        plan.tiles.push_back(tile.drawn ? &tile.canvas : nullptr);
        // The picture is from the key frame at or before the tile's time: "≤" says so.
        plan.labels.push_back(tile.drawn ? "\u2264\u00a0" + FormatLength(tile.seconds)
                                         : FormatLength(tile.planned) + " no picture");
    }
    const Canvas sheet = drawing->compose(plan);
    SavePicture(sheet, false, settings, pictureFd, &picture, report);
}
