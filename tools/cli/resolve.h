#pragma once

#include <optional>

#include "cli/command_line.h"
#include "job/settings.h"

// Resolves `typed` into `*settings`. Answers 2, after printing the usage
// error, when the options do not make a run.
std::optional<int> ResolveSettings(const TypedOptions& typed, RunSettings* settings);
