#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

#include "binding/binding.h"
#include "binding/platform.h"

LibraryHandle LoadLibraryFile(const char* fileName) { return dlopen(fileName, RTLD_NOW | RTLD_LOCAL); }

void* FindLibraryEntry(LibraryHandle library, const char* name) { return dlsym(library, name); }

void ReleaseLibraryFile(LibraryHandle library) { dlclose(library); }

std::string DemuxerUrl(const char* hostPath, int* error) {
    struct stat status;
    if (stat(hostPath, &status) != 0) {
        *error = errno;
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        *error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return {};
    }
    return std::string("file:") + hostPath;
}

// A constructor cannot make the host's dlopen fail, so a failed bind is undone
// at once, as the Windows loader does after a failed attach; the library then
// offers no service.
__attribute__((constructor)) static void AttachToProcess() {
    if (!OnProcessAttach()) OnProcessDetach();
}

__attribute__((destructor)) static void DetachFromProcess() { OnProcessDetach(); }
