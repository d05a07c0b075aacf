/*
 * Fetches the drawing plug-in's function table through PluginTable, which loads it once.
 */
#include "picture/plugins.h"
#include "picture/sheet_drawing.h"

const SheetDrawing* LoadSheetDrawing(std::string* error) {
    return PluginTable<SheetDrawing>(kSheetDrawingPlugin, "MediametaSheetDrawing", error);
}
