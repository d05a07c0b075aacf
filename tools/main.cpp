// mediameta: prints what the library sees of media files and draws their
// thumbnails, through the twelve exported functions only. This process plans
// the run and prints; worker processes (the same program, --worker) read the
// files, so that a file that crashes or hangs FFmpeg fails alone. One FILE is
// read in this process: its caller is the one to isolate it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/resolve.h"
#include "desktop/desktop.h"
#include "output/thumbnail_cache.h"
#include "previews/gallery_page.h"
#include "previews/player_files.h"
#include "read/ffmpeg_series.h"
#include "read/library.h"
#include "report/counted.h"
#include "report/file_report.h"
#include "report/terminal_text.h"
#include "run/console.h"
#include "run/in_process.h"
#include "run/pool.h"
#include "run/stop_signals.h"
#include "run/worker.h"
#include "walk/job_source.h"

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
    size_t noPicture = 0;  // files without video, where that is no failure
    size_t cacheMade = 0;
    size_t cacheCurrent = 0;
    size_t skipped[static_cast<size_t>(Skip::kDevice) + 1] = {};  // by Skip, files passed by
    size_t Skipped() const {
        size_t all = 0;
        for (size_t count : skipped) all += count;
        return all;
    }
};

// Prints reports in input order as they come in from the workers.
class Printer {
public:
    // The report goes to `out`; nowhere when it is null.
    Printer(Console* console, ReportStyle style, FILE* out) : console_(console), style_(style), out_(out) {
        if (style_ == ReportStyle::kJson) Emit("[");
    }

    void Print(const RenderedReport& report) {
        if (report.skipped != Skip::kNone)
            ++totals_.skipped[static_cast<size_t>(report.skipped)];
        else
            ++totals_.files;
        if (style_ == ReportStyle::kJson) {
            Emit(std::string(printedJson_++ == 0 ? "\n" : ",\n") + Indented(report.body));
        } else if (style_ == ReportStyle::kJsonLines) {
            Emit(report.body + "\n");
        } else if (!report.body.empty()) {
            Emit(std::string(printedText_ ? "\n" : "") + report.body);
            printedText_ = true;
        }
        // Asked for with --verbose, so shown even with --quiet.
        for (const std::string& line : report.log) console_->Error(report.path + ": " + line);
        for (const Issue& warning : report.warnings) console_->Note(report.path + ": " + warning.text);
        totals_.noPicture += report.Warned(Issue::kNoVideo);
        for (const Issue& error : report.errors) console_->Error(report.path + ": " + error.text);
        if (report.Failed()) ++totals_.failed;
        totals_.written += report.written;
        totals_.kept += report.kept;
        totals_.cacheMade += report.cacheMade;
        totals_.cacheCurrent += report.cacheCurrent;
        if (report.card.Shown()) cards_.push_back({report.path, report.card});
    }

    // The gallery's cards of the reports printed, in input order.
    const std::vector<GalleryEntry>& Cards() const { return cards_; }

    const Totals& Close() {
        if (style_ == ReportStyle::kJson) Emit(printedJson_ == 0 ? "]\n" : "\n]\n");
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
    const ReportStyle style_;
    FILE* out_;
    bool printedText_ = false;
    size_t printedJson_ = 0;
    bool healthy_ = true;
    Totals totals_;
    std::vector<GalleryEntry> cards_;
};

// After --version's own line: the FFmpeg series the library binds on this
// machine, or why none binds.
int ShowFFmpegSeries() {
    std::string error;
    if (!LoadMediametaLibrary(&error)) {
        std::printf("FFmpeg: unknown (%s)\n", TerminalSafe(error).c_str());
        return 0;
    }
    const Extractor extractor;
    const std::string bound = BoundFFmpegSeries();
    if (bound.empty())
        std::printf("FFmpeg: none could be loaded (%s)\n", WhyNoFFmpegSeriesBinds().c_str());
    else
        std::printf("%s\n", bound.c_str());
    return 0;
}

// Made before the walk, which must know them to pass them by: the output
// folder, the cache's folders, the previews' folders and player. An exit
// status when one cannot be made.
std::optional<int> PrepareOutputs(const RunSettings& settings) {
    std::error_code error;
    if (!settings.outDir.empty() && !fs::create_directories(settings.outDir, error) && error) {
        std::fprintf(stderr, "mediameta: could not create %s: %s\n", TerminalSafe(settings.outDir).c_str(),
                     error.message().c_str());
        return 1;
    }
    std::string problem;
    if (settings.cache && !ThumbnailCache(settings.cacheRoot, "").MakeFolders(settings.cacheRoot, &problem)) {
        std::fprintf(stderr, "mediameta: %s\n", TerminalSafe(problem).c_str());
        return 1;
    }
    if (!settings.previews.empty() && !PreparePreviewFolders(settings.previews, settings.page, &problem)) {
        std::fprintf(stderr, "mediameta: %s\n", TerminalSafe(problem).c_str());
        return 1;
    }
    return std::nullopt;
}

// The run reads one FILE and walks no folder: no worker needed.
bool InProcess(const RunSettings& settings) { return settings.files.size() <= 1 && settings.directories.empty(); }

// Every job read by the workers (or the one in this process), each report printed in input order as it comes in.
PoolOutcome ReadInWorkers(const RunSettings& settings, const std::vector<std::string>& argv, JobSource* source,
                          Console* console, Printer* printer, const LastWordsOf& lastWords) {
    // Reports that came before their turn; the pool keeps these within its reorder window.
    std::map<size_t, RenderedReport> waiting;
    size_t printed = 0, count = 0;
    console->Progress(0, 0, "");
    const NextJob next = [&](Job* job) {
        const bool more = source->Next(job);
        for (const std::string& note : source->TakeNotes()) console->Note(note);
        return more;
    };
    const auto done = [&](size_t index, RenderedReport report) {
        const std::string name = report.path;
        waiting.emplace(index, std::move(report));
        for (auto turn = waiting.begin(); turn != waiting.end() && turn->first == printed;
             turn = waiting.erase(turn), ++printed)
            printer->Print(turn->second);
        console->Progress(++count, source->Count(), name);
        if (!printer->Healthy()) StopRun(SIGPIPE);
    };
    const PoolOutcome outcome = InProcess(settings)
                                    ? ReadInProcess(next, settings, console->diagnostics(), lastWords, done)
                                    : RunInWorkers(next, settings, argv, console->diagnostics(), done);
    // Stopped early: what did finish is still reported, in order.
    for (const auto& [index, report] : waiting) printer->Print(report);
    return outcome;
}

// The line that ends a batch or a stopped run.
std::string Summary(const RunSettings& settings, const Totals& totals, const JobSource& source, int stopped,
                    const std::string& seconds_text) {
    std::string line = settings.cache
                           ? Counted(totals.files, Noun::kFile) + ": " + std::to_string(totals.cacheMade) + " made, " +
                                 std::to_string(totals.cacheCurrent) + " up to date, " + std::to_string(totals.failed) +
                                 " failed, " + seconds_text
                           : Counted(totals.files, Noun::kFile) + ", " + std::to_string(totals.failed) + " failed, " +
                                 Counted(totals.written, Noun::kPicture) + " written, " + seconds_text;
    if (totals.kept > 0) line += " (" + std::to_string(totals.kept) + " existing kept)";
    if (totals.noPicture > 0) line += " (" + std::to_string(totals.noPicture) + " without a picture)";
    const auto skipped = [&](Skip skip) { return totals.skipped[static_cast<size_t>(skip)]; };
    if (skipped(Skip::kOtherFile) > 0)
        line += "; " + Counted(skipped(Skip::kOtherFile), Noun::kOtherFile) + " skipped: --all-files";
    for (const auto& [skip, noun] : {std::pair{Skip::kFifo, Noun::kFifo}, std::pair{Skip::kSocket, Noun::kSocket},
                                     std::pair{Skip::kDevice, Noun::kDevice}})
        if (skipped(skip) > 0) line += "; " + Counted(skipped(skip), noun) + " skipped";
    if (skipped(Skip::kLink) > 0) line += "; " + Counted(skipped(Skip::kLink), Noun::kLink) + " not followed: --follow";
    if (source.FoldersNotRead() > 0) line += "; " + Counted(source.FoldersNotRead(), Noun::kFolder) + " not read";
    if (stopped != 0)
        line += std::string("; stopped by ") +
                (stopped == SIGINT    ? "SIGINT"
                 : stopped == SIGTERM ? "SIGTERM"
                                      : "standard output closing") +
                ", " + std::to_string(source.Known() - totals.files - totals.Skipped()) + " not read" +
                (source.WalkUnfinished() ? " and the walk unfinished" : "");
    return line;
}

// Reads every file of the run and prints the reports and the summary; answers the exit status.
int ReadAndReport(const RunSettings& settings, const std::vector<std::string>& argv, JobSource* source) {
    CatchStopSignals();
    // A picture on standard output (the workers write it there) leaves the report
    // to standard error, and only with --json.
    const bool pictureOut = settings.PictureToStandardOutput();
    FILE* errorReport = pictureOut && settings.report == ReportStyle::kJson ? fdopen(dup(STDERR_FILENO), "w") : nullptr;
    const bool batch = settings.files.size() > 1 || !settings.directories.empty() || !settings.outDir.empty() ||
                       settings.cache || !settings.previews.empty();
    Console console(settings.quiet,
                    (settings.files.size() > 1 || !settings.directories.empty()) && isatty(STDERR_FILENO));
    if (settings.files.empty() && settings.directories.empty())
        console.Note("no FILE given: showing the bundled sample");

    const auto start = std::chrono::steady_clock::now();
    FILE* const reportStream = settings.noReport ? nullptr : pictureOut ? errorReport : console.out();
    Printer printer(&console, settings.report, reportStream);
    // What the rest of this function prints after the one file's report, made
    // ahead for a crash that ends the process while it is read.
    const LastWordsOf lastWords = [&](const RenderedReport& report) {
        LastWords words;
        words.start = start;
        words.outFd = reportStream != nullptr ? fileno(reportStream) : -1;
        Console lines(settings.quiet, &words.err);
        char* data = nullptr;
        size_t size = 0;
        FILE* memory = open_memstream(&data, &size);
        if (memory == nullptr) return words;
        {
            Printer rest(&lines, settings.report, reportStream != nullptr ? memory : nullptr);
            std::fflush(memory);
            const size_t printed = size;  // by now, the run's own printer too
            rest.Print(report);
            const Totals totals = rest.Close();
            std::fflush(memory);
            words.out.assign(data + printed, size - printed);
            if (batch && !settings.quiet) {
                lines.Note(Summary(settings, totals, *source, 0, ""));
                words.err.pop_back();  // the seconds go on the line
                words.seconds = true;
            }
        }
        std::fclose(memory);
        std::free(data);
        return words;
    };
    const PoolOutcome outcome = ReadInWorkers(settings, argv, source, &console, &printer, lastWords);
    const Totals totals = printer.Close();
    if (errorReport != nullptr) std::fclose(errorReport);
    console.Finish();
    if (source->Count() == 0 && outcome.fatal.empty() && StopSignal() == 0) console.Note("no files found");
    const bool reported = printer.Healthy() && !std::ferror(console.out());
    if (!reported) console.Error("could not write the report to standard output");
    if (!outcome.fatal.empty()) console.Error(outcome.fatal);
    const int stopped = StopSignal();
    // From the records of this run, a stopped one too: the page shows what was read.
    bool pageWritten = true;
    if (!settings.gallery.empty() && outcome.fatal.empty()) {
        std::string problem;
        pageWritten = WriteGalleryPage(settings.gallery, printer.Cards(), &problem);
        if (!pageWritten) console.Error(problem);
    }
    if (batch || stopped != 0) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char seconds_text[32];
        std::snprintf(seconds_text, sizeof seconds_text, "%.1f s", seconds);
        const std::string line = Summary(settings, totals, *source, stopped, seconds_text);
        stopped != 0 ? console.Error(line) : console.Note(line);
    }
    const int status =
        stopped != 0 ? 128 + stopped
        : totals.failed > 0 || source->FoldersNotRead() > 0 || !reported || !outcome.fatal.empty() || !pageWritten ? 1
                                                                                                                   : 0;
    if (outcome.abandoned) {
        // A thread still holds the file it gave up: nothing may be torn down under it.
        std::fflush(nullptr);
        _exit(status);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // With a standard descriptor closed, the next file opened would take its
    // number and receive what is meant for it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) return 1;
    TypedOptions typed;
    if (const auto status = ParseCommandLine(argc, argv, &typed))
        return typed.versionAsked ? ShowFFmpegSeries() : *status;
    RunSettings settings;
    if (const auto status = ResolveSettings(typed, &settings)) return *status;
    if (settings.worker) return RunWorker(settings);
    if (!settings.desktop.empty()) return RunDesktop(settings.desktop);

    if (settings.PictureToStandardOutput() && isatty(STDOUT_FILENO))
        return UsageError("a picture on standard output needs it redirected to a file or a pipe");
    JobSource source(settings);
    std::string problem;
    if (!source.Start(&problem)) return UsageError(problem);
    if (const auto status = PrepareOutputs(settings)) return *status;
    return ReadAndReport(settings, std::vector<std::string>(argv, argv + argc), &source);
}
