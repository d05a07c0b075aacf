#pragma once

#include <string>

// What the page links to, each a URL relative to the page (already encoded).
struct PreviewPageLinks {
    std::string title;  // any bytes: shown as text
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
