#include "run/in_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "output/safe_write.h"
#include "output/write_all.h"
#include "read/examine.h"
#include "report/render.h"
#include "run/stop_signals.h"
#include "run/worker.h"

namespace {

using Clock = std::chrono::steady_clock;

// The signals a worker's death by is reported as a crash.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
constexpr size_t kCrashes = std::size(kCrashSignals);

// What the crash handler reads: plain memory, set before the file is read.
const LastWords* g_lastWords[kCrashes];
int g_outFd = -1, g_errFd = -1;  // the report's stream and standard error as the command started
timespec g_start;
std::atomic<bool> g_parked{false};

// "12.3 s\n": the seconds since the run started, with async-signal-safe calls only.
size_t SecondsText(char* text) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nanoseconds = (now.tv_sec - g_start.tv_sec) * 1000000000LL + (now.tv_nsec - g_start.tv_nsec);
    long long tenths = std::max(0LL, (nanoseconds + 50000000) / 100000000);
    char reversed[24];
    size_t length = 0;
    reversed[length++] = char('0' + tenths % 10);
    reversed[length++] = '.';
    tenths /= 10;
    do reversed[length++] = char('0' + tenths % 10);
    while ((tenths /= 10) > 0);
    for (size_t i = 0; i < length; ++i) text[i] = reversed[length - 1 - i];
    text[length++] = ' ';
    text[length++] = 's';
    text[length++] = '\n';
    return length;
}

void OnCrash(int signal) {
    RemovePartialFile();
    for (size_t i = 0; i < kCrashes; ++i) {
        if (kCrashSignals[i] != signal || g_lastWords[i] == nullptr) continue;
        const LastWords& words = *g_lastWords[i];
        if (words.outFd >= 0) WriteAll(words.outFd, words.out.data(), words.out.size());
        WriteAll(g_errFd, words.err.data(), words.err.size());
        char seconds[32];
        if (words.seconds) WriteAll(g_errFd, seconds, SecondsText(seconds));
    }
    // Reset by SA_RESETHAND: the process ends by the signal, as it would have without us.
    raise(signal);
}

// The reading thread given up: it removes its partial picture and never goes on.
void OnPark(int) {
    RemovePartialFile();
    g_parked = true;
    sigset_t all;
    sigfillset(&all);
    for (;;) sigsuspend(&all);
}

int ParkSignal() { return SIGRTMIN; }

// The crash handlers while the file is read; the previous ones put back when it ends.
class CrashHandlers {
public:
    CrashHandlers() {
        struct sigaction crash {};
        crash.sa_handler = OnCrash;
        crash.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&crash.sa_mask);
        for (size_t i = 0; i < kCrashes; ++i) sigaction(kCrashSignals[i], &crash, &previous_[i]);
    }
    ~CrashHandlers() {
        for (size_t i = 0; i < kCrashes; ++i) sigaction(kCrashSignals[i], &previous_[i], nullptr);
    }
    CrashHandlers(const CrashHandlers&) = delete;
    CrashHandlers& operator=(const CrashHandlers&) = delete;

private:
    struct sigaction previous_[kCrashes];
};

// Waits until `fd` is readable, a stop signal came, or `deadline` (none when `timed` is false);
// true when `fd` is readable.
bool WaitFor(int fd, bool timed, Clock::time_point deadline, bool stoppable) {
    for (;;) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {StopWakeFd(), POLLIN, 0}};
        int wait = -1;
        if (timed)
            wait = static_cast<int>(std::clamp<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0, INT_MAX));
        const int ready = poll(watched, stoppable ? 2 : 1, wait);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && (watched[0].revents & POLLIN) != 0) return true;
        if (stoppable) DrainStopWake();
        if (stoppable && StopSignal() != 0) return false;
        if (timed && Clock::now() >= deadline) return false;
    }
}

}  // namespace

PoolOutcome ReadInProcess(const NextJob& next, const RunSettings& settings, int diagnosticsFd,
                          const LastWordsOf& lastWords, const std::function<void(size_t, RenderedReport)>& done) {
    Job job;
    if (!next(&job)) return {};
    std::vector<LastWords> words;
    for (int signal : kCrashSignals) {
        FileReport crashed;
        crashed.path = job.input;
        crashed.Error(Issue::kCrashed, CrashReason(signal));
        words.push_back(lastWords(Render(crashed, settings.report)));
    }

    // The reader catches descriptors 1 and 2 while it reads; its own lines go
    // where a worker's would. The report's stream and standard error are kept.
    std::fflush(stdout);
    const int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10), err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    if (out < 0 || err < 0) return {"could not keep standard output: " + std::string(std::strerror(errno))};
    const auto restore = [&] {
        std::fflush(stdout);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out);
        close(err);
    };
    if (diagnosticsFd >= 0) dup2(diagnosticsFd, STDERR_FILENO);
    auto reader = std::make_unique<FileReader>(settings);
    PoolOutcome outcome;
    if (!reader->Start(&outcome.fatal)) {
        reader.reset();
        restore();
        return outcome;
    }

    g_outFd = out;
    g_errFd = err;
    for (size_t i = 0; i < kCrashes; ++i) {
        if (words[i].outFd == STDOUT_FILENO) words[i].outFd = out;
        if (words[i].outFd == STDERR_FILENO) words[i].outFd = err;
        g_lastWords[i] = &words[i];
    }
    const auto since = words[0].start.time_since_epoch();
    g_start.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    g_start.tv_nsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000);
    struct sigaction park {};
    park.sa_handler = OnPark;
    sigemptyset(&park.sa_mask);
    sigaction(ParkSignal(), &park, nullptr);

    const int finished = eventfd(0, EFD_CLOEXEC);
    if (finished < 0) {
        reader.reset();
        restore();
        return {"eventfd: " + std::string(std::strerror(errno))};
    }
    // Held by the thread too, which may outlive this call when the file is given up.
    const auto report = std::make_shared<RenderedReport>();
    std::optional<CrashHandlers> crashHandlers(std::in_place);
    const auto deadline = Clock::now() + std::chrono::seconds(settings.timeout);
    const uint64_t landedAtStart = LandedMark();
    std::thread reading([report, reading = reader.get(), job, out, finished] {
        // A crash from a stack overflow needs another stack for its handler (a
        // sanitizer's runtime may have given the thread one already).
        static char alternate[64 * 1024];
        stack_t current{};
        const bool own = sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0;
        const stack_t stack{alternate, 0, sizeof alternate};
        if (own) sigaltstack(&stack, nullptr);
        // Stop signals are the waiting thread's: here (and in FFmpeg's threads, which
        // take this mask) they would only interrupt the reading's calls.
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        *report = reading->Read(job, out);
        const stack_t none{nullptr, SS_DISABLE, 0};
        if (own) sigaltstack(&none, nullptr);
        const uint64_t one = 1;
        WriteAll(finished, &one, sizeof one);
    });
    bool ended = WaitFor(finished, settings.timeout > 0, deadline, true);
    // Stopped once a picture is in place: the rest is not drawn and the report still
    // comes, so that no picture on disk lacks its record (as a worker does).
    if (!ended && StopSignal() != 0 && LandedMark() != landedAtStart) {
        DrawNothingMore();
        ended = WaitFor(finished, true, Clock::now() + std::chrono::seconds(2), false);
    }
    if (ended) {
        reading.join();
        crashHandlers.reset();
        close(finished);
        reader.reset();
        restore();
        done(0, std::move(*report));
        return outcome;
    }

    // Given up: the thread stops where it is, its partial picture removed, and
    // stays so until the process ends; what it holds is left as it is.
    pthread_kill(reading.native_handle(), ParkSignal());
    const auto parkDeadline = Clock::now() + std::chrono::seconds(2);
    while (!g_parked &&
           !WaitFor(finished, true, std::min(parkDeadline, Clock::now() + std::chrono::milliseconds(5)), false) &&
           Clock::now() < parkDeadline) {
    }
    crashHandlers.reset();
    reading.detach();
    reader->Abandon();
    static_cast<void>(reader.release());
    restore();
    outcome.abandoned = true;
    if (StopSignal() == 0) {
        FileReport timedOut;
        timedOut.path = job.input;
        timedOut.Error(Issue::kTimedOut, TimedOut(settings.timeout));
        done(0, Render(timedOut, settings.report));
    }
    return outcome;
}
