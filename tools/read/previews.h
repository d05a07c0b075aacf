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

// A file's seek-bar previews: its pictures drawn with the one open extractor
// in time order, tiled into sprite sheets, a WebVTT track naming each
// picture's region, and a page that plays the video with them. A current set
// is kept unless --force.
void DrawPreviews(const Extractor& extractor, const Job& job, const RunSettings& settings, FileReport* report);
