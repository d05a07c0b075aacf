#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "examine.h"

// h:mm:ss, hours unbounded.
std::string FormatLength(int64_t seconds);

// The human report of one file, ending in a newline.
std::string FormatText(const FileReport& report);

// One element of the --json array.
nlohmann::ordered_json ToJson(const FileReport& report);

// Compact or indented JSON text; text that is not UTF-8 becomes U+FFFD.
std::string DumpJson(const nlohmann::ordered_json& value, int indent);
