/*
 * Turns the finished report of one media file into text for a person or into a JSON object, and
 * gathers the counts and gallery data the run needs besides. Render is the way in: it picks the
 * style, calls FormatText or ToJson for the body, then adds up what was written and kept. Both
 * forms are built from small helpers, one for each part of the report, and hold no state between
 * calls. The text form passes paths, tags and messages through TerminalSafe; the JSON form stores
 * them raw and leaves broken UTF-8 to DumpJson.
 */
#include "report/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/counted.h"
#include "report/terminal_text.h"
#include "report/time_text.h"

namespace {

// Indexed by the tag source's number, so the order must follow that numbering. The names appear in
// the text report and are also the keys under "tags" and "tags_bytes", so changing one changes the
// JSON that readers parse.
const char* const kSourceNames[kTagSourceCount] = {"container", "video", "audio"};

// Where a picture comes from, given the time it was asked at: the library seeks
// to the key frame at or before it and draws the first picture from there.
const char kDrawn[] = "key frame at or before";

// A path as JSON holds it: a string, plus its bytes escaped when they are not UTF-8.
void SetPath(nlohmann::ordered_json* json, const std::string& path) {
    (*json)["file"] = path;
    // Assigning a string to the JSON value does not check its encoding; only dumping does, and
    // there broken bytes turn into U+FFFD. Two different names could then look the same, so the
    // escaped form is added beside the plain one.
    if (!IsUtf8(path)) (*json)["file_bytes"] = EscapedBytes(path);
}

std::string Size(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// Missing pictures (-1) show as "-".
std::string TimeList(const std::vector<int64_t>& seconds, const char* separator = " ") {
    // Seconds {0, -1, 75} give "0:00:00 - 0:01:15". An empty list gives an empty string, and the
    // separator is put before each entry but the first.
    std::string list;
    for (int64_t second : seconds)
        list += (list.empty() ? "" : separator) + (second < 0 ? std::string("-") : FormatLength(second));
    return list;
}

// Gives null for kNone, so callers test for that choice first: a JSON string can't be built from a
// null pointer. The switch has no default, which lets a compiler that checks enum switches point
// out a choice added later.
const char* ChoiceName(Picture::Choice choice) {
    switch (choice) {
        case Picture::kRepresentative:
            return "representative";
        case Picture::kAsked:
            return "asked";
        case Picture::kFallback:
            return "fallback";
        case Picture::kSpread:
            return "spread";
        case Picture::kNone:
            break;
    }
    return nullptr;
}

// How the thumbnail's time was found, in words.
std::string ThumbnailOrigin(const Picture& picture) {
    // With 1 try this reads "(representative pick, 1 try)", with 3 "(representative pick, 3
    // tries)". A clamped time shows the value the option gave, not the time used instead. The
    // fallback lists the times that gave no picture. Choices without words of their own, kSpread
    // and kNone, give an empty string.
    switch (picture.choice) {
        case Picture::kRepresentative:
            return "(representative pick, " + std::to_string(picture.tries) +
                   (picture.tries == 1 ? " try)" : " tries)");
        case Picture::kAsked:
            return picture.clamped ? "(--at " + FormatLength(picture.optionSeconds) + " is at or past the end)"
                                   : std::string("(as asked)");
        case Picture::kFallback:
            return "(first picture: none at " + TimeList(picture.missed, ", ") + ")";
        default:
            return "";
    }
}

// A missing picture becomes null instead of being dropped, so the entries keep their positions:
// {10, -1, 30} turns into [10, null, 30].
nlohmann::ordered_json NullableSeconds(const std::vector<int64_t>& seconds) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int64_t second : seconds)
        list.push_back(second < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(second));
    return list;
}

// Holds the fields that thumbnail, sheet and animated picture share; their own functions add the
// rest after it. Keys come out in the order they are set here, as ordered_json keeps insertion
// order. "kept" appears only when true, while "written" is there in both cases.
nlohmann::ordered_json PictureJson(const Picture& picture) {
    nlohmann::ordered_json json;
    SetPath(&json, picture.path);
    // A kept file that is no picture we read has no size to give.
    const bool sized = !picture.kept || (picture.width > 0 && picture.height > 0);
    json["width"] = sized ? nlohmann::ordered_json(picture.width) : nlohmann::ordered_json();
    json["height"] = sized ? nlohmann::ordered_json(picture.height) : nlohmann::ordered_json();
    json["written"] = picture.written;
    if (picture.kept) json["kept"] = true;
    return json;
}

// Lists only entries written in this run, so a cache that was already current shows one line and
// no paths. A failure text can come with several outcomes, and the outcome decides how it is
// worded: for kUpToDate it is an earlier recorded failure, for kNoPicture one recorded now, and
// otherwise a plain cache failure.
std::string FormatCache(const CacheReport& cache) {
    std::string text;
    if (cache.outcome == CacheReport::kUpToDate) text += "  cache: up to date\n";
    for (const CacheEntry& entry : cache.entries)
        if (entry.written)
            text += "  cache " + entry.flavor + ": " + TerminalSafe(entry.path) + " (" +
                    Size(entry.width, entry.height) + ")\n";
    if (cache.failure.empty()) return text;
    const char* said = cache.outcome == CacheReport::kUpToDate    ? "  cache: recorded before as not drawable: "
                       : cache.outcome == CacheReport::kNoPicture ? "  cache: no picture, recorded: "
                                                                  : "  cache failure: ";
    return text + said + TerminalSafe(cache.failure) + "\n";
}

// Why the file failed, one line each.
std::string FormatErrors(const FileReport& report) {
    std::string text;
    for (const Issue& error : report.errors) text += "  error: " + TerminalSafe(error.text) + "\n";
    return text;
}

// Kept previews are answered first and without counts; previews neither kept nor written add
// nothing to the report. The path shown is the track's, with the page on a second line.
std::string FormatPreviews(const PreviewsReport& previews) {
    if (previews.kept) return "  previews: " + TerminalSafe(previews.track) + " (kept, current)\n";
    if (!previews.written) return "";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", previews.seconds);
    const size_t sheets = previews.sheets.size(), repeats = previews.repeatedSeconds.size();
    return "  previews: " + TerminalSafe(previews.track) + " (" + Counted(previews.pictures, Noun::kPicture) + " of " +
           Size(previews.tileWidth, previews.tileHeight) + " on " + Counted(sheets, Noun::kSheet) + ", " +
           Counted(repeats, Noun::kRepeat) + ", " + seconds + ")\n  page: " + TerminalSafe(previews.page) + "\n";
}

// Unlike the text form, this also describes previews that were asked for but not written, with
// "written" false. "sheets" and "repeats" are counts of the lists given in full under
// "sheet_files" and "repeated_seconds".
nlohmann::ordered_json PreviewsJson(const PreviewsReport& previews) {
    nlohmann::ordered_json json;
    SetPath(&json, previews.track);
    json["page"] = previews.page;
    json["written"] = previews.written;
    if (previews.kept) json["kept"] = true;
    json["pictures"] = previews.pictures;
    json["sheets"] = previews.sheets.size();
    json["sheet_files"] = previews.sheets;
    json["width"] = previews.tileWidth;
    json["height"] = previews.tileHeight;
    json["repeats"] = previews.repeatedSeconds.size();
    json["repeated_seconds"] = previews.repeatedSeconds;
    // Rounds to whole milliseconds: 1.23456 becomes 1234.56, then 1235, then 1.235.
    json["seconds"] = std::round(previews.seconds * 1000) / 1000;
    return json;
}

// What the file is: format, video, audio, length and tags.
void AddContents(const FileReport& report, nlohmann::ordered_json* out) {
    nlohmann::ordered_json& json = *out;
    // Unknown values are written as null here and below, so the keys are present for each opened
    // file and a reader need not test for them.
    json["format"] = report.format.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(report.format);
    // A braced list of pairs that each start with a string becomes a JSON object, here {"width":
    // ..., "height": ...}. A file without video gets null instead.
    json["video"] = report.video ? nlohmann::ordered_json{{"width", report.width}, {"height", report.height}}
                                 : nlohmann::ordered_json();
    json["audio"] = report.audio;
    // A length of zero or less counts as unknown, and both length fields then turn null together.
    if (report.length > 0) {
        json["length"] = FormatLength(report.length);
        json["length_seconds"] = report.length;
    } else {
        json["length"] = nullptr;
        json["length_seconds"] = nullptr;
    }
    // ordered_json keeps its members in a vector, so adding a key can move the others and leave
    // references to them dangling. This reference is therefore used only until the next key is
    // added to the outer object, as "tags_bytes" is further down.
    nlohmann::ordered_json& tags = json["tags"];
    for (int source = 0; source < kTagSourceCount; ++source) {
        // The group is made before its tags are looked at, so a source without tags shows as an
        // empty object and not as a missing key.
        nlohmann::ordered_json& group = tags[kSourceNames[source]] = nlohmann::ordered_json::object();
        // A key the container repeats keeps its first value.
        for (const Tag& tag : report.tags[source])
            if (!group.contains(tag.key)) group[tag.key] = tag.value;
    }
    // Tags that are not UTF-8 hold U+FFFD above; their bytes, as "file_bytes" keeps a name's.
    nlohmann::ordered_json exact = nlohmann::ordered_json::object();
    // A second pass over the same tags, which again takes only the first value of a repeated key,
    // so that the bytes given belong to the value shown above. A group is created only when a tag
    // needs it. If either key or value is broken, both are escaped: a value of "caf" and the byte
    // E9 is stored as caf\xE9.
    for (int source = 0; source < kTagSourceCount; ++source) {
        std::vector<std::string> seen;
        for (const Tag& tag : report.tags[source]) {
            if (std::find(seen.begin(), seen.end(), tag.key) != seen.end()) continue;
            seen.push_back(tag.key);
            if (!IsUtf8(tag.key) || !IsUtf8(tag.value))
                exact[kSourceNames[source]][EscapedBytes(tag.key)] = EscapedBytes(tag.value);
        }
    }
    // Present only when at least one tag could not be shown exactly.
    if (!exact.empty()) json["tags_bytes"] = exact;
}

nlohmann::ordered_json ThumbnailJson(const Picture& picture) {
    nlohmann::ordered_json thumbnail = PictureJson(picture);
    // Only a picture drawn in this run has a time to report; front() relies on a written thumbnail
    // having at least one entry in its seconds. A kept file gets neither field.
    if (picture.written) {
        thumbnail["asked_seconds"] = picture.seconds.front();
        thumbnail["drawn"] = kDrawn;
    }
    // Details of the search appear only when a choice was made, which also keeps ChoiceName from
    // answering null. "option_seconds" is added only for a time past the end, where it differs
    // from the one used.
    if (picture.choice != Picture::kNone) {
        thumbnail["choice"] = ChoiceName(picture.choice);
        if (picture.choice == Picture::kFallback) thumbnail["fallback"] = "start";
        if (picture.clamped) {
            thumbnail["past_end"] = true;
            thumbnail["option_seconds"] = picture.optionSeconds;
        }
        thumbnail["missed_seconds"] = picture.missed;
        thumbnail["tries"] = picture.tries;
    }
    return thumbnail;
}

nlohmann::ordered_json SheetJson(const FileReport& report) {
    nlohmann::ordered_json sheet = PictureJson(report.sheet);
    sheet["columns"] = report.sheetGrid.width;
    sheet["rows"] = report.sheetGrid.height;
    // Tiles without a picture are -1 in the list and become null, so an entry's position still
    // tells which tile it belongs to.
    sheet["asked_seconds"] = NullableSeconds(report.sheet.seconds);
    sheet["drawn"] = kDrawn;
    if (report.sheet.choice != Picture::kNone) {
        sheet["choice"] = ChoiceName(report.sheet.choice);
        sheet["retried_tiles"] = report.sheet.retried;
        sheet["distinct"] = report.sheet.distinct;
        sheet["tries"] = report.sheet.tries;
    }
    return sheet;
}

nlohmann::ordered_json AnimatedJson(const FileReport& report) {
    const Picture& animated = report.animated;
    nlohmann::ordered_json json = PictureJson(animated);
    // The count comes from the list of times, so it always agrees with the length of
    // "asked_seconds". Times that gave no frame are reported apart, under "left_out_seconds" and
    // "missed_seconds".
    json["pictures"] = animated.seconds.size();
    json["delay_ms"] = report.animatedDelay;
    json["asked_seconds"] = animated.seconds;
    json["drawn"] = kDrawn;
    if (animated.choice != Picture::kNone) {
        json["choice"] = ChoiceName(animated.choice);
        json["retried_pictures"] = animated.retried;
        json["left_out_seconds"] = report.animatedLeftOut;
        json["missed_seconds"] = animated.missed;
        json["tries"] = animated.tries;
    }
    return json;
}

nlohmann::ordered_json CacheJson(const CacheReport& cache) {
    // Indexed by the outcome's number, so the order must match the enum. The first entry is empty
    // because ToJson calls this only when the cache was asked for.
    static const char* const kOutcomes[] = {"", "made", "up to date", "failed", "no picture"};
    nlohmann::ordered_json out;
    out["outcome"] = kOutcomes[cache.outcome];
    out["uri"] = cache.uri;
    // This reference into the object is last used before "failure" is added, since a new key may
    // move the members. The same holds for the entry taken in each turn of the loop.
    nlohmann::ordered_json& entries = out["entries"] = nlohmann::ordered_json::object();
    for (const CacheEntry& entry : cache.entries) {
        nlohmann::ordered_json& one = entries[entry.flavor];
        one["file"] = entry.path;
        one["written"] = entry.written;
        one["current"] = entry.current;
        // An entry that was not written has no size to give, so its two size fields are left out
        // instead of being set to null.
        if (entry.written) {
            one["width"] = entry.width;
            one["height"] = entry.height;
        }
    }
    out["failure"] = cache.failure.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(cache.failure);
    return out;
}

// The warnings' texts, and the errors' joined into one.
void AddIssues(const FileReport& report, nlohmann::ordered_json* out) {
    nlohmann::ordered_json& json = *out;
    if (!report.warnings.empty()) {
        nlohmann::ordered_json& warnings = json["warnings"] = nlohmann::ordered_json::array();
        for (const Issue& warning : report.warnings) warnings.push_back(warning.text);
    }
    if (report.Failed()) {
        std::string error;
        for (const Issue& part : report.errors) error += (error.empty() ? "" : "; ") + part.text;
        json["error"] = error;
    }
}

}  // namespace

// Builds the block from top to bottom and returns early twice: a cache run shows only cache lines
// and errors, and a file that was not opened only its path and errors. Warnings are not part of
// the text; Render hands them on separately.
std::string FormatText(const FileReport& report) {
    std::string text = TerminalSafe(report.path) + "\n";
    // Filling the cache of a whole share, the report is what was written.
    if (report.cache.outcome != CacheReport::kNotAsked) return text + FormatCache(report.cache) + FormatErrors(report);
    if (!report.opened) return text + FormatErrors(report);
    text += "  format: " + (report.format.empty() ? std::string("unknown") : TerminalSafe(report.format)) + "\n";
    text += "  video:  " + (report.video ? Size(report.width, report.height) : std::string("none")) + "\n";
    text += std::string("  audio:  ") + (report.audio ? "yes" : "none") + "\n";
    text += "  length: " +
            (report.length > 0 ? FormatLength(report.length) + " (" + std::to_string(report.length) + " s)"
                               : std::string("unknown")) +
            "\n";
    for (int source = 0; source < kTagSourceCount; ++source) {
        const auto& tags = report.tags[source];
        text += std::string("  ") + kSourceNames[source] + " tags:" + (tags.empty() ? " none\n" : "\n");
        for (const Tag& tag : tags) text += "    " + TerminalSafe(tag.key) + ": " + TerminalSafe(tag.value) + "\n";
    }
    const Picture& thumbnail = report.thumbnail;
    // Written is tested before kept, here and for the animated picture, so a picture made in this
    // run is described in full. One that is neither adds no line.
    if (thumbnail.written)
        text += "  thumbnail: " + TerminalSafe(thumbnail.path) + " (" + Size(thumbnail.width, thumbnail.height) + ", " +
                kDrawn + " " + TimeList(thumbnail.seconds) + ") " + ThumbnailOrigin(thumbnail) + "\n";
    else if (thumbnail.kept)
        text += "  thumbnail: " + TerminalSafe(thumbnail.path) + " (kept, it exists)\n";
    const Picture& sheet = report.sheet;
    if (sheet.written)
        text += "  sheet: " + TerminalSafe(sheet.path) + " (" + Size(report.sheetGrid.width, report.sheetGrid.height) +
                " pictures, " + Size(sheet.width, sheet.height) + ", key frames at or before " +
                TimeList(sheet.seconds) + ") (" + std::to_string(sheet.distinct) + " distinct, " +
                std::to_string(sheet.retried.size()) + " tried again later)\n";
    text += FormatPreviews(report.previews);
    const Picture& animated = report.animated;
    if (animated.written)
        text += "  animated: " + TerminalSafe(animated.path) + " (" + Counted(animated.seconds.size(), Noun::kPicture) +
                " of " + Size(animated.width, animated.height) + ", " + std::to_string(report.animatedDelay) +
                " ms each, key frames at or before " + TimeList(animated.seconds) + ")\n";
    else if (animated.kept)
        text += "  animated: " + TerminalSafe(animated.path) + " (kept, it exists)\n";
    return text + FormatErrors(report);
}

// A skipped file gets its path, the reason and perhaps its type, and nothing else. For others each
// part appears only if it was asked for: a picture is known by its path being set, so it is listed
// even when drawing it failed. Issues come last and don't depend on the file having been opened.
nlohmann::ordered_json ToJson(const FileReport& report) {
    nlohmann::ordered_json json;
    SetPath(&json, report.path);
    if (report.skipped != Skip::kNone) {
        // Indexed by the Skip value, so a new reason needs its name at the same position as in the
        // enum.
        static const char* const kSkips[] = {"", "other file", "link not followed", "FIFO", "socket", "device"};
        json["skipped"] = kSkips[static_cast<size_t>(report.skipped)];
        if (!report.mimeType.empty()) json["mime_type"] = report.mimeType;
        return json;
    }
    if (report.opened) AddContents(report, &json);
    if (!report.thumbnail.path.empty()) json["thumbnail"] = ThumbnailJson(report.thumbnail);
    if (!report.sheet.path.empty()) json["sheet"] = SheetJson(report);
    if (report.previews.asked) json["previews"] = PreviewsJson(report.previews);
    if (!report.animated.path.empty()) json["animated"] = AnimatedJson(report);
    if (report.cache.outcome != CacheReport::kNotAsked) json["cache"] = CacheJson(report.cache);
    AddIssues(report, &json);
    return json;
}

std::string DumpJson(const nlohmann::ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

RenderedReport Render(const FileReport& report, ReportStyle style) {
    RenderedReport rendered;
    rendered.path = report.path;
    rendered.skipped = report.skipped;
    // Both JSON styles always give a body, even for a skipped file. In text style a file with
    // nothing to say, neither opened, failed nor handled by the cache, leaves it empty.
    if (style != ReportStyle::kText)
        rendered.body = DumpJson(ToJson(report), style == ReportStyle::kJson ? 2 : -1);
    else if (report.opened || report.cache.outcome != CacheReport::kNotAsked || report.Failed())
        rendered.body = FormatText(report);
    rendered.errors = report.errors;
    rendered.warnings = report.warnings;
    for (const Picture* picture : {&report.thumbnail, &report.sheet, &report.animated}) {
        // The flags add as 0 or 1. Written previews add one for each sheet but kept previews a
        // single one, so a new thumbnail and three new preview sheets make 4 written.
        rendered.written += picture->written;
        rendered.kept += picture->kept;
    }
    if (report.previews.written) rendered.written += report.previews.sheets.size();
    rendered.kept += report.previews.kept;
    rendered.cacheMade = report.cache.outcome == CacheReport::kMade;
    rendered.cacheCurrent = report.cache.outcome == CacheReport::kUpToDate;
    const auto there = [](const Picture& picture) { return picture.written || picture.kept; };
    // A gallery card needs a video, a thumbnail and previews, whether made now or kept from
    // before. Otherwise the card keeps its default values.
    if (report.video && there(report.thumbnail) && (report.previews.written || report.previews.kept)) {
        GalleryCard& card = rendered.card;
        // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the
        // name. With one, "a/b.mkv" gives "b.mkv".
        card.name = report.path.substr(report.path.rfind('/') + 1);
        card.thumbnail = report.thumbnail.path;
        if (there(report.animated)) card.animated = report.animated.path;
        card.page = report.previews.page;
        card.width = report.thumbnail.width;
        card.height = report.thumbnail.height;
        card.length = report.length;
        card.bytes = report.bytes;
    }
    return rendered;
}
