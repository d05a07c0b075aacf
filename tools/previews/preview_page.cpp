/*
 * Builds the player page by putting escaped link values into the placeholders of a built-in
 * template.
 */
#include "preview_page.h"

#include "preview_page_template.h"  // kPreviewPageTemplate, generated from python/mediameta/preview_page.html

namespace {

std::string ReplacedAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
    // again. `from` must not be empty, or the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string HtmlEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#x27;"; break;
            default:
                // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be
                // negative and count as control characters. Tabs and line breaks are replaced too.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) escaped += "\xEF\xBF\xBD";
                else escaped += c;
        }
    }
    return escaped;
}

std::string PreviewPageHtml(const PreviewPageLinks& links) {
    // Escaped values hold no "{{", so one replacement cannot make another.
    std::string page = kPreviewPageTemplate;
    page = ReplacedAll(page, "{{title}}", HtmlEscaped(links.title));
    page = ReplacedAll(page, "{{video}}", HtmlEscaped(links.video));
    page = ReplacedAll(page, "{{track}}", HtmlEscaped(links.track));
    return ReplacedAll(page, "{{player}}", HtmlEscaped(links.player));
}
