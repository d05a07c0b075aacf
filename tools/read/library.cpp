// The twelve functions of include/mediameta.h, defined here to forward to the
// library that LoadMediametaLibrary opened, so that the command's code calls
// them by name as any host does.
#include "read/library.h"

#include "platform/plugins.h"

// One row per function: name, result, parameters, arguments. The table's fields, the lookups and
// the forwarding definitions all expand from it, so a new function needs only a row here. The
// parentheses keep the commas of a parameter list within one macro argument.
#define MEDIAMETA_FUNCTIONS(X)                                                                            \
    X(CreateMetadataExtractor, MetadataExtractor*, (), ())                                                \
    X(DeleteMetadataExtractor, void, (MetadataExtractor * h), (h))                                        \
    X(OpenMetadataExtractor, int32_t, (MetadataExtractor * h, const char* path), (h, path))               \
    X(CloseMetadataExtractor, void, (MetadataExtractor * h), (h))                                         \
    X(IsVideoPresent, int32_t, (MetadataExtractor * h), (h))                                              \
    X(IsAudioPresent, int32_t, (MetadataExtractor * h), (h))                                              \
    X(GetVideoSize, void, (MetadataExtractor * h, int32_t * width, int32_t * height), (h, width, height)) \
    X(GetLengthMetadataExtractor, int64_t, (MetadataExtractor * h), (h))                                  \
    X(GetFormat, int32_t, (MetadataExtractor * h, char* name), (h, name))                                 \
    X(EnumMetadata, void, (MetadataExtractor * h, int32_t source), (h, source))                           \
    X(GetNextMetadata, int32_t, (MetadataExtractor * h, char* key, char* value), (h, key, value))         \
    X(GetThumbnail, int32_t,                                                                              \
      (MetadataExtractor * h, uint8_t * buffer, int64_t seconds, int32_t width, int32_t height),          \
      (h, buffer, seconds, width, height))

namespace {

struct Table {
// The type comes from the declaration in mediameta.h, so a pointer cannot differ from it; the ::
// reaches past the field of the same name.
#define FIELD(name, result, parameters, arguments) decltype(&::name) name = nullptr;
    MEDIAMETA_FUNCTIONS(FIELD)
#undef FIELD
};

// All null until LoadMediametaLibrary succeeds; a forwarding function called before that would
// jump through a null pointer.
Table g_table;

}  // namespace

// Looks up every name into a local table and copies it to g_table only when complete, so a failure
// at any name leaves g_table as it was. The library stays open afterwards, because the pointers
// lead into it.
bool LoadMediametaLibrary(std::string* error) {
    void* library = OpenBesideCommand(MEDIAMETA_LIBRARY_FILE, MEDIAMETA_LIBRARY_FROM_COMMAND, error);
    if (library == nullptr) return false;
    Table table;
#define RESOLVE(name, result, parameters, arguments)                            \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(library, #name)); \
    if (table.name == nullptr) {                                                \
        *error = std::string(MEDIAMETA_LIBRARY_FILE) + " has no " + #name;      \
        return false;                                                           \
    }
    MEDIAMETA_FUNCTIONS(RESOLVE)
#undef RESOLVE
    g_table = table;
    return true;
}

// C++ lets a void function return a void call, so one form serves every row.
#define FORWARD(name, result, parameters, arguments) \
    result MEDIAMETA_CALL name parameters { return g_table.name arguments; }
// Expanded outside the unnamed namespace, since these define the functions that the header
// declares for other files.
MEDIAMETA_FUNCTIONS(FORWARD)
#undef FORWARD
