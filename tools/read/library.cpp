// The twelve functions of include/mediameta.h, defined here to forward to the
// library that LoadMediametaLibrary opened, so that the command's code calls
// them by name as any host does.
#include "read/library.h"

#include <dlfcn.h>

#include <filesystem>


#define MEDIAMETA_FUNCTIONS(X)                                                                           \
    X(CreateMetadataExtractor, MetadataExtractor*, (), ())                                               \
    X(DeleteMetadataExtractor, void, (MetadataExtractor * h), (h))                                       \
    X(OpenMetadataExtractor, int32_t, (MetadataExtractor * h, const char* path), (h, path))              \
    X(CloseMetadataExtractor, void, (MetadataExtractor * h), (h))                                        \
    X(IsVideoPresent, int32_t, (MetadataExtractor * h), (h))                                             \
    X(IsAudioPresent, int32_t, (MetadataExtractor * h), (h))                                             \
    X(GetVideoSize, void, (MetadataExtractor * h, int32_t * width, int32_t * height), (h, width, height)) \
    X(GetLengthMetadataExtractor, int64_t, (MetadataExtractor * h), (h))                                 \
    X(GetFormat, int32_t, (MetadataExtractor * h, char* name), (h, name))                                \
    X(EnumMetadata, void, (MetadataExtractor * h, int32_t source), (h, source))                          \
    X(GetNextMetadata, int32_t, (MetadataExtractor * h, char* key, char* value), (h, key, value))       \
    X(GetThumbnail, int32_t,                                                                             \
      (MetadataExtractor * h, uint8_t * buffer, int64_t seconds, int32_t width, int32_t height),         \
      (h, buffer, seconds, width, height))

namespace {

struct Table {
#define FIELD(name, result, parameters, arguments) decltype(&::name) name = nullptr;
    MEDIAMETA_FUNCTIONS(FIELD)
#undef FIELD
};

Table g_table;

// The library beside the command (a build tree), where it is installed relative
// to the command, else wherever the loader finds it. A run path would not do:
// under a sanitizer dlopen's caller is the sanitizer's runtime, not the command.
void* OpenLibrary(std::string* error) {
    std::error_code ignored;
    const std::filesystem::path command = std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
    for (const std::filesystem::path& candidate :
         {command / MEDIAMETA_LIBRARY_FILE, command / MEDIAMETA_LIBRARY_FROM_COMMAND / MEDIAMETA_LIBRARY_FILE}) {
        if (command.empty() || !std::filesystem::exists(candidate, ignored)) continue;
        if (void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    }
    void* library = dlopen(MEDIAMETA_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) *error = std::string("could not load ") + MEDIAMETA_LIBRARY_FILE + ": " + dlerror();
    return library;
}

}  // namespace

bool LoadMediametaLibrary(std::string* error) {
    // RTLD_NOW: a missing function fails here, not in the middle of a file.
    void* library = OpenLibrary(error);
    if (library == nullptr) return false;
    Table table;
#define RESOLVE(name, result, parameters, arguments)                                       \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(library, #name));            \
    if (table.name == nullptr) {                                                           \
        *error = std::string(MEDIAMETA_LIBRARY_FILE) + " has no " + #name;                 \
        return false;                                                                      \
    }
    MEDIAMETA_FUNCTIONS(RESOLVE)
#undef RESOLVE
    g_table = table;
    return true;
}

#define FORWARD(name, result, parameters, arguments) \
    result MEDIAMETA_CALL name parameters { return g_table.name arguments; }
MEDIAMETA_FUNCTIONS(FORWARD)
#undef FORWARD
