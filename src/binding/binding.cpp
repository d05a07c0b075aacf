/*
 * Loads the FFmpeg libraries and fills the shared table of function pointers through which they
 * are called. Attaching loads the files in list order, then looks up each entry in its own
 * library; the bound flag turns true only if both steps succeed. A failed bind keeps its handles
 * and any resolved entries, so an unbind has to follow it.
 */
#include "binding/binding.h"

#include "binding/media_entry_points.h"
#include "binding/platform.h"

MediaEntryPoints ffmpeg;

namespace {

enum class MediaLibrary {
#define MEDIA_LIBRARY_ENUM(library, linuxName, windowsName) library,
    MEDIA_LIBRARIES(MEDIA_LIBRARY_ENUM)
#undef MEDIA_LIBRARY_ENUM
};

// Expanded from the same list as the enumeration, so an enumerator is also the index of its file
// and handle: Swresample is 0, Avutil is 4.
const char* const kLibraryFiles[] = {
#define MEDIA_LIBRARY_NAME(library, linuxName, windowsName) MEDIA_LIBRARY_FILE(linuxName, windowsName),
    MEDIA_LIBRARIES(MEDIA_LIBRARY_NAME)
#undef MEDIA_LIBRARY_NAME
};
constexpr int kLibraryCount = sizeof(kLibraryFiles) / sizeof(kLibraryFiles[0]);

LibraryHandle libraryHandles[kLibraryCount];
bool bound = false;

template <typename Function>
bool Resolve(MediaLibrary library, const char* name, Function& slot) {
    void* address = FindLibraryEntry(libraryHandles[static_cast<int>(library)], name);
    slot = reinterpret_cast<Function>(address);
    return address != nullptr;
}

bool ResolveEntryPoints() {
// The return sits inside the expansion, so the first missing entry ends the whole look-up.
#define MEDIA_ENTRY_RESOLVE(library, function) \
    if (!Resolve(MediaLibrary::library, #function, ffmpeg.function)) return false;
    MEDIA_ENTRY_POINTS(MEDIA_ENTRY_RESOLVE)
#undef MEDIA_ENTRY_RESOLVE
    return true;
}

}  // namespace

bool BindMediaLibraries() {
    for (int i = 0; i < kLibraryCount; ++i) {
        libraryHandles[i] = LoadLibraryFile(kLibraryFiles[i]);
        if (libraryHandles[i] == nullptr) return false;
    }
    bound = ResolveEntryPoints();
    return bound;
}

void UnbindMediaLibraries() {
    bound = false;
    // No pointer into code that is about to be unmapped.
    ffmpeg = MediaEntryPoints{};
    for (LibraryHandle& handle : libraryHandles) {
        // If the third load failed, only the first two handles are set here. Nulling them makes a
        // repeated unbind harmless.
        if (handle != nullptr) {
            ReleaseLibraryFile(handle);
            handle = nullptr;
        }
    }
}

bool IsMediaBound() { return bound; }

// FFmpeg 5.1 registers its codecs and formats by itself: nothing to call after binding.
bool OnProcessAttach() { return BindMediaLibraries(); }

void OnProcessDetach() { UnbindMediaLibraries(); }
