#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "job/settings.h"
#include "report/file_report.h"
#include "run/pool.h"

// What the command prints when a crash reading its one FILE ends the process:
// the report and the lines it would have printed after it, made before the file
// is read, for a signal handler to write.
struct LastWords {
    int outFd = -1;        // the report's stream (STDOUT_FILENO as the command started); -1: none
    std::string out;       // what goes there
    std::string err;       // what goes to standard error
    bool seconds = false;  // the run's seconds ("1.2 s") and a newline follow `err`
    std::chrono::steady_clock::time_point start;  // of the run, for those seconds
};
using LastWordsOf = std::function<LastWords(const RenderedReport&)>;

// Reads the run's one job in this process, with a worker's outcomes and no
// worker: the file read on a thread of its own under the run's memory limit and
// priority, given up (its partial picture removed) at --timeout, failed as
// "timed out after N s", or at a stop signal; a crash writes `lastWords` of
// the file's crashed report and ends the process by the same signal. `done` is
// called as RunInWorkers calls it. When the file was given up, a thread still
// holds it: the outcome says so, and the process must end with _exit.
PoolOutcome ReadInProcess(const NextJob& next, const RunSettings& settings, int diagnosticsFd,
                          const LastWordsOf& lastWords, const std::function<void(size_t, RenderedReport)>& done);
