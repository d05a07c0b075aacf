#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/canvas.h"

// The report model: what reading one file found and made. Every room of the
// command may include this file; it includes nothing of theirs but Dimensions.

// An error or a warning of one file: what it is about, for the run to count and
// decide by, and its text, for people. No code decides anything by the text.
struct Issue {
    enum Kind : uint8_t {
        kOther,            // an exception's words, say
        kNoVideo,          // nothing to draw from (audio without a cover): a warning, an error with --strict
        kNotOpened,        // the library opened nothing: FFmpeg's reason is added
        kEmptyFile,        // an empty file: nothing to open
        kNoPicture,        // no time asked gave a picture: FFmpeg's reason is added when it gave one
        kSomeMissing,      // some of a sheet's pictures are missing
        kNotReadable,      // not found, a link not followed, a folder, not a regular file
        kTooSmall,         // the size asked gives the video less than a pixel
        kNoLength,         // no length to spread pictures over
        kNotWritten,       // a picture or file could not be drawn or written
        kOutOfMemory,      // a picture too large for the memory there is
        kOverMemoryLimit,  // the worker's --memory-limit stopped the file, not the file
        kCrashed,          // the worker died reading it
        kTimedOut,         // the file took longer than --timeout
    };
    static constexpr int kKindCount = kTimedOut + 1;
    Kind kind = kOther;
    std::string text;

    bool operator==(const Issue& other) const { return kind == other.kind && text == other.text; }
};

// A file a walk passed by without reading it: not media by its name's type
// (unless --all-files), a link (unless --follow), a FIFO, socket or device.
enum class Skip : uint8_t { kNone, kOtherFile, kLink, kFifo, kSocket, kDevice };

struct Tag {
    std::string key;
    std::string value;
};

enum TagSource { kContainerTags = 0, kVideoTags = 1, kAudioTags = 2, kTagSourceCount = 3 };

struct Picture {
    std::string path;
    int width = 0;
    int height = 0;
    // The time each picture was asked at, in reading order. The library draws
    // from the key frame at or before it: the picture may show an earlier time.
    std::vector<int64_t> seconds;
    bool written = false;
    bool kept = false;  // the file existed and was left alone

    // Which time the picture came from.
    enum Choice { kNone, kRepresentative, kAsked, kFallback, kSpread };
    Choice choice = kNone;
    int64_t optionSeconds = -1;   // --at in seconds as typed; -1 when not given
    bool clamped = false;         // --at was at or past the end: the last second was asked
    std::vector<int64_t> missed;  // times tried that gave no picture
    int tries = 0;                // library calls spent on the picture
    // Contact sheets: tiles drawn later than planned to differ from the one before.
    std::vector<int> retried;
    int distinct = 0;  // different pictures among the tiles
};

// One size of the desktop's thumbnail cache for one file.
struct CacheEntry {
    std::string flavor;
    std::string path;
    int width = 0;
    int height = 0;
    bool written = false;
    bool current = false;  // already there for this file's mtime
};

struct CacheReport {
    enum Outcome { kNotAsked, kMade, kUpToDate, kFailed, kNoPicture };
    Outcome outcome = kNotAsked;
    std::string uri;
    std::vector<CacheEntry> entries;
    std::string failure;  // the fail/ entry, written now or found current (then up to date)
};

// What became of one file's seek-bar previews.
struct PreviewsReport {
    bool asked = false;
    std::string track;
    std::string page;
    std::vector<std::string> sheets;
    size_t pictures = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    std::vector<int64_t> repeatedSeconds;  // pictures that show the one before, by their time
    double seconds = 0;                    // spent on drawing and writing
    bool written = false;
    bool kept = false;  // a current set was there and stays
};

struct FileReport {
    std::string path;
    Skip skipped = Skip::kNone;
    std::string mimeType;  // a skipped other file's, from its name
    bool opened = false;
    std::string format;  // empty when the library names none
    bool video = false;
    int width = 0;
    int height = 0;
    bool audio = false;
    int64_t length = 0;  // whole seconds; 0 when unknown
    uint64_t bytes = 0;  // the file's size
    std::vector<Tag> tags[kTagSourceCount];
    Picture thumbnail;
    Picture sheet;
    Dimensions sheetGrid;
    Picture animated;                      // its seconds: one per frame, in order
    int animatedDelay = 0;                 // milliseconds each frame is shown
    std::vector<int64_t> animatedLeftOut;  // times whose pictures were dull, left out
    CacheReport cache;
    PreviewsReport previews;
    std::vector<Issue> errors;    // each makes the file count as failed
    std::vector<Issue> warnings;  // worth saying, but the file is done

    bool Failed() const { return !errors.empty(); }
    void Error(Issue::Kind kind, std::string text) { errors.push_back({kind, std::move(text)}); }
    void Warn(Issue::Kind kind, std::string text) { warnings.push_back({kind, std::move(text)}); }
};

// The library opened nothing; the worker adds FFmpeg's reason.
inline constexpr char kCouldNotOpen[] = "could not open";

// What a gallery page shows of one video, sent back with its report: the
// files as written (or kept) for it, each empty when it has none.
struct GalleryCard {
    std::string name;  // the video's file name, any bytes
    std::string thumbnail;
    std::string animated;
    std::string page;  // its seek-bar page
    int width = 0;     // the thumbnail's
    int height = 0;
    int64_t length = 0;
    uint64_t bytes = 0;

    bool Shown() const { return !thumbnail.empty() && !page.empty(); }
};

// A report as the run prints it: rendered where the file was read (a worker),
// so that the process printing it needs to know nothing of its fields.
struct RenderedReport {
    std::string path;
    Skip skipped = Skip::kNone;  // counted apart from the files read
    std::string body;            // the JSON object or the text block; may be empty
    std::vector<Issue> errors;
    std::vector<Issue> warnings;
    std::vector<std::string> log;  // --verbose: the library's and FFmpeg's lines for the file, a few
    size_t written = 0;            // pictures
    size_t kept = 0;
    size_t cacheMade = 0;  // --cache: 1 when its entries were written, or were current
    size_t cacheCurrent = 0;
    GalleryCard card;  // a video with a thumbnail and a seek-bar page; else empty

    bool Failed() const { return !errors.empty(); }
    bool Warned(Issue::Kind kind) const {
        for (const Issue& issue : warnings)
            if (issue.kind == kind) return true;
        return false;
    }
};
