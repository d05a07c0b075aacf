#pragma once

#include <dlfcn.h>

#include <string>

// Opens `file` as the command's own libraries are found: beside the command
// (a build tree), then in `fromCommand` relative to the installed command's
// folder, else wherever the loader finds it. Null with `*error` when none loads.
void* OpenBesideCommand(const std::string& file, const std::string& fromCommand, std::string* error);

// A plug-in of the command (MEDIAMETA_PLUGIN_FROM_COMMAND relative to the installed command).
void* OpenPlugin(const std::string& file, std::string* error);

// The table a plug-in's one export `symbol` answers, the plug-in loaded once
// per process; null with `*error` (when given) when it cannot be.
template <typename Table>
const Table* PluginTable(const char* file, const char* symbol, std::string* error) {
    static std::string failure;
    static const Table* const table = [&] {
        void* plugin = OpenPlugin(file, &failure);
        auto* entry = plugin ? reinterpret_cast<const Table* (*)()>(dlsym(plugin, symbol)) : nullptr;
        if (plugin && !entry) failure = std::string(file) + " has no " + symbol;
        return entry ? entry() : nullptr;
    }();
    if (!table && error) *error = failure;
    return table;
}
