/*
 * Shares the jobs out among copies of this program that run as worker processes and talk over
 * pipes. One loop in RunInWorkers does it all: it starts missing workers and hands out jobs, polls
 * the answer pipes, then reads answers and deals with dead or late workers. A job that finishes is
 * reported once through `done`, with the worker's report or with a failure made here. The signal
 * handler shares just the stop signal, the pid table and the wake pipe with that loop.
 */
#include "pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "channel.h"
#include "report.h"
#include "worker.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMostWorkers = 256;
// Indexed by Worker::slot. 0 marks a slot without a process, and the handler must skip it, since
// kill with pid 0 would hit its own process group.
std::atomic<pid_t> g_workers[kMostWorkers];  // for the second Ctrl-C to kill
volatile sig_atomic_t g_stopSignal = 0;
int g_wake[2] = {-1, -1};  // the handler writes here to wake the poll

void OnStop(int signal) {
    // Any earlier stop makes SIGINT final, be it a SIGTERM or a StopRun call, while a repeated
    // SIGTERM changes nothing. _exit runs no exit handlers or destructors, which would not be
    // allowed in a signal handler. The status is 128 + 2 = 130.
    if (g_stopSignal != 0 && signal == SIGINT) {
        for (auto& worker : g_workers)
            if (const pid_t pid = worker.load(); pid > 0) kill(pid, SIGKILL);
        _exit(128 + SIGINT);
    }
    if (g_stopSignal == 0) g_stopSignal = signal;
    const char byte = 0;
    // The pipe is non-blocking, so when it is full the byte is dropped instead of hanging the
    // handler. The bytes already in it wake the poll just as well.
    [[maybe_unused]] const ssize_t ignored = write(g_wake[1], &byte, 1);
}

struct Worker {
    size_t slot = 0;
    pid_t pid = -1;
    int send = -1;     // its standard input
    int receive = -1;  // its answers
    std::string buffer;
    long job = -1;  // the job it reads, or -1
    Clock::time_point started;

    bool Alive() const { return pid > 0; }
};

bool Spawn(Worker* worker, const std::vector<std::string>& argv, int diagnosticsFd, std::string* error) {
    int jobs[2], answers[2];
    // Close-on-exec keeps workers started later from inheriting these ends. A stray copy of the
    // write end would keep this worker's input from ever ending. The dup2 actions below make
    // copies without the flag.
    if (pipe2(jobs, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (pipe2(answers, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        close(jobs[0]);
        close(jobs[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // First, while descriptor 1 is still the command's standard output.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, kPictureFd);
    posix_spawn_file_actions_adddup2(&actions, jobs[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, answers[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, diagnosticsFd, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group: a Ctrl-C on the terminal reaches the parent only, which stops the workers in order.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    // An ignored signal stays ignored across exec, so without this a worker would inherit the
    // parent's SIG_IGN for SIGPIPE.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = -1;
    // Runs the same binary whatever argv[0] or PATH say. The error number is returned, not put in
    // errno.
    const int failure = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must drop the worker's ends: with answers[1] still open here, the death of the
    // worker would never show as end of file on `receive`.
    close(jobs[0]);
    close(answers[1]);
    if (failure != 0) {
        *error = std::strerror(failure);
        close(jobs[1]);
        close(answers[0]);
        return false;
    }
    worker->pid = pid;
    worker->send = jobs[1];
    worker->receive = answers[0];
    worker->buffer.clear();
    worker->job = -1;
    g_workers[worker->slot] = pid;
    return true;
}

// Waits for the worker to end (it was told to, or died); answers its wait status.
int Reap(Worker* worker) {
    int status = 0;
    while (waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_workers[worker->slot] = 0;
    worker->pid = -1;
    for (int* fd : {&worker->send, &worker->receive}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    return status;
}

// SIGTERM lets a worker remove its partial picture; one that does not end soon is killed.
int Stop(Worker* worker) {
    // Needs a live worker. It looks every 5 ms without blocking, so a worker that ends promptly
    // costs little of the 2 s allowed.
    kill(worker->pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(worker->pid, &status, WNOHANG);
        if (ended == worker->pid) break;
        if (ended < 0 && errno != EINTR) break;
        if (Clock::now() > deadline) {
            kill(worker->pid, SIGKILL);
            return Reap(worker);
        }
        usleep(5000);
    }
    g_workers[worker->slot] = 0;
    worker->pid = -1;
    for (int* fd : {&worker->send, &worker->receive}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    return status;
}

// Puts a wait status into words: signal 11 gives "crashed: signal 11 (...)", exit code 1 gives
// "the worker reading it ended with status 1".
std::string Death(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return "crashed: signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    return "the worker reading it ended with status " + std::to_string(WEXITSTATUS(status));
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

// The first signal wins, as in OnStop. No wake byte is written, so the run loop sees the stop when
// it next tests its condition, not in the middle of a poll.
void StopRun(int signal) {
    if (g_stopSignal == 0) g_stopSignal = signal;
}

PoolOutcome RunInWorkers(const std::vector<Job>& jobs, const Options& options, const std::vector<std::string>& argv,
                         int diagnosticsFd, const std::function<void(size_t, RenderedReport)>& done) {
    PoolOutcome outcome;
    std::vector<std::string> workerArgv = argv;
    workerArgv.insert(workerArgv.begin() + 1, "--worker");
    // Never more workers than jobs: 8 allowed and 3 files make 3. The cap keeps each slot inside
    // g_workers.
    std::vector<Worker> workers(std::min<size_t>({options.jobs, jobs.size(), kMostWorkers}));
    for (size_t slot = 0; slot < workers.size(); ++slot) workers[slot].slot = slot;

    size_t next = 0, finished = 0;
    // Ends the worker's job with a report made in this process, so `job` must still be set when it
    // is called. The job is not tried again.
    auto fail = [&](Worker* worker, const std::string& reason) {
        FileReport report;
        report.path = jobs[static_cast<size_t>(worker->job)].input;
        report.errors.push_back(reason);
        done(static_cast<size_t>(worker->job), Render(report, options));
        ++finished;
        worker->job = -1;
    };
    const auto timeout = std::chrono::seconds(options.timeout);

    while (finished < jobs.size() && outcome.fatal.empty() && StopSignal() == 0) {
        for (Worker& worker : workers) {
            if (next >= jobs.size()) break;
            if (!worker.Alive() && !Spawn(&worker, workerArgv, diagnosticsFd, &outcome.fatal)) {
                outcome.fatal = "could not start a worker: " + outcome.fatal;
                break;
            }
            if (worker.job >= 0) continue;
            if (!SendMessage(worker.send, JobMessage(jobs[next]))) continue;  // it died: seen below
            // `next` moves on only once the message went out, so a job that met a dead worker is
            // offered to the following one.
            worker.job = static_cast<long>(next++);
            worker.started = Clock::now();
        }
        if (!outcome.fatal.empty()) break;

        std::vector<pollfd> watched{{g_wake[0], POLLIN, 0}};
        int wait = -1;
        for (const Worker& worker : workers) {
            if (!worker.Alive()) continue;
            watched.push_back({worker.receive, POLLIN, 0});
            if (worker.job >= 0 && options.timeout > 0) {
                // Rounded up, as 0.4 ms cut to 0 would make poll return at once, over and over,
                // until the deadline. The clamp turns a deadline already past into 0, because a
                // negative wait means no limit.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(worker.started + timeout - Clock::now());
                const int ms = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
                wait = wait < 0 ? ms : std::min(wait, ms);
            }
        }
        if (poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR) {
            outcome.fatal = std::string("poll: ") + std::strerror(errno);
            break;
        }
        char drained[64];
        // Empties the wake pipe, or each later poll would return at once. The read end is
        // non-blocking, so the loop stops when nothing is left.
        while (read(g_wake[0], drained, sizeof drained) > 0) {
        }

        for (Worker& worker : workers) {
            if (!worker.Alive()) continue;
            const auto watch = std::find_if(watched.begin(), watched.end(),
                                            [&](const pollfd& entry) { return entry.fd == worker.receive; });
            // A hangup can come with answers still in the pipe. They are read first, a chunk a
            // turn, and only a read of 0 counts as the end.
            if (watch != watched.end() && (watch->revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char chunk[65536];
                const ssize_t got = read(worker.receive, chunk, sizeof chunk);
                if (got > 0) {
                    worker.buffer.append(chunk, static_cast<size_t>(got));
                    Message message;
                    // One chunk may hold several messages or just a piece of one, so what is
                    // incomplete waits in the buffer for the next read.
                    while (TakeMessage(&worker.buffer, &message)) {
                        RenderedReport report;
                        if (message.size() == 2 && message[0] == "fatal") {
                            outcome.fatal = message[1];
                        } else if (worker.job >= 0 && ReadReport(message, &report)) {
                            done(static_cast<size_t>(worker.job), std::move(report));
                            ++finished;
                            worker.job = -1;
                        }
                    }
                } else if (got == 0 || errno != EINTR) {
                    const int status = Reap(&worker);
                    if (worker.job >= 0) fail(&worker, Death(status));
                    continue;
                }
            }
            // Checked after the read, so an answer taken in this same pass has already cleared
            // `job` and is not thrown away as late.
            if (worker.job >= 0 && options.timeout > 0 && Clock::now() >= worker.started + timeout) {
                Stop(&worker);
                fail(&worker, "timed out after " + std::to_string(options.timeout) + " s");
            }
        }
    }

    // Idle workers end at the end of their input; busy ones are stopped.
    for (Worker& worker : workers) {
        if (!worker.Alive()) continue;
        if (worker.job >= 0) {
            Stop(&worker);
        } else {
            // Reap waits without a limit, so the input must be closed first to let the worker end.
            // The -1 keeps Reap from closing the descriptor twice.
            close(worker.send);
            worker.send = -1;
            Reap(&worker);
        }
    }
    return outcome;
}
