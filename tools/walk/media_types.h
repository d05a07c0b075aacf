#pragma once

// The MIME lookup of a walk, a plug-in (mediameta-mime.so, built from
// walk/media_types_plugin.cpp) that links GIO: the planning process maps it
// only when a walk meets its first file, and a run without a walk never.
#include <string>

struct MediaTypes {
    // The MIME type of a file by its name alone (a last name, no folders), as
    // the desktop guesses it from the shared MIME database's globs.
    std::string (*typeOfName)(const std::string& name);
    // Whether a walk reads files of `type`: video and audio types, and those the
    // packaged .thumbnailer entry lists.
    bool (*taken)(const std::string& type);
};

inline constexpr char kMediaTypesPlugin[] = "mediameta-mime.so";
