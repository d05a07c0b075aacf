#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/plan.h"
#include "cli/settings.h"
#include "report/file_report.h"

struct PoolOutcome {
    std::string fatal;  // a worker could not start (no FFmpeg, say): the run ended
};

// Reads every job in worker processes: this program run again as
// `argv[0] --worker argv[1...]`, up to settings.jobs of them, each handed one
// job at a time over a pipe. A worker that dies or exceeds settings.timeout is
// killed and replaced, its file failed with the reason. `done` is called once
// per finished job, in the order they finish. Returns early on a stop signal.
PoolOutcome RunInWorkers(const std::vector<Job>& jobs, const RunSettings& settings,
                         const std::vector<std::string>& argv, int diagnosticsFd,
                         const std::function<void(size_t, RenderedReport)>& done);
