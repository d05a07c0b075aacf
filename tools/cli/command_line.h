#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The options as typed: text where the value is parsed later, std::optional
// where "not given" means something other than any value.
struct TypedOptions {
    bool versionAsked = false;  // --version: its line is printed, the FFmpeg series follows
    std::vector<std::string> files;
    std::vector<std::string> inputs;  // -i FILE, read before the FILEs
    std::vector<std::string> directories;
    bool follow = false;
    bool allFiles = false;
    bool json = false;
    bool jsonLines = false;
    bool quiet = false;
    bool verbose = false;
    bool force = false;
    bool strict = false;
    std::string thumbnail;
    bool inPlace = false;
    std::string size = "320";
    bool sizeGiven = false;  // --previews has a default of its own
    std::optional<std::string> at;
    bool square = false;
    bool filmStrip = false;
    std::string format;
    std::string quality = "90";
    std::vector<std::string> sheet;  // COLSxROWS and OUT.png, or nothing
    std::string gap = "8";
    std::string background = "white";
    std::string outDir;
    long long jobs = 1;  // 0: one per core
    unsigned timeout = 60;
    std::optional<uint64_t> memoryLimit;
    bool nice = false;
    bool cache = false;
    std::vector<std::string> flavors;
    bool noReport = false;
    std::string desktop;  // enable, disable or status; empty: read files
    std::string previews;
    std::string every = "10";
    std::string count;  // empty: by --every
    std::string grid = "10x10";
    std::string baseUrl;
    std::string page;
    std::optional<std::string> animated;  // --animated [OUT.webp]; empty: NAME.webp below --out-dir
    std::string delay = "500";
    std::string gallery;
    bool worker = false;
};

// Prints the message and the usage line on standard error; answers 2.
int UsageError(const std::string& message);

// Fills `typed` from the command line. Answers an exit status when the run
// ends here: 0 after --help or --version, 2 after a usage error.
std::optional<int> ParseCommandLine(int argc, char** argv, TypedOptions* typed);

// Every option the command line knows ("--json", "-t", ...), the hidden ones aside.
std::vector<std::string> OptionNames();
