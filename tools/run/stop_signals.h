#pragma once

#include <sys/types.h>

#include <cstddef>

// Catches SIGINT and SIGTERM: the run stops handing out files and ends in
// order. A second SIGINT kills the workers and ends the process at once.
void CatchStopSignals();
// The stop signal caught, or 0.
int StopSignal();
// Stops the run as that signal would (SIGPIPE: nobody reads the report any more).
void StopRun(int signal);
// Readable after a stop signal came: a poll that watches it wakes.
int StopWakeFd();
// Drains what woke the poll.
void DrainStopWake();

// The workers a second SIGINT kills: `pid` runs in `slot`, or 0 for none.
inline constexpr size_t kMostWorkers = 256;
void TrackWorker(size_t slot, pid_t pid);
