#pragma once

#include <optional>
#include <string>

// What the page links to, each a URL relative to the page (already encoded).
struct PreviewPageLinks {
    std::string title;  // any bytes: shown as text
    std::string video;
    std::string track;   // the WebVTT previews
    std::string player;  // the player's folder, ending in "/"
    std::string sheets;  // the sheets' origin when another server's (SheetOrigin), else empty
};

// A page that plays the video with its previews on the seek bar, loading
// nothing but the files it links to (its policy forbids anything else, and
// admits images from `sheets` alone besides its own server), and saying so
// when the browser cannot play the video.
std::string PreviewPageHtml(const PreviewPageLinks& links);

// Text for HTML content and attribute values: & < > " ' escaped, control
// characters as U+FFFD.
std::string HtmlEscaped(const std::string& text);

// The origin a --base-url's sheets come from, as the page's policy names it:
// "https://host:port" for an absolute URL, "host:port" for one without a
// scheme ("//host/..."), empty for a path on the page's own server; nullopt
// for a URL whose origin the policy cannot name (another form, an IP v6
// address, a host of other characters).
std::optional<std::string> SheetOrigin(const std::string& baseUrl);
