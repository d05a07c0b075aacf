/*
 * Draws a contact sheet, a header above a grid of labelled tiles, as one opaque BGRA canvas.
 * Compose runs the steps: LayOut shapes the text and fixes every position, the background is
 * filled, the tiles are blended in, and DrawText writes over them through cairo on the same pixel
 * memory. Displayable stands apart: Compose does not call it, so a file name has to go through it
 * before it enters the plan.
 */
#include "picture/sheet_drawing.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

namespace {

// The family fontconfig is asked for; the scripts install fonts-dejavu-core.
constexpr char kFontFamily[] = "DejaVu Sans";

struct Colour {
    double r, g, b;
};

Colour ColourOf(uint32_t rgb) {
    return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0};
}

// Dark text on a light background and light text on a dark one.
Colour TextColourOn(uint32_t background) {
    const Colour c = ColourOf(background);
    // The weights are Rec. 601 luminance and add up to 1: white gives 1.0 and gets dark text, pure
    // blue gives 0.114 and gets light text.
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b >= 0.5 ? Colour{0.1, 0.1, 0.1} : Colour{0.92, 0.92, 0.92};
}

// File names are anything but text: invalid UTF-8 and control characters
// become U+FFFD before they reach the layout.
std::string Displayable(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string shown;
    for (const char* p = valid; *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        // Line breaks and tabs are control characters too, so a name holding one still shows as a
        // single line.
        if (g_unichar_iscntrl(c))
            shown += "\xEF\xBF\xBD";
        else
            shown.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
    }
    g_free(valid);
    return shown;
}

using Layout = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;

// A width of 0 or less sets no limit. With a limit, oneLine cuts the middle out, which keeps a
// long file name's start and extension visible; otherwise the text wraps between words, or inside
// a word too long for a line.
Layout MakeLayout(cairo_t* cairo, const std::string& text, int pixels, bool bold, int width, bool oneLine) {
    Layout layout(pango_cairo_create_layout(cairo), &g_object_unref);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kFontFamily);
    // An absolute size is in device units, so the text's height does not depend on the screen's
    // dots per inch.
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    if (width > 0) {
        pango_layout_set_width(layout.get(), width * PANGO_SCALE);
        if (oneLine)
            pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_MIDDLE);
        else
            pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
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
    // The layouts were shaped on LayOut's scratch context, so they are brought in line with the
    // context they are now drawn on.
    pango_cairo_update_layout(cairo, layout);
    pango_cairo_show_layout(cairo, layout);
}

// The tile over the background, straight alpha blended.
void Place(const Canvas& tile, uint32_t background, Canvas* sheet, int left, int top) {
    // Blue first, to match the tile's byte order: the background is 0xRRGGBB, with blue in its low
    // byte.
    const uint8_t back[3] = {uint8_t(background & 0xff), uint8_t((background >> 8) & 0xff),
                             uint8_t((background >> 16) & 0xff)};
    for (int y = 0; y < tile.height; ++y) {
        const uint8_t* from = tile.pixels.data() + size_t(y) * size_t(tile.width) * 4;
        // Nothing is clipped here: the tile must lie wholly inside the sheet.
        uint8_t* to = sheet->pixels.data() + ((size_t(top) + y) * size_t(sheet->width) + size_t(left)) * 4;
        for (int x = 0; x < tile.width; ++x, from += 4, to += 4) {
            const unsigned alpha = from[3];
            // Adding 127 rounds to the nearest value. Tile 200 over background 100 at alpha 128
            // gives (25600 + 12700 + 127) / 255 = 150; alpha 0 gives exactly the background, 255
            // exactly the tile.
            for (int c = 0; c < 3; ++c) to[c] = uint8_t((from[c] * alpha + back[c] * (255 - alpha) + 127) / 255);
            // Opaque pixels are the same in straight and premultiplied alpha, so cairo, which
            // expects premultiplied, can draw on them as they are.
            to[3] = 255;
        }
    }
}

void FillBackground(Canvas* sheet, uint32_t background) {
    const uint32_t pixel = 0xff000000u | background;  // BGRA in memory on a little-endian machine
    uint32_t* pixels = reinterpret_cast<uint32_t*>(sheet->pixels.data());
    std::fill(pixels, pixels + size_t(sheet->width) * size_t(sheet->height), pixel);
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

SheetLayout LayOut(const SheetPlan& plan) {
    const Dimensions grid = plan.grid;
    const Rect area = plan.area;
    const int gap = plan.gap;
    SheetLayout layout;
    // One gap more than there are columns: 4 tiles of 320 with a gap of 8 make 1280 + 40 = 1320.
    layout.width = grid.width * area.width + (grid.width + 1) * gap;
    layout.margin = std::max(gap, 8);
    // At least 1, because MakeLayout takes 0 as no limit.
    const int textWidth = std::max(1, layout.width - 2 * layout.margin);
    const bool wide = layout.width >= 600;
    // The sheet's height depends on the measured header, so the text is shaped on a 1 x 1 surface
    // before the real canvas can be made. The layouts outlive this context.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* measure = cairo_create(scratch);
    layout.title = MakeLayout(measure, plan.title, wide ? 20 : 14, true, textWidth, true);
    layout.facts = MakeLayout(measure, plan.details, wide ? 14 : 11, false, textWidth, false);
    // A ninth of the tile's height, within 10 to 16 pixels: 108 gives 12, 45 gives 10, 180 gives
    // 16.
    layout.labelPixels = std::clamp(area.height / 9, 10, 16);
    for (const std::string& label : plan.labels)
        layout.labels.push_back(MakeLayout(measure, label, layout.labelPixels, false, 0, true));
    cairo_destroy(measure);
    cairo_surface_destroy(scratch);

    const int headerHeight = layout.margin + LayoutHeight(layout.title.get()) + 2 + LayoutHeight(layout.facts.get());
    const int tilesTop = headerHeight + gap;
    layout.height = tilesTop + grid.height * (area.height + gap);
    // Row by row: with 4 columns, tile 5 is in column 1 of row 1. The grid must have at least one
    // column when there are tiles.
    for (size_t i = 0; i < plan.tiles.size(); ++i)
        layout.cells.emplace_back(gap + static_cast<int>(i % size_t(grid.width)) * (area.width + gap),
                                  tilesTop + static_cast<int>(i / size_t(grid.width)) * (area.height + gap));
    return layout;
}

// The header's text and each tile's time, drawn over the placed tiles.
void DrawText(const SheetLayout& layout, Rect area, uint32_t background, Canvas* sheet) {
    // cairo draws straight into the canvas's memory, so its pixels must not be reallocated while
    // the surface lives.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(sheet->pixels.data(), CAIRO_FORMAT_ARGB32,
                                                                   sheet->width, sheet->height, sheet->width * 4);
    cairo_t* cairo = cairo_create(surface);
    const Colour ink = TextColourOn(background);
    Show(cairo, layout.title.get(), layout.margin, layout.margin, ink);
    Show(cairo, layout.facts.get(), layout.margin, layout.margin + LayoutHeight(layout.title.get()) + 2, ink);
    // Labels are looked up by the tile's index, so the plan needs one for each tile, also for a
    // null one.
    for (size_t i = 0; i < layout.cells.size(); ++i) {
        const auto [left, top] = layout.cells[i];
        // The time sits in the tile's bottom right corner, on a dark box.
        PangoLayout* label = layout.labels[i].get();
        const int pad = std::max(2, layout.labelPixels / 4);
        const double boxWidth = LayoutWidth(label) + 2 * pad, boxHeight = LayoutHeight(label) + pad;
        const double x = left + area.width - boxWidth, y = top + area.height - boxHeight;
        // Clips only ever shrink: without this save and the restore below, the second tile's clip
        // would meet the first one's in an empty area.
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

Canvas Compose(const SheetPlan& plan) {
    const SheetLayout layout = LayOut(plan);
    Canvas sheet(layout.width, layout.height);
    FillBackground(&sheet, plan.background);
    // Place blends with the plan's colour, not with what is on the sheet. A null tile leaves the
    // background showing and still gets its label.
    for (size_t i = 0; i < plan.tiles.size(); ++i)
        if (plan.tiles[i] != nullptr)
            Place(Crop(*plan.tiles[i], plan.area), plan.background, &sheet, layout.cells[i].first,
                  layout.cells[i].second);
    DrawText(layout, plan.area, plan.background, &sheet);
    return sheet;
}

}  // namespace

// The plug-in's one export.
extern "C" __attribute__((visibility("default"))) const SheetDrawing* MediametaSheetDrawing() {
    // Filled by position, so the order must follow SheetDrawing's fields.
    static const SheetDrawing drawing{Displayable, Compose};
    return &drawing;
}
