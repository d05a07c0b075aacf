#pragma once

#include "job/settings.h"
#include "report/file_report.h"

// What a file without video (audio without a cover) did not get.
enum class NotDrawn { kThumbnail, kContactSheet, kCacheEntries, kPreviews, kAnimated };

// Music without a cover has no picture to draw: a kNoVideo warning, which is
// no failure, or with --strict a kNoVideo error.
void NoVideo(const RunSettings& settings, NotDrawn what, FileReport* report);
