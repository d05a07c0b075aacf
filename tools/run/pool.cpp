#include "run/pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "report/render.h"
#include "run/channel.h"
#include "run/stop_signals.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Worker {
    size_t slot = 0;
    pid_t pid = -1;
    int send = -1;     // its standard input
    int receive = -1;  // its answers
    std::string buffer;
    long job = -1;      // the job it reads, or -1
    std::string input;  // that job's file
    Clock::time_point started;

    bool Alive() const { return pid > 0; }
};

bool Spawn(Worker* worker, const std::vector<std::string>& argv, int diagnosticsFd, std::string* error) {
    int jobs[2], answers[2];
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
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = -1;
    const int failure = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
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
    TrackWorker(worker->slot, pid);
    return true;
}

// Forgets an ended worker: its slot and pipes are free for the next.
void Release(Worker* worker) {
    TrackWorker(worker->slot, 0);
    worker->pid = -1;
    for (int* fd : {&worker->send, &worker->receive}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// Waits for the worker to end (it was told to, or died); answers its wait status.
int Reap(Worker* worker) {
    int status = 0;
    while (waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
    }
    Release(worker);
    return status;
}

// SIGTERM lets a worker remove its partial picture, or end early with the
// report of a picture that landed; one that does not end soon is killed.
// SIGCONT wakes a stopped one, which would otherwise hold the term until the
// kill. What it sends meanwhile is read into its buffer: a report already in
// the pipe, or the one it sends as it ends.
int Stop(Worker* worker) {
    kill(worker->pid, SIGTERM);
    kill(worker->pid, SIGCONT);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill(worker->pid, SIGKILL);
            break;
        }
        pollfd answers{worker->receive, POLLIN, 0};
        if (poll(&answers, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
        if (answers.revents == 0) continue;
        char chunk[65536];
        const ssize_t got = read(worker->receive, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // it ended
        worker->buffer.append(chunk, static_cast<size_t>(got));
    }
    return Reap(worker);
}

std::string Death(int status) {
    if (WIFSIGNALED(status)) return CrashReason(WTERMSIG(status));
    return "the worker reading it ended with status " + std::to_string(WEXITSTATUS(status));
}

// One run of the pool: hands out jobs, waits for answers, deaths and timeouts.
class Pool {
public:
    Pool(const NextJob& next, const RunSettings& settings, const std::vector<std::string>& argv, int diagnosticsFd,
         const std::function<void(size_t, RenderedReport)>& done)
        : next_(next),
          settings_(settings),
          argv_(argv),
          diagnosticsFd_(diagnosticsFd),
          done_(done),
          timeout_(settings.timeout),
          workers_(std::min<size_t>(std::max(1u, settings.jobs), kMostWorkers)) {
        argv_.insert(argv_.begin() + 1, "--worker");
        for (size_t slot = 0; slot < workers_.size(); ++slot) workers_[slot].slot = slot;
    }

    PoolOutcome Run() {
        while (outcome_.fatal.empty() && StopSignal() == 0) {
            if (!HandOut()) break;
            if (exhausted_ && Busy() == 0) break;
            const std::vector<pollfd> watched = Wait();
            if (!outcome_.fatal.empty()) break;
            for (Worker& worker : workers_) {
                if (!worker.Alive()) continue;
                const auto watch = std::find_if(watched.begin(), watched.end(),
                                                [&](const pollfd& entry) { return entry.fd == worker.receive; });
                if (watch != watched.end() && (watch->revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !Collect(&worker))
                    continue;
                if (worker.job >= 0 && timeout_.count() > 0 && Clock::now() >= worker.started + timeout_) {
                    StopBusy(&worker);
                    if (worker.job >= 0) Fail(&worker, Issue::kTimedOut, TimedOut(settings_.timeout));
                }
            }
        }
        EndWorkers();
        return outcome_;
    }

private:
    size_t Busy() const {
        return static_cast<size_t>(
            std::count_if(workers_.begin(), workers_.end(), [](const Worker& worker) { return worker.job >= 0; }));
    }

    // The earliest job handed out and not finished; the next one when none is.
    size_t Earliest() const {
        size_t earliest = handedOut_;
        for (const Worker& worker : workers_)
            if (worker.job >= 0) earliest = std::min(earliest, static_cast<size_t>(worker.job));
        return earliest;
    }

    // Gives each idle worker (started when needed) the next job; false when none could start.
    bool HandOut() {
        for (Worker& worker : workers_) {
            if (worker.Alive() && worker.job >= 0) continue;
            if (handedOut_ >= Earliest() + kReorderWindow || !TakePending()) break;
            if (!worker.Alive() && !Spawn(&worker, argv_, diagnosticsFd_, &outcome_.fatal)) {
                outcome_.fatal = "could not start a worker: " + outcome_.fatal;
                return false;
            }
            if (!SendMessage(worker.send, JobMessage(*pending_))) continue;  // it died: seen below
            worker.job = static_cast<long>(handedOut_++);
            worker.input = std::move(pending_->input);
            pending_.reset();
            worker.started = Clock::now();
        }
        return true;
    }

    // Takes the next job to hand out when none waits; false at the end or at the
    // reorder window's edge. A file the walk passed by is reported here, with no worker.
    bool TakePending() {
        while (!pending_) {
            if (handedOut_ >= Earliest() + kReorderWindow) return false;
            Job job;
            if (exhausted_ || !next_(&job)) {
                exhausted_ = true;
                return false;
            }
            if (job.skipped == Skip::kNone) {
                pending_ = std::move(job);
                break;
            }
            FileReport report;
            report.path = std::move(job.input);
            report.skipped = job.skipped;
            report.mimeType = std::move(job.mimeType);
            done_(handedOut_++, Render(report, settings_.report));
        }
        return true;
    }

    // Until a worker answers or ends, a stop signal comes, or the nearest timeout.
    std::vector<pollfd> Wait() {
        std::vector<pollfd> watched{{StopWakeFd(), POLLIN, 0}};
        int wait = -1;
        for (const Worker& worker : workers_) {
            if (!worker.Alive()) continue;
            watched.push_back({worker.receive, POLLIN, 0});
            if (worker.job >= 0 && timeout_.count() > 0) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(worker.started + timeout_ - Clock::now());
                const int ms = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
                wait = wait < 0 ? ms : std::min(wait, ms);
            }
        }
        if (poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR)
            outcome_.fatal = std::string("poll: ") + std::strerror(errno);
        DrainStopWake();
        return watched;
    }

    // Reads what the worker sent; false when it ended (its file failed, if it had one).
    bool Collect(Worker* worker) {
        char chunk[65536];
        const ssize_t got = read(worker->receive, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) return true;
        if (got <= 0) {
            const int status = Reap(worker);
            if (worker->job >= 0) Fail(worker, Issue::kCrashed, Death(status));
            return false;
        }
        worker->buffer.append(chunk, static_cast<size_t>(got));
        TakeAnswers(worker);
        return true;
    }

    void TakeAnswers(Worker* worker) {
        Message message;
        while (TakeMessage(&worker->buffer, &message)) {
            RenderedReport report;
            if (message.size() == 2 && message[0] == "fatal") {
                outcome_.fatal = message[1];
            } else if (worker->job >= 0 && ReadReport(message, &report)) {
                Finished(worker, std::move(report));
            }
        }
    }

    // Stops a busy worker; its job is finished if its report came before it ended.
    void StopBusy(Worker* worker) {
        Stop(worker);
        TakeAnswers(worker);
    }

    void Fail(Worker* worker, Issue::Kind kind, const std::string& reason) {
        FileReport report;
        report.path = worker->input;
        report.Error(kind, reason);
        Finished(worker, Render(report, settings_.report));
    }

    void Finished(Worker* worker, RenderedReport report) {
        done_(static_cast<size_t>(worker->job), std::move(report));
        worker->job = -1;
    }

    // Idle workers end at the end of their input; busy ones are stopped.
    void EndWorkers() {
        for (Worker& worker : workers_) {
            if (!worker.Alive()) continue;
            if (worker.job >= 0) {
                StopBusy(&worker);
            } else {
                close(worker.send);
                worker.send = -1;
                Reap(&worker);
            }
        }
    }

    const NextJob& next_;
    const RunSettings& settings_;
    std::vector<std::string> argv_;
    int diagnosticsFd_;
    const std::function<void(size_t, RenderedReport)>& done_;
    const std::chrono::seconds timeout_;
    std::vector<Worker> workers_;
    PoolOutcome outcome_;
    std::optional<Job> pending_;  // taken from `next_`, not yet handed out
    size_t handedOut_ = 0;
    bool exhausted_ = false;
};

}  // namespace

std::string CrashReason(int signal) {
    return "crashed: signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

std::string TimedOut(unsigned seconds) { return "timed out after " + std::to_string(seconds) + " s"; }

PoolOutcome RunInWorkers(const NextJob& next, const RunSettings& settings, const std::vector<std::string>& argv,
                         int diagnosticsFd, const std::function<void(size_t, RenderedReport)>& done) {
    return Pool(next, settings, argv, diagnosticsFd, done).Run();
}
