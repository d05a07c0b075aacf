#pragma once

#include <string>
#include <vector>

#include "cli/settings.h"

// What one file should yield besides its report.
struct Job {
    std::string input;
    std::string thumbnail;      // empty: none
    bool keepExisting = false;  // an existing thumbnail file stays and counts as done
    std::string sheet;          // empty: none
    std::string previews;       // the previews' stem (DIR/NAME: NAME.vtt, NAME-0.jpg ...); empty: none
    std::string page;           // the previews' page
};

// Turns the FILEs and --recursive folders into jobs in reading order, each
// with the pictures it writes. False with `*problem` for a plan that would
// overwrite an input or write two pictures to one path.
bool PlanJobs(const RunSettings& settings, std::vector<Job>* jobs, std::string* problem);
