#pragma once

#include <dlfcn.h>

#include <string>

// Opens `file` as the command's own libraries are found: beside the command
// (a build tree), then in `fromCommand` relative to the installed command's
// folder, else wherever the loader finds it. Null with `*error` when none loads.
void* OpenBesideCommand(const std::string& file, const std::string& fromCommand, std::string* error);

// A plug-in of the command (MEDIAMETA_PLUGIN_FROM_COMMAND relative to the installed command).
void* OpenPlugin(const std::string& file, std::string* error);
