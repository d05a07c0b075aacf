// mediameta: prints what the library sees of media files and draws their
// thumbnails, through the twelve exported functions only. This process plans
// the run and prints; worker processes (the same program, --worker) read the
// files, so that a file that crashes or hangs FFmpeg fails alone.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console.h"
#include "file_report.h"
#include "options.h"
#include "plan.h"
#include "pool.h"
#include "previews/make_previews.h"
#include "previews/preview_page.h"
#include "safe_write.h"
#include "terminal_text.h"
#include "worker.h"

namespace fs = std::filesystem;

namespace {

std::string Indented(const std::string& text) {
    std::string indented = "  ";
    for (char c : text) {
        indented += c;
        if (c == '\n') indented += "  ";
    }
    return indented;
}

struct Totals {
    size_t files = 0;
    size_t failed = 0;
    size_t written = 0;
    size_t kept = 0;
    size_t cacheMade = 0;
    size_t cacheCurrent = 0;
};

// Prints reports in input order as they come in from the workers.
class Printer {
public:
    // The report goes to `out`; nowhere when it is null.
    Printer(Console* console, const Options& options, FILE* out) : console_(console), options_(options), out_(out) {
        if (options_.json) Emit("[");
    }

    void Print(const RenderedReport& report) {
        ++totals_.files;
        if (options_.json) {
            Emit(std::string(totals_.files == 1 ? "\n" : ",\n") + Indented(report.body));
        } else if (options_.jsonLines) {
            Emit(report.body + "\n");
        } else if (!report.body.empty()) {
            Emit(std::string(printedText_ ? "\n" : "") + report.body);
            printedText_ = true;
        }
        for (const std::string& warning : report.warnings) console_->Note(report.path + ": " + warning);
        for (const std::string& error : report.errors) console_->Error(report.path + ": " + error);
        if (report.Failed()) ++totals_.failed;
        totals_.written += report.written;
        totals_.kept += report.kept;
        totals_.cacheMade += report.cacheMade;
        totals_.cacheCurrent += report.cacheCurrent;
    }

    const Totals& Close() {
        if (options_.json) Emit(totals_.files == 0 ? "]\n" : "\n]\n");
        return totals_;
    }

    // False once standard output could not take the report.
    bool Healthy() const { return healthy_; }

private:
    void Emit(const std::string& text) {
        if (out_ == nullptr) return;
        std::fputs(text.c_str(), out_);
        if (std::fflush(out_) != 0) healthy_ = false;
    }

    Console* console_;
    const Options& options_;
    FILE* out_;
    bool printedText_ = false;
    bool healthy_ = true;
    Totals totals_;
};

}  // namespace

int main(int argc, char** argv) {
    // With a standard descriptor closed, the next file opened would take its
    // number and receive what is meant for it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) return 1;
    Options options;
    if (const auto status = ParseCommandLine(argc, argv, &options)) return *status;
    if (options.worker) return RunWorker(options);

    std::vector<Job> jobs;
    std::string problem;
    if (!PlanJobs(options, &jobs, &problem)) return UsageError(problem);
    if ((options.thumbnail == "-" || options.sheet == "-") && isatty(STDOUT_FILENO))
        return UsageError("a picture on standard output needs it redirected to a file or a pipe");
    std::error_code error;
    if (!options.outDir.empty() && !fs::create_directories(options.outDir, error) && error) {
        std::fprintf(stderr, "mediameta: could not create %s: %s\n", options.outDir.c_str(), error.message().c_str());
        return 1;
    }

    if (!options.previews.empty()) {
        // The pages share one copy of the player, beside the page of --page.
        const fs::path player =
            (options.page.empty() ? fs::path(options.previews) : fs::path(options.page).parent_path()) / kPlayerFolder;
        ConfineWritesBelow(options.previews);
        // Below the previews folder, the confined writes make what is missing; the page's folder is the user's.
        for (const fs::path& folder : {fs::path(options.previews), options.page.empty() ? fs::path() : player}) {
            if (folder.empty() || fs::create_directories(folder, error) || !error) continue;
            std::fprintf(stderr, "mediameta: could not create %s: %s\n", TerminalSafe(folder.string()).c_str(),
                         error.message().c_str());
            return 1;
        }
        std::string failure;
        if (!InstallPlayer(player.string(), &failure)) {
            std::fprintf(stderr, "mediameta: %s\n", TerminalSafe(failure).c_str());
            return 1;
        }
    }

    CatchStopSignals();
    // A picture on standard output (the workers write it there) leaves the report
    // to standard error, and only with --json.
    const bool pictureOut = options.thumbnail == "-" || options.sheet == "-";
    FILE* errorReport = pictureOut && options.json ? fdopen(dup(STDERR_FILENO), "w") : nullptr;
    const bool batch = jobs.size() > 1 || !options.directories.empty() || !options.outDir.empty() || options.cache ||
                       !options.previews.empty();
    Console console(options.quiet, jobs.size() > 1 && isatty(STDERR_FILENO));
    if (options.files.empty() && options.directories.empty()) console.Note("no FILE given: showing the bundled sample");
    if (jobs.empty()) console.Note("no files found");

    const auto start = std::chrono::steady_clock::now();
    Printer printer(&console, options, pictureOut ? errorReport : console.out());
    std::vector<RenderedReport> reports(jobs.size());
    std::vector<bool> finished(jobs.size(), false);
    size_t printed = 0, count = 0;
    console.Progress(0, jobs.size(), "");
    const PoolOutcome outcome = RunInWorkers(
        jobs, options, std::vector<std::string>(argv, argv + argc), console.diagnostics(),
        [&](size_t index, RenderedReport report) {
            reports[index] = std::move(report);
            finished[index] = true;
            for (; printed < jobs.size() && finished[printed]; ++printed) printer.Print(reports[printed]);
            console.Progress(++count, jobs.size(), jobs[index].input);
            if (!printer.Healthy()) StopRun(SIGPIPE);
        });
    // Stopped early: what did finish is still reported, in order.
    for (; printed < jobs.size(); ++printed)
        if (finished[printed]) printer.Print(reports[printed]);
    const Totals totals = printer.Close();
    if (errorReport != nullptr) std::fclose(errorReport);
    console.Finish();
    const bool reported = printer.Healthy() && !std::ferror(console.out());
    if (!reported) console.Error("could not write the report to standard output");
    if (!outcome.fatal.empty()) console.Error(outcome.fatal);
    const int stopped = StopSignal();
    if (batch || stopped != 0) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char summary[160];
        if (options.cache)
            std::snprintf(summary, sizeof summary, "%zu files: %zu made, %zu up to date, %zu failed, %.1f s",
                          totals.files, totals.cacheMade, totals.cacheCurrent, totals.failed, seconds);
        else
            std::snprintf(summary, sizeof summary, "%zu files, %zu failed, %zu pictures written, %.1f s",
                          totals.files, totals.failed, totals.written, seconds);
        std::string line = summary;
        if (totals.kept > 0) line += " (" + std::to_string(totals.kept) + " existing kept)";
        if (stopped != 0)
            line += std::string("; stopped by ") +
                    (stopped == SIGINT ? "SIGINT" : stopped == SIGTERM ? "SIGTERM" : "standard output closing") + ", " +
                    std::to_string(jobs.size() - totals.files) + " not read";
        stopped != 0 ? console.Error(line) : console.Note(line);
    }
    if (stopped != 0) return 128 + stopped;
    return totals.failed > 0 || !reported || !outcome.fatal.empty() ? 1 : 0;
}
