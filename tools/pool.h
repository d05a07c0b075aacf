#pragma once

#include <functional>
#include <string>
#include <vector>

#include "file_report.h"
#include "options.h"

// Catches SIGINT and SIGTERM: the run stops handing out files and ends in
// order. A second SIGINT kills the workers and ends the process at once.
void CatchStopSignals();
// The stop signal caught, or 0.
int StopSignal();
// Stops the run as that signal would (SIGPIPE: nobody reads the report any more).
void StopRun(int signal);

struct PoolOutcome {
    std::string fatal;  // a worker could not start (no FFmpeg, say): the run ended
};

// Reads every job in worker processes: this program run again as
// `argv[0] --worker argv[1...]`, up to options.jobs of them, each handed one
// job at a time over a pipe. A worker that dies or exceeds options.timeout is
// killed and replaced, its file failed with the reason. `done` is called once
// per finished job, in the order they finish. Returns early on a stop signal.
PoolOutcome RunInWorkers(const std::vector<Job>& jobs, const Options& options, const std::vector<std::string>& argv,
                         int diagnosticsFd, const std::function<void(size_t, RenderedReport)>& done);
