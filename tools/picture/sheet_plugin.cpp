#include <dlfcn.h>

#include "picture/plugins.h"
#include "picture/sheet_drawing.h"

const SheetDrawing* LoadSheetDrawing(std::string* error) {
    static std::string failure;
    static const SheetDrawing* const drawing = [] {
        void* plugin = OpenPlugin(kSheetDrawingPlugin, &failure);
        auto* entry = plugin ? reinterpret_cast<const SheetDrawing* (*)()>(dlsym(plugin, "MediametaSheetDrawing")) : nullptr;
        if (plugin && !entry) failure = std::string(kSheetDrawingPlugin) + " has no MediametaSheetDrawing";
        return entry ? entry() : nullptr;
    }();
    if (!drawing) *error = failure;
    return drawing;
}
