/*
 * Turns preview cues into the text of a WebVTT track and encodes file names for the URLs in it.
 * WebVttText walks the cues in order and asks PlaceOf for the place of each by its index, so cue i
 * must belong to picture i. Sheet URLs go in as given and must arrive already encoded, as UrlPath
 * makes them.
 */
#include "previews/webvtt.h"

#include <cstdio>

std::string FormatVttTime(int64_t milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    char text[40];
    // Hours do not wrap at a day: 3725042 gives 01:02:05.042, and a hundred hours give
    // 100:00:00.000.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(milliseconds / 3600000),
                  static_cast<long long>(milliseconds / 60000 % 60), static_cast<long long>(milliseconds / 1000 % 60),
                  static_cast<long long>(milliseconds % 1000));
    return text;
}

std::string UrlSegment(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 15];
        }
    }
    return encoded;
}

std::string UrlPath(const std::string& relativePath) {
    std::string url;
    size_t start = 0;
    for (;;) {
        const size_t slash = relativePath.find('/', start);
        // An empty segment stays empty, so doubled and trailing slashes survive; "a b/c#1.mkv"
        // becomes "a%20b/c%231.mkv".
        url += UrlSegment(relativePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return url;
        url += '/';
        start = slash + 1;
    }
}

std::string WebVttText(const std::vector<PreviewCue>& cues, const SpriteGrid& grid,
                       const std::vector<std::string>& sheetUrls, const std::string& note) {
    std::string text = "WEBVTT\n\n";
    if (!note.empty()) text += "NOTE " + note + "\n\n";
    for (size_t i = 0; i < cues.size(); ++i) {
        const SpritePlace place = PlaceOf(grid, i);
        text += FormatVttTime(cues[i].startMs) + " --> " + FormatVttTime(cues[i].endMs) + "\n";
        // at() throws std::out_of_range if the cues need more sheets than there are URLs.
        text += sheetUrls.at(place.sheet) + "#xywh=" + std::to_string(place.x) + "," + std::to_string(place.y) + "," +
                std::to_string(grid.tileWidth) + "," + std::to_string(grid.tileHeight) + "\n\n";
    }
    return text;
}
