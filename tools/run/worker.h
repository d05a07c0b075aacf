#pragma once

#include <cstdint>
#include <string>

#include "job/settings.h"

// The hidden worker mode: reads jobs from standard input, answers on what was
// standard output (standard output then goes where standard error does, for
// the library's lines), until the input ends. Answers the exit status.
// A picture asked on standard output ("-") goes to kPictureFd (run/channel.h).
int RunWorker(const RunSettings& settings);

// What a file stopped by the worker's memory limit fails with.
std::string OverMemoryLimit(uint64_t mebibytes);
