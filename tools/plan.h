#pragma once

#include <string>
#include <vector>

#include "file_report.h"
#include "options.h"

// Turns the FILEs and --recursive folders into jobs in reading order, each
// with the pictures it writes. False with `*problem` for a plan that would
// overwrite an input or write two pictures to one path.
bool PlanJobs(const Options& options, std::vector<Job>* jobs, std::string* problem);
