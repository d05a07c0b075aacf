/*
 * Turns the report of one file into indented text for people or a JSON object for programs. Render
 * picks the form by the options and copies errors, warnings and picture counts beside it. The text
 * form passes names and tags through TerminalSafe, while the JSON form holds the raw strings until
 * DumpJson replaces what is not UTF-8. Errors appear in the JSON object but not in the text, whose
 * caller gets them from the rendered report.
 */
#include "report.h"

#include <cstdio>

#include "terminal_text.h"

namespace {

// Indexed by TagSource, so the order must follow that enum. The names are also the keys under
// "tags" in the JSON.
const char* const kSourceNames[kTagSourceCount] = {"container", "video", "audio"};

// A path as JSON holds it: a string, plus its bytes escaped when they are not UTF-8.
void SetPath(nlohmann::ordered_json* json, const std::string& path) {
    (*json)["file"] = path;
    // DumpJson puts U+FFFD for bad bytes in "file", so two different names could look alike there;
    // the escaped bytes still tell them apart.
    if (!IsUtf8(path)) (*json)["file_bytes"] = EscapedBytes(path);
}

std::string Size(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

std::string TimeList(const std::vector<int64_t>& seconds) {
    std::string list;
    for (int64_t second : seconds) list += (list.empty() ? "" : " ") + FormatLength(second);
    return list;
}

nlohmann::ordered_json PictureJson(const Picture& picture) {
    nlohmann::ordered_json json;
    SetPath(&json, picture.path);
    json["width"] = picture.width;
    json["height"] = picture.height;
    json["written"] = picture.written;
    if (picture.kept) json["kept"] = true;
    return json;
}

}  // namespace

std::string FormatLength(int64_t seconds) {
    char text[32];
    // 3725 gives 1:02:05: 3725 / 3600 is 1, 62 % 60 is 2 and 3725 % 60 is 5. The largest 64-bit
    // value needs 22 characters, which fits the buffer.
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string FormatText(const FileReport& report) {
    std::string text = TerminalSafe(report.path) + "\n";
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
    // A thumbnail that was neither written nor kept gets no line.
    if (thumbnail.written)
        text += "  thumbnail: " + TerminalSafe(thumbnail.path) + " (" + Size(thumbnail.width, thumbnail.height) + " at " +
                TimeList(thumbnail.seconds) + ")\n";
    else if (thumbnail.kept)
        text += "  thumbnail: " + TerminalSafe(thumbnail.path) + " (kept, it exists)\n";
    const Picture& sheet = report.sheet;
    if (sheet.written)
        text += "  sheet: " + TerminalSafe(sheet.path) + " (" + Size(report.sheetGrid.width, report.sheetGrid.height) +
                " pictures, " + Size(sheet.width, sheet.height) + ", at " + TimeList(sheet.seconds) + ")\n";
    return text;
}

nlohmann::ordered_json ToJson(const FileReport& report) {
    nlohmann::ordered_json json;
    SetPath(&json, report.path);
    if (report.opened) {
        // A default-made JSON value is null, so the key is there even when the format is unknown.
        json["format"] = report.format.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(report.format);
        // A braced list of pairs that each start with a string becomes an object, not an array.
        json["video"] = report.video ? nlohmann::ordered_json{{"width", report.width}, {"height", report.height}}
                                     : nlohmann::ordered_json();
        json["audio"] = report.audio;
        if (report.length > 0) {
            json["length"] = FormatLength(report.length);
            json["length_seconds"] = report.length;
        } else {
            json["length"] = nullptr;
            json["length_seconds"] = nullptr;
        }
        // ordered_json stores its members in a vector, so adding a key to `json` could leave this
        // reference dangling. Nothing is added to `json` while it is in use.
        nlohmann::ordered_json& tags = json["tags"];
        for (int source = 0; source < kTagSourceCount; ++source) {
            // Starting from an empty object makes a source without tags show as {} instead of
            // null.
            nlohmann::ordered_json& group = tags[kSourceNames[source]] = nlohmann::ordered_json::object();
            // A key the container repeats keeps its first value.
            for (const Tag& tag : report.tags[source])
                if (!group.contains(tag.key)) group[tag.key] = tag.value;
        }
    }
    if (!report.thumbnail.path.empty()) {
        json["thumbnail"] = PictureJson(report.thumbnail);
        // front() needs at least one time, so whoever marks a picture written must have filled
        // `seconds`.
        if (report.thumbnail.written) json["thumbnail"]["at_seconds"] = report.thumbnail.seconds.front();
    }
    if (!report.sheet.path.empty()) {
        nlohmann::ordered_json& sheet = json["sheet"] = PictureJson(report.sheet);
        sheet["columns"] = report.sheetGrid.width;
        sheet["rows"] = report.sheetGrid.height;
        sheet["at_seconds"] = report.sheet.seconds;
    }
    if (!report.warnings.empty()) json["warnings"] = report.warnings;
    if (report.Failed()) {
        std::string error;
        // Errors are joined into one string: "a" and "b" give "a; b".
        for (const std::string& part : report.errors) error += (error.empty() ? "" : "; ") + part;
        json["error"] = error;
    }
    return json;
}

std::string DumpJson(const nlohmann::ordered_json& value, int indent) {
    // The default handler throws on text that is not UTF-8, which a path or tag may be. A negative
    // indent puts everything on one line.
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

RenderedReport Render(const FileReport& report, const Options& options) {
    RenderedReport rendered;
    rendered.path = report.path;
    // JSON has a body for each file, while a file that was not opened has none as text and is told
    // of only by its errors.
    if (options.json || options.jsonLines)
        rendered.body = DumpJson(ToJson(report), options.json ? 2 : -1);
    else if (report.opened)
        rendered.body = FormatText(report);
    rendered.errors = report.errors;
    rendered.warnings = report.warnings;
    for (const Picture* picture : {&report.thumbnail, &report.sheet}) {
        // A bool adds 0 or 1, so these are counts of pictures.
        rendered.written += picture->written;
        rendered.kept += picture->kept;
    }
    return rendered;
}
