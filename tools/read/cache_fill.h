#pragma once

#include "job/settings.h"
#include "output/thumbnail_cache.h"
#include "read/library.h"
#include "report/file_report.h"

// --cache for one file: the entries of the desktop's thumbnail cache, by the
// cache's rules (output/thumbnail_cache.h).

// Fills report->cache with the entries asked for; true when nothing is left to
// draw: every entry is current, or a current failure says the file cannot be drawn.
bool CacheIsCurrent(const RunSettings& settings, const CacheSource& source, FileReport* report);

// Records that `source` cannot be drawn, so that file managers stop asking.
void RecordCacheFailure(const RunSettings& settings, const CacheSource& source, FileReport* report);

// Draws and stores every entry that is not current; the first size drawn picks the time.
void FillCache(const Extractor& extractor, const RunSettings& settings, const CacheSource& source, FileReport* report);
