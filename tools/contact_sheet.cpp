/*
 * Builds one picture from a video: a header with the file's name and facts above a grid of frames,
 * each labelled with its time. DrawSheet runs the steps: SheetTimes picks the moments, DrawTiles
 * fetches the frames, the texts are laid out to learn the header's height, and only then is the
 * sheet allocated, painted and handed to SavePicture. Tiles are blended in by hand, and cairo then
 * draws the text on the same pixels. Problems go into the report, and a tile that cannot be drawn
 * keeps its place in the grid.
 */
#include "contact_sheet.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

#include "picture_choice.h"
#include "report.h"

namespace fs = std::filesystem;

namespace {

// Left out at each end, so the planned times fall in the middle 90 percent of the length.
constexpr double kSkippedShare = 0.05;
// The family fontconfig is asked for; the scripts install fonts-dejavu-core.
constexpr char kFontFamily[] = "DejaVu Sans";

// One cell of the grid. seconds is the time of the picture held and stays -1 if none was drawn;
// planned is the time first asked for, which labels and reports a missing picture.
struct Tile {
    bool drawn = false;
    Canvas canvas;
    int64_t seconds = -1;
    int64_t planned = 0;
};

struct Colour {
    double r, g, b;
};

Colour ColourOf(uint32_t rgb) {
    return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0};
}

// Dark text on a light background and light text on a dark one.
Colour TextColourOn(uint32_t background) {
    const Colour c = ColourOf(background);
    // The weights add up to 1, so brightness runs from 0 to 1. Mid grey 0x808080 gives 128 / 255,
    // about 0.502, and gets the dark text.
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b >= 0.5 ? Colour{0.1, 0.1, 0.1} : Colour{0.92, 0.92, 0.92};
}

// File names are anything but text: invalid UTF-8 and control characters
// become U+FFFD before they reach the layout.
std::string Displayable(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string shown;
    for (const char* p = valid; *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        // Newlines are control characters too, so one in a file name cannot split the title.
        if (g_unichar_iscntrl(c)) shown += "\xEF\xBF\xBD";
        else shown.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
    }
    g_free(valid);
    return shown;
}

// Decimal units, as file managers show sizes.
std::string HumanSize(uintmax_t bytes) {
    const char* const units[] = {"bytes", "kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536000 is divided twice and shows as 1.5 MB. TB is the last unit, so larger sizes just get
    // a larger number.
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    if (unit == 0) std::snprintf(text, sizeof text, "%ju\u00a0bytes", bytes);
    else std::snprintf(text, sizeof text, "%.1f\u00a0%s", value, units[unit]);
    return text;
}

using Layout = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;

// Builds a layout in the sheet's font. A width above 0 limits it: the text is cut in the middle
// when oneLine is set and wrapped otherwise. Width 0 leaves the text at its natural size and
// oneLine without effect.
Layout MakeLayout(cairo_t* cairo, const std::string& text, int pixels, bool bold, int width, bool oneLine) {
    Layout layout(pango_cairo_create_layout(cairo), &g_object_unref);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kFontFamily);
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    if (width > 0) {
        pango_layout_set_width(layout.get(), width * PANGO_SCALE);
        if (oneLine) pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_MIDDLE);
        else pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_text(layout.get(), text.c_str(), -1);  // plain text, never markup
    return layout;
}

int LayoutHeight(PangoLayout* layout) {
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    return height;
}

int LayoutWidth(PangoLayout* layout) {
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    return width;
}

void Show(cairo_t* cairo, PangoLayout* layout, double x, double y, Colour colour) {
    cairo_set_source_rgb(cairo, colour.r, colour.g, colour.b);
    cairo_move_to(cairo, x, y);
    // The layout was made on another cairo context; this matches it to the one drawn on now.
    pango_cairo_update_layout(cairo, layout);
    pango_cairo_show_layout(cairo, layout);
}

// The tile over the background, straight alpha blended.
void Place(const Canvas& tile, uint32_t background, Canvas* sheet, int left, int top) {
    const uint8_t back[3] = {uint8_t(background & 0xff), uint8_t((background >> 8) & 0xff),
                             uint8_t((background >> 16) & 0xff)};
    // Nothing is clipped here: the tile placed at left, top has to lie inside the sheet.
    for (int y = 0; y < tile.height; ++y) {
        const uint8_t* from = tile.pixels.data() + size_t(y) * size_t(tile.width) * 4;
        uint8_t* to = sheet->pixels.data() + ((size_t(top) + y) * size_t(sheet->width) + size_t(left)) * 4;
        for (int x = 0; x < tile.width; ++x, from += 4, to += 4) {
            const unsigned alpha = from[3];
            // Adding 127 rounds to the nearest value: 200 over 100 at alpha 128 gives 38427 / 255
            // = 150.
            for (int c = 0; c < 3; ++c) to[c] = uint8_t((from[c] * alpha + back[c] * (255 - alpha) + 127) / 255);
            // With opaque pixels, straight and premultiplied alpha agree, so cairo can take these
            // over as they are.
            to[3] = 255;
        }
    }
}

void FillBackground(Canvas* sheet, uint32_t background) {
    const uint32_t pixel = 0xff000000u | background;  // BGRA in memory on a little-endian machine
    uint32_t* pixels = reinterpret_cast<uint32_t*>(sheet->pixels.data());
    std::fill(pixels, pixels + size_t(sheet->width) * size_t(sheet->height), pixel);
}

// Draws one frame per time, in order, because each tile looks at the one before it for its
// earliest time and for a duplicate. The result has one entry per time, drawn or not. picture
// counts every attempt and collects the indexes of the tiles that were moved on.
std::vector<Tile> DrawTiles(const Extractor& extractor, const std::vector<int64_t>& times, int64_t length,
                            const Options& options, Picture* picture) {
    std::vector<Tile> tiles(times.size());
    const int64_t rangeEnd = static_cast<int64_t>(static_cast<double>(length) * (1 - kSkippedShare));
    for (size_t i = 0; i < times.size(); ++i) {
        Tile& tile = tiles[i];
        // Times never go back, even after the tile before was moved on.
        const int64_t seconds = std::max(times[i], i > 0 ? tiles[i - 1].seconds : 0);
        tile.planned = seconds;
        tile.canvas = Canvas(options.size.width, options.size.height);
        ++picture->tries;
        // A failed tile keeps seconds at -1, so it puts no lower bound on the next one.
        if (!DrawAt(extractor, &tile.canvas, seconds)) continue;
        tile.drawn = true;
        tile.seconds = seconds;
        // Sparse key frames give the same picture for near times: one more
        // try, halfway to the next tile's time (at least a second on).
        if (i == 0 || !tiles[i - 1].drawn || tiles[i - 1].canvas.pixels != tile.canvas.pixels) continue;
        // At 100 s with the next tile due at 140 s, the retry is at 120 s; the last tile measures
        // to rangeEnd instead. If the next time is not later, the step is still one second, capped
        // at the length.
        const int64_t next = i + 1 < times.size() ? times[i + 1] : rangeEnd;
        const int64_t later =
            std::min(seconds + std::max<int64_t>(1, (next - seconds) / 2), length);
        if (later <= seconds) continue;
        Canvas retry(options.size.width, options.size.height);
        ++picture->tries;
        // If the later frame fails or is the same again, the duplicate stays with its first time.
        if (DrawAt(extractor, &retry, later) && retry.pixels != tiles[i - 1].canvas.pixels) {
            tile.canvas = std::move(retry);
            tile.seconds = later;
            picture->retried.push_back(static_cast<int>(i));
        }
    }
    return tiles;
}

}  // namespace

// fontconfig allocates what it reads once, on pango's start-up thread, and keeps
// it for the life of the process; LeakSanitizer (in the sanitizer build) would
// count it as leaked at exit. Releasing it by FcFini while pango may still hold
// it is not safe, so it is left to the exit.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

std::optional<uint32_t> ParseColour(const std::string& text) {
    if (text == "white") return 0xffffff;
    if (text == "black") return 0x000000;
    if (text == "grey" || text == "gray") return 0x808080;
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    return static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
}

std::vector<int64_t> SheetTimes(int64_t length, int count) {
    std::vector<int64_t> times;
    for (int i = 0; i < count; ++i) {
        // Each time is the centre of one of count equal slices: length 1000 and count 4 give 162,
        // 387, 612 and 837. Short files can repeat a time, which DrawTiles may then move on.
        const double share = kSkippedShare + (1 - 2 * kSkippedShare) * (2.0 * i + 1) / (2.0 * count);
        times.push_back(static_cast<int64_t>(std::floor(static_cast<double>(length) * share)));
    }
    return times;
}

// Draws and saves the sheet, or returns early with the reason in the report and without calling
// SavePicture. The path and grid are recorded first, so they are there even when the sheet fails.
void DrawSheet(const Extractor& extractor, const Job& job, const Options& options, FileReport* report) {
    const Dimensions grid = options.sheetGrid;
    Picture& picture = report->sheet;
    report->sheetGrid = grid;
    picture.path = job.sheet;
    picture.choice = Picture::kSpread;
    if (!report->video) {
        if (options.strict)
            report->errors.push_back("no video for a contact sheet");
        else
            report->warnings.push_back(kNoVideo);
        return;
    }
    if (report->length == 0) {
        report->errors.push_back("length unknown: no times to space a contact sheet over");
        return;
    }
    const int count = grid.width * grid.height;
    std::vector<Tile> tiles = DrawTiles(extractor, SheetTimes(report->length, count), report->length, options, &picture);

    // Cells are the fitted size of the first picture: no bands inside them.
    Rect area{0, 0, options.size.width, options.size.height};
    int missing = 0;
    std::set<std::string_view> distinct;
    for (const Tile& tile : tiles) {
        // One entry per tile, -1 for a missing one, so positions match the grid.
        picture.seconds.push_back(tile.drawn ? tile.seconds : -1);
        if (!tile.drawn) {
            ++missing;
            picture.missed.push_back(tile.planned);
            continue;
        }
        // distinct is empty only until the first drawn tile, whose picture area then sets the cell
        // size and the crop for all tiles.
        if (distinct.empty()) area = PictureArea(tile.canvas);
        // The views point into the tiles' own pixels, so the tiles must stay unchanged while
        // distinct is in use.
        distinct.emplace(reinterpret_cast<const char*>(tile.canvas.pixels.data()), tile.canvas.pixels.size());
    }
    picture.distinct = static_cast<int>(distinct.size());
    if (missing == count) {
        report->errors.push_back("no picture for the contact sheet");
        return;
    }
    if (missing > 0)
        report->warnings.push_back("contact sheet: " + std::to_string(missing) + " of " + std::to_string(count) +
                                   " pictures missing");

    const int gap = options.gap;
    // 4 columns of 320 with gap 8 make 1280 + 40 = 1320.
    const int sheetWidth = grid.width * area.width + (grid.width + 1) * gap;
    const int margin = std::max(gap, 8);
    // At least 1, as MakeLayout takes 0 to mean no limit.
    const int textWidth = std::max(1, sheetWidth - 2 * margin);
    const bool wide = sheetWidth >= 600;

    std::error_code ignored;
    const uintmax_t bytes = fs::file_size(report->path, ignored);
    const std::string name = Displayable(fs::path(report->path).filename().string());
    // Each fact stays on one line (no-break spaces inside); lines break between them.
    const auto fact = [](const std::string& name, const std::string& value) { return name + "\u00a0" + value; };
    const auto count_of = [](int n, const char* one, const char* many) {
        return std::to_string(n) + "\u00a0" + (n == 1 ? one : many);
    };
    const std::string separator = "  \u00b7  ";
    const std::string details =
        fact("Size", ignored ? std::string("unknown") : HumanSize(bytes)) + separator +
        fact("Length", FormatLength(report->length)) + separator +
        fact("Video", std::to_string(report->width) + "\u00d7" + std::to_string(report->height)) + separator +
        fact("Format", report->format.empty() ? std::string("unknown") : Displayable(report->format)) + separator +
        fact("Audio", report->audio ? "yes" : "none") + "\n" + count_of(count, "tile", "tiles") + ", " +
        count_of(picture.distinct, "distinct picture", "distinct pictures");

    // The sheet's height depends on the header's, so the texts are measured on a throwaway surface
    // before the sheet exists. The layouts live on after it is destroyed.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* measure = cairo_create(scratch);
    Layout title = MakeLayout(measure, name, wide ? 20 : 14, true, textWidth, true);
    Layout facts = MakeLayout(measure, details, wide ? 14 : 11, false, textWidth, false);
    // A cell 120 high gives 13; one of 180 would give 20 and is held at 16.
    const int labelPixels = std::clamp(area.height / 9, 10, 16);
    std::vector<Layout> labels;
    for (const Tile& tile : tiles)
        labels.push_back(MakeLayout(
            measure, tile.drawn ? FormatLength(tile.seconds) : FormatLength(tile.planned) + " no picture",
            labelPixels, false, 0, true));
    cairo_destroy(measure);
    cairo_surface_destroy(scratch);

    const int headerHeight = margin + LayoutHeight(title.get()) + 2 + LayoutHeight(facts.get());
    const int tilesTop = headerHeight + gap;
    Canvas sheet(sheetWidth, tilesTop + grid.height * (area.height + gap));
    FillBackground(&sheet, options.background);
    for (size_t i = 0; i < tiles.size(); ++i) {
        // Tiles fill the grid row by row: with 4 columns, index 5 is column 1 of row 1, both
        // counted from 0.
        const int left = gap + static_cast<int>(i % size_t(grid.width)) * (area.width + gap);
        const int top = tilesTop + static_cast<int>(i / size_t(grid.width)) * (area.height + gap);
        // A missing tile leaves plain background here and still gets its label below.
        if (tiles[i].drawn) Place(Crop(tiles[i].canvas, area), options.background, &sheet, left, top);
    }

    // cairo draws straight into sheet.pixels, so they must not be resized or freed before the
    // surface is destroyed.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(sheet.pixels.data(), CAIRO_FORMAT_ARGB32,
                                                                   sheet.width, sheet.height, sheet.width * 4);
    cairo_t* cairo = cairo_create(surface);
    const Colour ink = TextColourOn(options.background);
    Show(cairo, title.get(), margin, margin, ink);
    Show(cairo, facts.get(), margin, margin + LayoutHeight(title.get()) + 2, ink);
    for (size_t i = 0; i < tiles.size(); ++i) {
        const int left = gap + static_cast<int>(i % size_t(grid.width)) * (area.width + gap);
        const int top = tilesTop + static_cast<int>(i / size_t(grid.width)) * (area.height + gap);
        // The time sits in the tile's bottom right corner, on a dark box.
        PangoLayout* label = labels[i].get();
        const int pad = std::max(2, labelPixels / 4);
        const double boxWidth = LayoutWidth(label) + 2 * pad, boxHeight = LayoutHeight(label) + pad;
        const double x = left + area.width - boxWidth, y = top + area.height - boxHeight;
        // A new clip can only shrink the current one, so without the save and restore the first
        // tile's clip would hide the labels of the others.
        cairo_save(cairo);
        cairo_rectangle(cairo, left, top, area.width, area.height);  // a tiny tile cuts its label
        cairo_clip(cairo);
        cairo_set_source_rgba(cairo, 0, 0, 0, 0.6);
        cairo_rectangle(cairo, x, y, boxWidth, boxHeight);
        cairo_fill(cairo);
        Show(cairo, label, x + pad, y + pad / 2.0, Colour{1, 1, 1});
        cairo_restore(cairo);
    }
    cairo_destroy(cairo);
    // Pending drawing must reach the pixels before SavePicture gets the sheet.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    SavePicture(sheet, false, options, &picture, report);
}
