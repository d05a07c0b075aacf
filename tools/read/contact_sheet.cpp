#include "read/contact_sheet.h"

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

#include "read/picture_choice.h"
#include "read/save_picture.h"
#include "report/time_text.h"

namespace fs = std::filesystem;

namespace {

constexpr double kSkippedShare = 0.05;
// The family fontconfig is asked for; the scripts install fonts-dejavu-core.
constexpr char kFontFamily[] = "DejaVu Sans";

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
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b >= 0.5 ? Colour{0.1, 0.1, 0.1} : Colour{0.92, 0.92, 0.92};
}

// File names are anything but text: invalid UTF-8 and control characters
// become U+FFFD before they reach the layout.
std::string Displayable(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string shown;
    for (const char* p = valid; *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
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
    pango_cairo_update_layout(cairo, layout);
    pango_cairo_show_layout(cairo, layout);
}

// The tile over the background, straight alpha blended.
void Place(const Canvas& tile, uint32_t background, Canvas* sheet, int left, int top) {
    const uint8_t back[3] = {uint8_t(background & 0xff), uint8_t((background >> 8) & 0xff),
                             uint8_t((background >> 16) & 0xff)};
    for (int y = 0; y < tile.height; ++y) {
        const uint8_t* from = tile.pixels.data() + size_t(y) * size_t(tile.width) * 4;
        uint8_t* to = sheet->pixels.data() + ((size_t(top) + y) * size_t(sheet->width) + size_t(left)) * 4;
        for (int x = 0; x < tile.width; ++x, from += 4, to += 4) {
            const unsigned alpha = from[3];
            for (int c = 0; c < 3; ++c) to[c] = uint8_t((from[c] * alpha + back[c] * (255 - alpha) + 127) / 255);
            to[3] = 255;
        }
    }
}

void FillBackground(Canvas* sheet, uint32_t background) {
    const uint32_t pixel = 0xff000000u | background;  // BGRA in memory on a little-endian machine
    uint32_t* pixels = reinterpret_cast<uint32_t*>(sheet->pixels.data());
    std::fill(pixels, pixels + size_t(sheet->width) * size_t(sheet->height), pixel);
}

std::vector<Tile> DrawTiles(const Extractor& extractor, const std::vector<int64_t>& times, int64_t length,
                            Dimensions box, Picture* picture) {
    std::vector<Tile> tiles(times.size());
    const int64_t rangeEnd = static_cast<int64_t>(static_cast<double>(length) * (1 - kSkippedShare));
    for (size_t i = 0; i < times.size(); ++i) {
        Tile& tile = tiles[i];
        // Times never go back, even after the tile before was moved on.
        const int64_t seconds = std::max(times[i], i > 0 ? tiles[i - 1].seconds : 0);
        tile.planned = seconds;
        tile.canvas = Canvas(box.width, box.height);
        ++picture->tries;
        if (!DrawAt(extractor, &tile.canvas, seconds)) continue;
        tile.drawn = true;
        tile.seconds = seconds;
        // Sparse key frames give the same picture for near times: one more
        // try, halfway to the next tile's time (at least a second on).
        if (i == 0 || !tiles[i - 1].drawn || tiles[i - 1].canvas.pixels != tile.canvas.pixels) continue;
        const int64_t next = i + 1 < times.size() ? times[i + 1] : rangeEnd;
        const int64_t later =
            std::min(seconds + std::max<int64_t>(1, (next - seconds) / 2), length);
        if (later <= seconds) continue;
        Canvas retry(box.width, box.height);
        ++picture->tries;
        if (DrawAt(extractor, &retry, later) && retry.pixels != tiles[i - 1].canvas.pixels) {
            tile.canvas = std::move(retry);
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

TileSummary Summarize(const std::vector<Tile>& tiles, Dimensions box, Picture* picture) {
    TileSummary summary;
    summary.area = {0, 0, box.width, box.height};
    std::set<std::string_view> distinct;
    for (const Tile& tile : tiles) {
        picture->seconds.push_back(tile.drawn ? tile.seconds : -1);
        if (!tile.drawn) {
            ++summary.missing;
            picture->missed.push_back(tile.planned);
            continue;
        }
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

Header HeaderOf(const FileReport& report, int tiles, int distinct) {
    std::error_code ignored;
    const uintmax_t bytes = fs::file_size(report.path, ignored);
    // Each fact stays on one line (no-break spaces inside); lines break between them.
    const auto fact = [](const std::string& name, const std::string& value) { return name + "\u00a0" + value; };
    const auto count_of = [](int n, const char* one, const char* many) {
        return std::to_string(n) + "\u00a0" + (n == 1 ? one : many);
    };
    const std::string separator = "  \u00b7  ";
    Header header;
    header.name = Displayable(fs::path(report.path).filename().string());
    header.details =
        fact("Size", ignored ? std::string("unknown") : HumanSize(bytes)) + separator +
        fact("Length", FormatLength(report.length)) + separator +
        fact("Video", std::to_string(report.width) + "\u00d7" + std::to_string(report.height)) + separator +
        fact("Format", report.format.empty() ? std::string("unknown") : Displayable(report.format)) + separator +
        fact("Audio", report.audio ? "yes" : "none") + "\n" + count_of(tiles, "tile", "tiles") + ", " +
        count_of(distinct, "distinct picture", "distinct pictures");
    return header;
}

// Where everything goes on the sheet, worked out once before anything is drawn.
struct SheetLayout {
    int width = 0, height = 0;
    int margin = 0;
    int labelPixels = 0;
    Layout title{nullptr, &g_object_unref};
    Layout facts{nullptr, &g_object_unref};
    std::vector<Layout> labels;
    std::vector<std::pair<int, int>> cells;  // each tile's left and top
};

SheetLayout LayOut(const Header& header, const std::vector<Tile>& tiles, Dimensions grid, Rect area, int gap) {
    SheetLayout layout;
    layout.width = grid.width * area.width + (grid.width + 1) * gap;
    layout.margin = std::max(gap, 8);
    const int textWidth = std::max(1, layout.width - 2 * layout.margin);
    const bool wide = layout.width >= 600;
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* measure = cairo_create(scratch);
    layout.title = MakeLayout(measure, header.name, wide ? 20 : 14, true, textWidth, true);
    layout.facts = MakeLayout(measure, header.details, wide ? 14 : 11, false, textWidth, false);
    layout.labelPixels = std::clamp(area.height / 9, 10, 16);
    for (const Tile& tile : tiles)
        layout.labels.push_back(MakeLayout(
            measure, tile.drawn ? FormatLength(tile.seconds) : FormatLength(tile.planned) + " no picture",
            layout.labelPixels, false, 0, true));
    cairo_destroy(measure);
    cairo_surface_destroy(scratch);

    const int headerHeight = layout.margin + LayoutHeight(layout.title.get()) + 2 + LayoutHeight(layout.facts.get());
    const int tilesTop = headerHeight + gap;
    layout.height = tilesTop + grid.height * (area.height + gap);
    for (size_t i = 0; i < tiles.size(); ++i)
        layout.cells.emplace_back(gap + static_cast<int>(i % size_t(grid.width)) * (area.width + gap),
                                  tilesTop + static_cast<int>(i / size_t(grid.width)) * (area.height + gap));
    return layout;
}

// The header's text and each tile's time, drawn over the placed tiles.
void DrawText(const SheetLayout& layout, Rect area, uint32_t background, Canvas* sheet) {
    cairo_surface_t* surface = cairo_image_surface_create_for_data(sheet->pixels.data(), CAIRO_FORMAT_ARGB32,
                                                                   sheet->width, sheet->height, sheet->width * 4);
    cairo_t* cairo = cairo_create(surface);
    const Colour ink = TextColourOn(background);
    Show(cairo, layout.title.get(), layout.margin, layout.margin, ink);
    Show(cairo, layout.facts.get(), layout.margin, layout.margin + LayoutHeight(layout.title.get()) + 2, ink);
    for (size_t i = 0; i < layout.cells.size(); ++i) {
        const auto [left, top] = layout.cells[i];
        // The time sits in the tile's bottom right corner, on a dark box.
        PangoLayout* label = layout.labels[i].get();
        const int pad = std::max(2, layout.labelPixels / 4);
        const double boxWidth = LayoutWidth(label) + 2 * pad, boxHeight = LayoutHeight(label) + pad;
        const double x = left + area.width - boxWidth, y = top + area.height - boxHeight;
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
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

}  // namespace

// fontconfig allocates what it reads once, on pango's start-up thread, and keeps
// it for the life of the process; LeakSanitizer (in the sanitizer build) would
// count it as leaked at exit. Releasing it by FcFini while pango may still hold
// it is not safe, so it is left to the exit.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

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
    picture.path = job.sheet;
    picture.choice = Picture::kSpread;
    if (!report->video) {
        if (settings.strict)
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
    const std::vector<Tile> tiles =
        DrawTiles(extractor, SheetTimes(report->length, count), report->length, settings.size, &picture);
    const TileSummary summary = Summarize(tiles, settings.size, &picture);
    if (summary.missing == count) {
        report->errors.push_back("no picture for the contact sheet");
        return;
    }
    if (summary.missing > 0)
        report->warnings.push_back("contact sheet: " + std::to_string(summary.missing) + " of " +
                                   std::to_string(count) + " pictures missing");

    const SheetLayout layout =
        LayOut(HeaderOf(*report, count, picture.distinct), tiles, grid, summary.area, settings.gap);
    Canvas sheet(layout.width, layout.height);
    FillBackground(&sheet, settings.background);
    for (size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i].drawn)
            Place(Crop(tiles[i].canvas, summary.area), settings.background, &sheet, layout.cells[i].first,
                  layout.cells[i].second);
    DrawText(layout, summary.area, settings.background, &sheet);
    SavePicture(sheet, false, settings, pictureFd, &picture, report);
}
