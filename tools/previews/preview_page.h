#pragma once

#include <string>

// The folder below a previews folder that holds the web player's files (the
// build puts them in one of this name, tools/CMakeLists.txt lists them).
inline constexpr char kPlayerFolder[] = "plyr";

// What the page links to, each a URL relative to the page (already encoded).
struct PreviewPageLinks {
    std::string title;   // any bytes: shown as text
    std::string video;
    std::string track;   // the WebVTT previews
    std::string player;  // the player's folder, ending in "/"
};

// A page that plays the video with its previews on the seek bar, loading
// nothing but the files it links to (its policy forbids anything else).
std::string PreviewPageHtml(const PreviewPageLinks& links);

// Text for HTML content and attribute values: & < > " ' escaped, control
// characters as U+FFFD.
std::string HtmlEscaped(const std::string& text);
