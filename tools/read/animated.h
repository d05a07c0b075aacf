#pragma once

#include <cstdint>
#include <vector>

#include "job/job.h"
#include "job/settings.h"
#include "read/library.h"
#include "report/file_report.h"

// The times an animated picture asks first: --count of them spread as a
// contact sheet's tiles are (the middles of equal spans of the length without
// its first and last 5%), whole seconds, each once; 0 alone for a length under
// two seconds (or unknown).
std::vector<int64_t> AnimatedTimes(int64_t length, int count);

// The --animated WebP of one file: its pictures drawn with the one open
// extractor in time order, each fitted into --size N as the thumbnail is. A
// picture that is nearly one flat tone, nearly all black or white, or the same
// as the one before is tried once more halfway to the next time. An existing
// file below --out-dir stays unless --force.
void DrawAnimated(const Extractor& extractor, const Job& job, const RunSettings& settings, int pictureFd,
                  FileReport* report);
