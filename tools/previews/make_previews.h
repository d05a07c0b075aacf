#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_file.h"
#include "mediameta.h"
#include "previews_report.h"

// A file's seek-bar previews: its pictures drawn with one open extractor in
// time order, tiled into sprite sheets, a WebVTT track naming each picture's
// region, and a page that plays the video with them.

struct PreviewSettings {
    int64_t everySeconds = 10;
    int64_t count = 0;  // > 0: this many cues spread over the length instead
    int columns = 10;
    int rows = 10;
    int size = 160;  // the longer side of a picture, never more than the video's
    ImageFormat format = ImageFormat::kJpeg;
    int quality = 90;
    std::string baseUrl;  // put before the sheets' names in the track; empty: relative to it
    bool force = false;   // redo a set that is current
    bool strict = false;  // a file without video fails
    std::string made;     // who made the set (the program and its version), kept in the track
};

// Where one file's previews go: the track STEM.vtt, the sheets STEM-0.jpg,
// STEM-1.jpg ..., the page, and the folder the page finds the player in.
struct PreviewTargets {
    std::string video;
    std::string stem;
    std::string page;
    std::string playerFolder;
};

// What the library told of the file.
struct MediaFacts {
    bool video = false;
    int width = 0;
    int height = 0;
    int64_t length = 0;  // whole seconds; 0: unknown
};


// The sheets' file extension for `format`, without the dot.
const char* SheetExtension(ImageFormat format);
std::string SheetPath(const std::string& stem, size_t sheet, ImageFormat format);

// Draws and writes the previews of the open file behind `handle`. Problems
// that fail the file go to `errors`, others to `warnings`.
void MakePreviews(MetadataExtractor* handle, const MediaFacts& facts, const PreviewSettings& settings,
                  const PreviewTargets& targets, PreviewsReport* report, std::vector<std::string>* errors,
                  std::vector<std::string>* warnings);

// Copies the web player's files (every file the build put in its folder) into
// `folder`, leaving those already the same.
bool InstallPlayer(const std::string& folder, std::string* error);
