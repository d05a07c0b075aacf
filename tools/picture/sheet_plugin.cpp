#include "picture/sheet_drawing.h"
#include "platform/plugins.h"

const SheetDrawing* LoadSheetDrawing(std::string* error) {
    return PluginTable<SheetDrawing>(kSheetDrawingPlugin, "MediametaSheetDrawing", error);
}

// Loading the sheets plug-in brings in fontconfig, which allocates what it
// reads once, on pango's start-up thread, and keeps it for the life of the
// process; LeakSanitizer (in the sanitizer build) would count it as leaked at
// exit. Releasing it by FcFini while pango may still hold it is not safe, so it
// is left to the exit.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
