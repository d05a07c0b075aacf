#pragma once

#include <cstddef>
#include <string>

#include "job/job.h"
#include "job/settings.h"
#include "picture/image_file.h"
#include "read/library.h"
#include "report/file_report.h"

// The sheets' format: --format, else JPEG.
ImageFormat SheetFormat(const RunSettings& settings);
// The sheets' file extension for `format`, without the dot.
const char* SheetExtension(ImageFormat format);
// STEM-K.jpg (or .webp, .png).
std::string SheetPath(const std::string& stem, size_t sheet, ImageFormat format);

// How many extractors draw one file's previews at once: a run of FILEs alone
// shares its --jobs among them (one long file on two cores draws on both); a
// walk, whose workers have other files to read, keeps one a file.
unsigned PreviewThreads(const RunSettings& settings);

// A file's seek-bar previews: its pictures drawn with the open extractor and
// PreviewThreads - 1 more on the same file, tiled in time order into sprite
// sheets, a WebVTT track naming each picture's region, and a page that plays
// the video with them, each with the video's read permissions at most. A
// current set is kept unless --force.
void DrawPreviews(const Extractor& extractor, const Job& job, const RunSettings& settings, FileReport* report);
