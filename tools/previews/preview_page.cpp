#include "preview_page.h"

std::string HtmlEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) escaped += "\xEF\xBF\xBD";
                else escaped += c;
        }
    }
    return escaped;
}

std::string PreviewPageHtml(const PreviewPageLinks& links) {
    const std::string player = HtmlEscaped(links.player);
    // The links travel in data attributes, never inside the script's text.
    return "<!DOCTYPE html>\n"
           "<html lang=\"en\">\n"
           "<head>\n"
           "<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; "
           "script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
           "media-src 'self' blob:\">\n"
           "<title>" + HtmlEscaped(links.title) + "</title>\n"
           "<link rel=\"stylesheet\" href=\"" + player + "plyr.css\">\n"
           "<style>\n"
           "body { margin: 0; background: #16181b; color: #e8e8e8; font: 15px/1.4 sans-serif; }\n"
           "main { max-width: 960px; margin: 24px auto; padding: 0 16px; }\n"
           "h1 { font-size: 17px; font-weight: normal; overflow-wrap: anywhere; }\n"
           "</style>\n"
           "</head>\n"
           "<body>\n"
           "<main>\n"
           "<h1>" + HtmlEscaped(links.title) + "</h1>\n"
           "<video id=\"player\" controls playsinline preload=\"metadata\" src=\"" + HtmlEscaped(links.video) +
           "\" data-previews=\"" + HtmlEscaped(links.track) + "\" data-icons=\"" + player + "plyr.svg\"></video>\n"
           "</main>\n"
           "<script src=\"" + player + "plyr.min.js\"></script>\n"
           "<script>\n"
           "const video = document.getElementById('player');\n"
           "window.player = new Plyr(video, {\n"
           "  iconUrl: video.dataset.icons,\n"
           "  blankVideo: '',\n"
           "  previewThumbnails: { enabled: true, src: video.dataset.previews },\n"
           "});\n"
           "</script>\n"
           "</body>\n"
           "</html>\n";
}
