#include "platform/plugins.h"

#include <filesystem>

void* OpenBesideCommand(const std::string& file, const std::string& fromCommand, std::string* error) {
    // A run path would not do: under a sanitizer dlopen's caller is the
    // sanitizer's runtime, not the command.
    std::error_code ignored;
    const std::filesystem::path command = std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
    for (const std::filesystem::path& candidate : {command / file, command / fromCommand / file}) {
        if (command.empty() || !std::filesystem::exists(candidate, ignored)) continue;
        // RTLD_NOW: a missing function fails here, not in the middle of a file.
        if (void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    }
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) *error = "could not load " + file + ": " + dlerror();
    return library;
}

void* OpenPlugin(const std::string& file, std::string* error) {
    return OpenBesideCommand(file, MEDIAMETA_PLUGIN_FROM_COMMAND, error);
}
