#pragma once

#include <string>

#include "report/file_report.h"

// What one file should yield besides its report.
struct Job {
    std::string input;
    std::string thumbnail;      // empty: none
    bool keepExisting = false;  // an existing thumbnail or animated file stays and counts as done
    std::string sheet;          // empty: none
    std::string animated;       // the animated WebP; empty: none
    std::string previews;       // the previews' stem (DIR/NAME: NAME.vtt, NAME-0.jpg ...); empty: none
    std::string page;           // the previews' page
    bool walked = false;        // found by --recursive without --follow: a link there is not read
    // Passed by: the run reports it without a worker. Never sent to one.
    Skip skipped = Skip::kNone;
    std::string mimeType;  // a skipped other file's
};
