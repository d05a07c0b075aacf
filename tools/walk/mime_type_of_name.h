#pragma once

// GIO's guess of a file's MIME type from its name alone, shared by the walk's
// plug-in and the desktop's: both decide "video or audio" as the desktop does.
#include <gio/gio.h>

#include <string>

// The type of a last name (no folders), from the shared MIME database's globs.
inline std::string MimeTypeOfName(const std::string& name) {
    // GIO reads names as UTF-8: invalid bytes become U+FFFD, the extension stays.
    gchar* valid = g_utf8_make_valid(name.c_str(), static_cast<gssize>(name.size()));
    gchar* guessed = g_content_type_guess(valid, nullptr, 0, nullptr);
    g_free(valid);
    gchar* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
    std::string type = mime ? mime : "";
    g_free(mime);
    g_free(guessed);
    return type;
}

inline bool IsVideoOrAudioType(const std::string& type) {
    return type.rfind("video/", 0) == 0 || type.rfind("audio/", 0) == 0;
}
