#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Dimensions {
    int width = 0;
    int height = 0;
};

// A moment in a file: seconds from its start, or a percentage of its length.
struct Moment {
    double value = 10;
    bool percent = true;

    // Whole seconds, as the library seeks; a percentage of an unknown length is 0.
    int64_t SecondsInto(int64_t length) const;
};

struct Options {
    std::vector<std::string> files;
    std::vector<std::string> directories;
    bool json = false;
    bool quiet = false;
    bool force = false;
    std::string thumbnail;
    Dimensions size{320, 240};
    bool tight = false;  // --size N: the fitted picture alone, no bands
    Moment at;
    bool atAsked = false;  // --at given: no representative pick
    std::string format;    // --format: png, jpg, jpeg or webp; empty: by the picture's extension
    int quality = 90;      // JPEG and WebP
    int gap = 8;           // contact sheet: pixels around and between tiles
    uint32_t background = 0xffffff;  // contact sheet: 0xRRGGBB
    int pictureFd = -1;    // where a picture named "-" goes
    Dimensions sheetGrid;  // columns x rows; zero when no sheet is asked for
    std::string sheet;
    std::string outDir;
    unsigned jobs = 1;
    bool jsonLines = false;
    bool strict = false;        // files without video fail under --out-dir and --sheet too
    unsigned timeout = 60;      // seconds a file may take; 0: no limit
    uint64_t memoryLimit = 0;   // MiB of each worker's data; 0: no limit
    int nice = 0;               // added to the workers' niceness (--nice)
    bool worker = false;        // this process reads files for a parent (hidden)
    // --cache: fill the desktop's thumbnail cache at cacheRoot, one entry per flavor.
    bool cache = false;
    std::vector<std::string> flavors;
    std::string cacheRoot;
    // --previews: each file's seek-bar previews (track, sprite sheets, page) into this folder.
    std::string previews;
    int64_t previewEvery = 10;        // seconds between pictures
    int64_t previewCount = 0;         // --count: this many pictures instead; 0: by --every
    Dimensions previewGrid{10, 10};   // pictures per sheet, columns x rows
    std::string baseUrl;              // before the sheets' names in the track
    std::string page;                 // the one FILE's page; empty: DIR/NAME.html
};

// "WxH" with both sides in 1..largest.
std::optional<Dimensions> ParseDimensions(const std::string& text, int largest);
// "90", "12.5", "1:30", "0:01:30" (seconds) or "25%" (of the length, 0..100).
std::optional<Moment> ParseMoment(const std::string& text);

// Prints the message and the usage line on standard error; answers 2.
int UsageError(const std::string& message);

// Fills `options` from the command line. Answers an exit status when the run
// ends here: 0 after --help or --version, 2 after a usage error.
std::optional<int> ParseCommandLine(int argc, char** argv, Options* options);
