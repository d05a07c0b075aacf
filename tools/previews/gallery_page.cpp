/*
 * Builds the gallery's HTML in memory and writes it to DIR/index.html. WriteGalleryPage works out
 * the file mode and the title, then hands the entries to GalleryPageHtml, which groups the cards
 * from CardHtml by folder and sets them between the fixed head and tail. Paths go through Link,
 * and names through HtmlEscaped, before they enter the markup. The style in the head and the
 * script in the tail depend on the class and attribute names CardHtml writes, so these change
 * together.
 */
#include "previews/gallery_page.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "output/safe_write.h"
#include "previews/preview_page.h"
#include "previews/webvtt.h"
#include "report/time_text.h"

namespace fs = std::filesystem;

namespace {

// `path` below `dir`, as the paths are spelled (a web server sees them so).
fs::path Below(const std::string& path, const std::string& dir) {
    // Both sides are made absolute and normalised first, because lexically_relative cannot relate
    // an absolute path to a relative one: "./out/a/x.html" below "out" gives "a/x.html".
    return fs::absolute(path).lexically_normal().lexically_relative(fs::absolute(dir).lexically_normal());
}

std::string Link(const std::string& path, const std::string& dir) {
    return HtmlEscaped(UrlPath(Below(path, dir).generic_string()));
}

std::string SizeText(uint64_t bytes) {
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
    if (bytes < 1000) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1000;
    size_t unit = 0;
    // The value is in kB already, so each further division moves one unit on: 12345678 bytes are
    // 12345.678, then 12.345678, shown as "12 MB". The bound on `unit` keeps sizes past the last
    // unit in TB.
    for (; value >= 999.95 && unit + 1 < std::size(kUnits); ++unit) value /= 1000;
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return text;
}

std::string CardHtml(const GalleryCard& card, const std::string& dir) {
    std::string html = "<li><a class=\"card\" href=\"" + Link(card.page, dir) + "\"><span class=\"frame\"><img src=\"" +
                       Link(card.thumbnail, dir) + "\"";
    // Without this attribute the script passes the card by and its still picture stays.
    if (!card.animated.empty()) html += " data-animated=\"" + Link(card.animated, dir) + "\"";
    if (card.width > 0 && card.height > 0)
        html += " width=\"" + std::to_string(card.width) + "\" height=\"" + std::to_string(card.height) + "\"";
    // The alt text is empty because the same link goes on to give the name as text.
    html += " alt=\"\" loading=\"lazy\" decoding=\"async\"></span><span class=\"name\">" + HtmlEscaped(card.name) +
            "</span><span class=\"facts\">" + FormatLength(card.length) + " · " + SizeText(card.bytes) +
            "</span></a></li>\n";
    return html;
}

// GalleryPageHtml fills both {{title}} marks. The policy needs 'unsafe-inline' because the style
// and the script stand in the page itself.
const char kHead[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self'; media-src 'self'">
<meta name="referrer" content="no-referrer">
<title>{{title}}</title>
<style>
body { margin: 0; background: #16181b; color: #e8e8e8; font: 15px/1.4 sans-serif; }
main { max-width: 1400px; margin: 0 auto; padding: 8px 16px 24px; }
h1 { font-size: 19px; font-weight: normal; overflow-wrap: anywhere; }
h2 { font-size: 16px; font-weight: normal; color: #b8bcc2; overflow-wrap: anywhere; margin: 24px 0 8px; }
ul { list-style: none; margin: 0; padding: 0; display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 16px; }
.card { display: block; color: inherit; text-decoration: none; border-radius: 6px; padding: 6px; }
.card:hover, .card:focus-visible { background: #25292e; outline: 2px solid #5aa0f0; outline-offset: 0; }
.frame { display: block; aspect-ratio: 16 / 9; background: #000; border-radius: 4px; overflow: hidden; }
.frame img { display: block; width: 100%; height: 100%; object-fit: contain; }
.name { display: block; margin-top: 6px; overflow-wrap: anywhere; }
.facts { display: block; color: #9aa0a6; font-size: 13px; }
</style>
</head>
<body>
<main>
<h1>{{title}}</h1>
)";

// `stop` puts the still back only when the card has neither pointer nor focus, so losing one of
// them keeps the animation. It compares the attribute as written, since img.src would answer the
// full URL and never equal a relative `still`.
const char kTail[] = R"(</main>
<script>
// A card's still picture becomes its animation while the pointer rests on the
// card or the card has focus, once the browser has decoded the animation; a
// browser that cannot decode it (no animated WebP) keeps the still.
const reduced = window.matchMedia('(prefers-reduced-motion: reduce)');
for (const card of document.querySelectorAll('a.card')) {
  const img = card.querySelector('img[data-animated]');
  if (!img) continue;
  const still = img.getAttribute('src');
  let decoded = null;  // the animation's picture, once loaded; false when it cannot be
  const active = () => card.matches(':hover') || card === document.activeElement;
  const start = () => {
    if (reduced.matches || decoded === false) return;
    if (decoded) { img.src = img.dataset.animated; return; }
    const probe = new Image();
    probe.onload = () => { decoded = probe; if (active()) img.src = img.dataset.animated; };
    probe.onerror = () => { decoded = false; };
    probe.src = img.dataset.animated;
  };
  const stop = () => { if (!active() && img.getAttribute('src') !== still) img.src = still; };
  card.addEventListener('pointerenter', start);
  card.addEventListener('focus', start);
  card.addEventListener('pointerleave', stop);
  card.addEventListener('blur', stop);
}
</script>
</body>
</html>
)";

}  // namespace

std::string GalleryPageHtml(const std::string& title, const std::string& dir,
                            const std::vector<GalleryEntry>& entries) {
    // The map's order is the page's order: cards directly in DIR have the empty key, which sorts
    // before every folder name. A page at DIR/a/b/x.html goes under "a/b".
    std::map<std::string, std::string> sections;  // the folder below DIR, its cards
    for (const GalleryEntry& entry : entries)
        if (entry.card.Shown())
            sections[Below(entry.card.page, dir).parent_path().generic_string()] += CardHtml(entry.card, dir);
    std::string page = kHead;
    const std::string escapedTitle = HtmlEscaped(title);
    // Filled in while the page holds only the head, so a video named "{{title}}" keeps its name.
    // The search resumes after the inserted text; otherwise a title that itself contains the mark
    // would be replaced forever. 9 is the mark's length.
    for (size_t at = page.find("{{title}}"); at != std::string::npos; at = page.find("{{title}}", at))
        page.replace(at, 9, escapedTitle), at += escapedTitle.size();
    if (sections.empty()) page += "<p>No videos.</p>\n";
    for (const auto& [folder, cards] : sections) {
        page += "<section>\n";
        // DIR's own section goes without a heading, as the page's title already stands above it.
        if (!folder.empty()) page += "<h2>" + HtmlEscaped(folder) + "</h2>\n";
        page += "<ul>\n" + cards + "</ul>\n</section>\n";
    }
    return page + kTail;
}

bool WriteGalleryPage(const std::string& dir, const std::vector<GalleryEntry>& entries, std::string* error) {
    // Starts at the widest mode and only loses bits: one video giving 0640 brings the page to
    // 0640, whatever the others give. Videos without a shown card have no say, and with none shown
    // 0644 stays.
    mode_t mode = 0644;
    for (const GalleryEntry& entry : entries)
        if (entry.card.Shown()) mode &= ModeOfFileFrom(entry.video);
    std::error_code ignored;
    std::string title = fs::absolute(dir, ignored).lexically_normal().filename().string();
    // A folder spelled with a trailing slash has an empty last part: "/srv/videos/" yields its
    // name "videos" only through the parent path. The root has no name either way and falls back
    // to "Videos" below.
    if (title.empty()) title = fs::absolute(dir, ignored).lexically_normal().parent_path().filename().string();
    const std::string page = GalleryPageHtml(title.empty() ? "Videos" : title, dir, entries);
    const std::string path = (fs::path(dir) / "index.html").string();
    if (WriteFileAtomically(WriteRoot{dir}, path, page.data(), page.size(), mode, error)) return true;
    *error = "could not write " + path + ": " + *error;
    return false;
}
