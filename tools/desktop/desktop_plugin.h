#pragma once

// The desktop plug-in (mediameta-desktop.so, desktop/desktop_command.cpp and
// the files it uses): the only code of the command that links GLib and GIO.
// Its one export, MediametaDesktop, answers this table; desktop/desktop.h
// forwards to it.
#include <string>

struct DesktopCommands {
    int (*run)(const std::string& action);
};

inline constexpr char kDesktopPlugin[] = "mediameta-desktop.so";
