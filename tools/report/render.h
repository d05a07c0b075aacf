#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "report/file_report.h"

enum class ReportStyle { kText, kJson, kJsonLines };

// The human report of one file, ending in a newline.
std::string FormatText(const FileReport& report);

// One element of the --json array.
nlohmann::ordered_json ToJson(const FileReport& report);

// Compact or indented JSON text; text that is not UTF-8 becomes U+FFFD.
std::string DumpJson(const nlohmann::ordered_json& value, int indent);

// What the run prints of `report`: the JSON object (indented for --json, one
// line for --json-lines) or the text block (empty when the file was not
// opened), with the counts and lines the summary needs.
RenderedReport Render(const FileReport& report, ReportStyle style);
