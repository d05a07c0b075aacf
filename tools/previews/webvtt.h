#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/sprite_sheet.h"
#include "previews/preview_plan.h"

// HH:MM:SS.mmm, hours at least two digits, as WebVTT and the web players read it.
std::string FormatVttTime(int64_t milliseconds);

// A name as one URL path segment: every byte but A-Z a-z 0-9 - . _ ~ as %XX,
// so that "#", "?", "%", spaces and bytes that are not UTF-8 pass unchanged.
std::string UrlSegment(const std::string& name);
// A relative path ("a b/c#1.mkv") as a relative URL, each segment encoded.
std::string UrlPath(const std::string& relativePath);

// The track: one cue per picture, "SHEET#xywh=X,Y,W,H" with SHEET the sheet's
// URL from `sheetUrls`, and `note` (one line, no "-->") as a NOTE block after
// the header.
std::string WebVttText(const std::vector<PreviewCue>& cues, const SpriteGrid& grid,
                       const std::vector<std::string>& sheetUrls, const std::string& note);
