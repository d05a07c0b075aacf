#pragma once

#include <functional>
#include <string>
#include <vector>

#include "job/job.h"
#include "job/settings.h"
#include "report/file_report.h"

struct PoolOutcome {
    std::string fatal;       // a worker could not start (no FFmpeg, say): the run ended
    bool abandoned = false;  // read in process, and given up while a thread still reads it
};

// Where the pool takes its jobs from: fills the next one, false at the end.
using NextJob = std::function<bool(Job*)>;

// Reads every job in worker processes: this program run again as
// `argv[0] --worker argv[1...]`, up to settings.jobs of them, each handed one
// job at a time over a pipe. A worker that dies or exceeds settings.timeout is
// killed and replaced, its file failed with the reason. Jobs are numbered in
// the order `next` gives them; `done` is called once per finished job, in the
// order they finish, never more than kReorderWindow jobs past the earliest
// unfinished one, so that a printer keeping input order holds a bounded number
// of reports. Returns early on a stop signal.
inline constexpr size_t kReorderWindow = 1024;
PoolOutcome RunInWorkers(const NextJob& next, const RunSettings& settings, const std::vector<std::string>& argv,
                         int diagnosticsFd, const std::function<void(size_t, RenderedReport)>& done);

// What a file fails with when reading it ended in `signal`, or took longer than `seconds`.
std::string CrashReason(int signal);
std::string TimedOut(unsigned seconds);
