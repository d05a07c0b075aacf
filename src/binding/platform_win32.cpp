/*
 * Wraps the Windows loader calls, turns a host's path into a URL for the demuxer, and binds or
 * releases FFmpeg as the DLL is attached or detached. A path is first brought to UTF-8, then
 * checked to be a regular file, and only then given its prefix.
 */
#include <errno.h>
#include <sys/stat.h>
#include <windows.h>

#include "binding/binding.h"
#include "binding/platform.h"

LibraryHandle LoadLibraryFile(const char* fileName) { return reinterpret_cast<LibraryHandle>(LoadLibraryA(fileName)); }

void* FindLibraryEntry(LibraryHandle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void ReleaseLibraryFile(LibraryHandle library) { FreeLibrary(static_cast<HMODULE>(library)); }

static bool IsValidUtf8(const char* text) {
    // The flag makes the conversion return 0 on a malformed byte. The length -1 counts the
    // terminator too, so even an empty string gives 1 and passes.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0) > 0;
}

// Hosts pass the ANSI code page; FFmpeg reads UTF-8. A path that already is
// valid UTF-8 (ASCII included) goes through unchanged.
static std::string Utf8Path(const char* hostPath) {
    if (IsValidUtf8(hostPath)) return hostPath;
    int wideLength = MultiByteToWideChar(CP_ACP, 0, hostPath, -1, nullptr, 0);
    // When a conversion fails, the host's bytes go on unchanged and the file check decides.
    if (wideLength <= 0) return hostPath;
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, hostPath, -1, &wide[0], wideLength);
    int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (utf8Length <= 0) return hostPath;
    std::string utf8(static_cast<size_t>(utf8Length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], utf8Length, nullptr, nullptr);
    // The length included the terminator: "a.mp4" gives 6 and is cut to 5, or a null character
    // would stay inside the string.
    utf8.resize(static_cast<size_t>(utf8Length - 1));
    return utf8;
}

// 0 for a regular file, else why not (an errno value).
static int NotRegularFileReason(const std::string& utf8Path) {
    int wideLength = MultiByteToWideChar(CP_UTF8, 0, utf8Path.c_str(), -1, nullptr, 0);
    if (wideLength <= 0) return EINVAL;
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8Path.c_str(), -1, &wide[0], wideLength);
    struct _stat64 status;
    // The wide call takes the name as UTF-16, so characters outside the ANSI code page still find
    // their file.
    if (_wstat64(wide.c_str(), &status) != 0) return errno;
    const int type = status.st_mode & _S_IFMT;
    return type == _S_IFREG ? 0 : type == _S_IFDIR ? EISDIR : EINVAL;
}

std::string DemuxerUrl(const char* hostPath, int* error) {
    const std::string utf8 = Utf8Path(hostPath);
    *error = NotRegularFileReason(utf8);
    if (*error != 0) return {};
    return "file:" + utf8;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            DisableThreadLibraryCalls(module);
            // FALSE makes the host's load fail. The detach call that follows finds no bound series
            // and does nothing.
            return OnProcessAttach() ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            OnProcessDetach();
            return TRUE;
        default:
            return TRUE;
    }
}
