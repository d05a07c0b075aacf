#include "run/worker.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "output/safe_write.h"
#include "platform/allocation_failures.h"
#include "read/examine.h"
#include "read/ffmpeg_series.h"
#include "read/library.h"
#include "read/previews.h"
#include "report/render.h"
#include "run/channel.h"
#include "run/file_log.h"

#if defined(__SANITIZE_ADDRESS__)
#define MEDIAMETA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEDIAMETA_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef MEDIAMETA_ADDRESS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// The job being read, and the landed mark when it began; the stop the parent asked for.
std::atomic<bool> g_inJob{false};
std::atomic<uint64_t> g_landedAtJob{0};
volatile sig_atomic_t g_stopAsked = 0;

// The parent stops a busy worker with SIGTERM: no half-written picture stays.
// Once a picture of the job is in place, the job ends early instead and its
// report goes out, so that no picture on disk lacks its record.
void OnTerminate(int) {
    const int saved = errno;
    if (g_inJob.load() && LandedMark() != g_landedAtJob.load()) {
        g_stopAsked = 1;
        DrawNothingMore();
        errno = saved;
        return;
    }
    RemovePartialFile();
    _exit(128 + SIGTERM);
}

void LimitMemory(uint64_t mebibytes) {
#ifndef MEDIAMETA_ADDRESS_SANITIZER  // its shadow memory alone is larger than any sane limit
    if (mebibytes == 0) return;
    // Data, not address space: FFmpeg's threads and malloc's arenas reserve far more than they use.
    const rlim_t bytes = static_cast<rlim_t>(mebibytes) * 1024 * 1024;
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_DATA, &limit);
#else
    (void)mebibytes;
#endif
}

// What was printed before the first file is the worker's own trouble (a loader's
// complaint, say): shown as it is, where the worker's standard error went.
void ShowOwnLines(LogCapture* capture) {
    for (const std::string& line : VerboseLines(capture->Take()))
        if (capture->passthrough() >= 0) dprintf(capture->passthrough(), "%s\n", line.c_str());
}

FileReport Failure(const std::string& path, Issue::Kind kind, const std::string& error) {
    FileReport report;
    report.path = path;
    report.Error(kind, error);
    return report;
}

}  // namespace

std::string OverMemoryLimit(uint64_t mebibytes) {
    return "over the memory limit (" + std::to_string(mebibytes) + " MiB): try --memory-limit";
}

FileReader::FileReader(const RunSettings& settings) : settings_(settings) {
    // The library's lines and FFmpeg's log, told apart by file: a failure's reason,
    // and what --verbose shows.
    if (!capture_.Start()) dup2(STDERR_FILENO, STDOUT_FILENO);
#ifdef MEDIAMETA_ADDRESS_SANITIZER
    // A sanitizer's report must reach the person running the tests, whole.
    if (capture_.passthrough() >= 0)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(capture_.passthrough())));
#endif
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (settings.nice > 0 && nice(settings.nice) == -1) perror("mediameta: nice");
    // Drawing one file's previews on several threads stands in for as many workers.
    LimitMemory(settings.memoryLimit * PreviewThreads(settings));
    // One file after another needs the same large buffers: keep them for the next
    // instead of giving them back and faulting them in again.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

bool FileReader::Start(std::string* fatal) {
    if (!LoadMediametaLibrary(fatal)) return ShowOwnLines(&capture_), false;
    extractor_.emplace();
    ShowOwnLines(&capture_);
    if (extractor_->Ready()) return true;
    *fatal = "no FFmpeg could be loaded (" + WhyNoFFmpegSeriesBinds() + ")";
    return false;
}

RenderedReport FileReader::Read(const Job& job, int pictureFd) {
    FileReport report;
    ForgetAllocationFailures();
    try {
        report = Examine(*extractor_, job, settings_, pictureFd);
    } catch (const std::bad_alloc&) {
        // A huge --size, or the memory limit: this file fails, the run goes on.
        report = Failure(job.input, Issue::kOutOfMemory, "out of memory for the picture");
    } catch (const std::exception& exception) {
        report = Failure(job.input, Issue::kOther, exception.what());
    }
    const FileLog log = capture_.Take();
    ExplainFailures(log, &report);
    // The limit stopped it, not the file (and no fail/ entry was written).
    if (report.Failed() && settings_.memoryLimit != 0 && AllocationFailed())
        report.errors = {{Issue::kOverMemoryLimit, OverMemoryLimit(settings_.memoryLimit)}};
    RenderedReport rendered = Render(report, settings_.report);
    if (settings_.verbose) rendered.log = VerboseLines(log);
    return rendered;
}

int RunWorker(const RunSettings& settings) {
    const int answers = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, kPictureFd + 1);
    FileReader reader(settings);
    // Ends with the parent however it ends; Ctrl-C is the parent's to handle.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGINT, SIG_IGN);
    // A picture's reader closing standard output fails the write (EPIPE), not the worker.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction terminate {};
    terminate.sa_handler = OnTerminate;
    terminate.sa_flags = SA_RESTART;  // a stop put off must not fail the reads it interrupted
    sigaction(SIGTERM, &terminate, nullptr);

    std::string error;
    if (!reader.Start(&error)) return SendMessage(answers, FatalMessage(error)), 1;
    MessageReader jobs(STDIN_FILENO);
    Message message;
    Job job;
    while (jobs.Receive(&message) && ReadJob(message, &job)) {
        g_landedAtJob.store(LandedMark());
        g_inJob.store(true);
        const bool sent = SendMessage(answers, ReportMessage(reader.Read(job, kPictureFd)));
        g_inJob.store(false);
        if (!sent || g_stopAsked) break;
    }
    return g_stopAsked ? 128 + SIGTERM : 0;
}
