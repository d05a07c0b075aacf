#include "run/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "output/safe_write.h"

namespace {

std::atomic<pid_t> g_workers[kMostWorkers];  // for the second Ctrl-C to kill
volatile sig_atomic_t g_stopSignal = 0;
int g_wake[2] = {-1, -1};  // the handler writes here to wake the poll

void OnStop(int signal) {
    if (g_stopSignal != 0 && signal == SIGINT) {
        for (auto& worker : g_workers)
            if (const pid_t pid = worker.load(); pid > 0) kill(pid, SIGKILL);
        RemovePartialFile();  // of a file read in this process
        _exit(128 + SIGINT);
    }
    if (g_stopSignal == 0) g_stopSignal = signal;
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = write(g_wake[1], &byte, 1);
}

}  // namespace

void CatchStopSignals() {
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    // A worker gone makes its pipe fail to write; that is seen there, not as a signal.
    signal(SIGPIPE, SIG_IGN);
}

int StopSignal() { return g_stopSignal; }

void StopRun(int signal) {
    if (g_stopSignal == 0) g_stopSignal = signal;
}

int StopWakeFd() { return g_wake[0]; }

void DrainStopWake() {
    char drained[64];
    while (read(g_wake[0], drained, sizeof drained) > 0) {
    }
}

void TrackWorker(size_t slot, pid_t pid) { g_workers[slot] = pid; }
