#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/moment.h"
#include "picture/canvas.h"
#include "report/render.h"

inline constexpr int kLargestPicture = 8192;       // a side of one thumbnail
inline constexpr int kLargestGrid = 32;            // a side of a contact sheet, in pictures
inline constexpr int kLargestPreviewGrid = 100;    // a side of a sprite sheet, in pictures
inline constexpr int kLargestSpriteSheet = 16383;  // pixels a side: WebP's limit, within JPEG's
inline constexpr long long kMostPreviewSeconds = 24 * 3600;
inline constexpr long long kMostPreviews = 100000;
inline constexpr long long kMostAnimatedPictures = 100;
inline constexpr long long kLeastAnimatedDelay = 20, kMostAnimatedDelay = 60000;  // milliseconds
inline constexpr int kGallerySeekBarSide = 160;  // the gallery's seek-bar pictures, on the longer side
inline constexpr unsigned kMostJobs = 256;
inline constexpr int kLowPriority = 10;             // added to the workers' niceness by --nice
inline constexpr unsigned kLeastMemoryLimit = 256;  // MiB: FFmpeg and a few decoder threads fit

// The settings of a run, resolved from what was typed: every default filled
// in, every value parsed and checked. The rest of the command reads only these.
struct RunSettings {
    std::vector<std::string> files;
    std::vector<std::string> directories;
    bool follow = false;    // --recursive reads links too
    bool allFiles = false;  // --recursive tries every file, not only media by the name's type
    ReportStyle report = ReportStyle::kText;
    bool quiet = false;
    bool verbose = false;  // the library's and FFmpeg's lines, a few for each file
    bool force = false;
    bool strict = false;    // files without a picture fail
    std::string thumbnail;  // empty: none; "-": standard output
    bool inPlace = false;   // an empty file prepared at --thumbnail is filled, not replaced
    Dimensions size{320, 320};
    bool tight = true;         // --size N: the fitted picture alone, no bands
    bool square = false;       // -a: cropped to fill N x N
    bool filmStrip = false;    // -f: film strip holes down both sides
    std::optional<Moment> at;  // none: a representative pick
    std::string format;        // png, jpg, jpeg or webp; empty: by the picture's extension
    int quality = 90;          // JPEG and WebP
    Dimensions sheetGrid;      // columns x rows; zero when no sheet is asked for
    std::string sheet;
    int gap = 8;                     // contact sheet: pixels around and between tiles
    uint32_t background = 0xffffff;  // contact sheet: 0xRRGGBB
    std::string outDir;
    unsigned jobs = 1;
    unsigned timeout = 60;     // seconds a file may take; 0: no limit
    uint64_t memoryLimit = 0;  // MiB of each worker's data; 0: no limit
    int nice = 0;              // added to the workers' niceness
    bool worker = false;       // this process reads files for a parent
    bool noReport = false;     // failures on standard error only
    std::string desktop;       // --desktop enable|disable|status; empty: read files
    // --cache: fill the desktop's thumbnail cache at cacheRoot, one entry per flavor.
    bool cache = false;
    std::vector<std::string> flavors;  // distinct, in the order given
    std::string cacheRoot;
    // --previews: each file's seek-bar previews (track, sprite sheets, page) into this folder.
    std::string previews;
    int64_t previewEvery = 10;       // seconds between pictures
    int64_t previewCount = 0;        // --count: this many pictures instead; 0: by --every
    Dimensions previewGrid{10, 10};  // pictures per sheet, columns x rows
    std::string baseUrl;             // before the sheets' names in the track
    std::string page;                // the one FILE's page; empty: DIR/NAME.html
    // --animated: an animated WebP of the one FILE here, or of each file below --out-dir.
    bool animated = false;
    std::string animatedPath;  // the one FILE's; empty below --out-dir
    int animatedCount = 10;
    bool animatedCountAsked = false;  // --count given, not the default
    int animatedDelay = 500;          // milliseconds each picture is shown
    // --gallery: outDir, previews and animated all this folder, and its index.html at the end.
    std::string gallery;

    bool PictureToStandardOutput() const { return thumbnail == "-" || sheet == "-"; }
};
