#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/settings.h"
#include "picture/canvas.h"
#include "report/file_report.h"

// Encodes `canvas` by the picture's name (or --format) and writes it, or sends
// it to `pictureFd` for "-"; a failure becomes an error of the report.
bool SavePicture(const Canvas& canvas, bool keepAlpha, const RunSettings& settings, int pictureFd, Picture* picture,
                 FileReport* report);

// Writes an encoded picture to its path (or `pictureFd` for "-") as SavePicture
// does: a fresh file renamed into place, readable by at most whom the video is.
bool WritePictureBytes(const std::vector<uint8_t>& bytes, const RunSettings& settings, int pictureFd, Picture* picture,
                       FileReport* report);

// With `keepExisting`, whatever is at `path` stays (a link included, not
// followed) and `picture` records it as kept, with the size its header gives
// (none when it is no picture we can read). True when it was kept.
bool KeepExisting(bool keepExisting, const std::string& path, Picture* picture);
