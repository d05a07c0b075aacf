#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

// What one file should yield besides its report.
struct Job {
    std::string input;
    std::string thumbnail;      // empty: none
    bool keepExisting = false;  // an existing thumbnail file stays and counts as done
    std::string sheet;          // empty: none
};

struct Tag {
    std::string key;
    std::string value;
};

enum TagSource { kContainerTags = 0, kVideoTags = 1, kAudioTags = 2, kTagSourceCount = 3 };

struct Picture {
    std::string path;
    int width = 0;
    int height = 0;
    std::vector<int64_t> seconds;  // one per picture drawn, in reading order
    bool written = false;
    bool kept = false;  // the file existed and was left alone
};

struct FileReport {
    std::string path;
    bool opened = false;
    std::string format;  // empty when the library names none
    bool video = false;
    int width = 0;
    int height = 0;
    bool audio = false;
    int64_t length = 0;  // whole seconds; 0 when unknown
    std::vector<Tag> tags[kTagSourceCount];
    Picture thumbnail;
    Picture sheet;
    Dimensions sheetGrid;
    std::vector<std::string> errors;    // each makes the file count as failed
    std::vector<std::string> warnings;  // worth saying, but the file is done

    bool Failed() const { return !errors.empty(); }
};

// A report as the run prints it: rendered where the file was read (a worker),
// so that the process printing it needs to know nothing of its fields.
struct RenderedReport {
    std::string path;
    std::string body;  // the JSON object or the text block; may be empty
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    size_t written = 0;  // pictures
    size_t kept = 0;

    bool Failed() const { return !errors.empty(); }
};
