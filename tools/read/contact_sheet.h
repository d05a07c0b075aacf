#pragma once

#include <cstdint>
#include <vector>

#include "job/job.h"
#include "job/settings.h"
#include "read/library.h"
#include "report/file_report.h"

// The tiles' times: the middles of equal spans of the length, its first and
// last 5% left out (openings and credits).
std::vector<int64_t> SheetTimes(int64_t length, int count);

// The --sheet of one file: a header that says what the file is, then the
// tiles with their times, on the background colour; written to its path or,
// for "-", to `pictureFd`.
void DrawSheet(const Extractor& extractor, const Job& job, const RunSettings& settings, int pictureFd,
               FileReport* report);
