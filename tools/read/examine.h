#pragma once

#include "job/job.h"
#include "job/settings.h"
#include "read/library.h"
#include "report/file_report.h"

// Reads one file with `extractor` and draws what `job` asks for; a picture
// named "-" goes to `pictureFd`.
FileReport Examine(const Extractor& extractor, const Job& job, const RunSettings& settings, int pictureFd);

// Asked from a signal handler once a picture of the file landed: Examine draws
// nothing more and returns what it made, so that its report can go out.
void DrawNothingMore();
