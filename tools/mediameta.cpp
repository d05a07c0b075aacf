// mediameta: prints what the library sees of media files and draws their
// thumbnails, through the twelve exported functions only.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "examine.h"
#include "options.h"
#include "report.h"

namespace fs = std::filesystem;

namespace {

struct Input {
    std::string path;
    fs::path outputName;  // below --out-dir, before ".png"
};

bool IsHidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.size() > 1 && name[0] == '.' && name != "..";
}

// Every regular file under `root` but hidden ones and the output folder, in
// name order so that runs and their reports repeat.
bool Walk(const std::string& root, const fs::path& skip, std::vector<Input>* inputs, std::string* problem) {
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        *problem = "--recursive " + root + ": not a directory";
        return false;
    }
    std::vector<Input> found;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        // A dangling link or a file gone since is no reason to stop the walk.
        std::error_code ignored;
        const bool directory = entry.is_directory(ignored);
        if (IsHidden(entry.path()) ||
            (directory && !skip.empty() && fs::weakly_canonical(entry.path(), ignored) == skip)) {
            if (directory) walk.disable_recursion_pending();
            continue;
        }
        if (!directory && entry.is_regular_file(ignored))
            found.push_back({entry.path().string(), entry.path().lexically_relative(root)});
    }
    if (error) {
        *problem = "--recursive " + root + ": " + error.message();
        return false;
    }
    std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    inputs->insert(inputs->end(), found.begin(), found.end());
    return true;
}

std::string BundledSample() {
    for (const char* candidate : {MEDIAMETA_SOURCE_SAMPLE, MEDIAMETA_INSTALLED_SAMPLE}) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return "";
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

// Turns the inputs into jobs, refusing plans that would overwrite an input or
// write two pictures to one path.
bool PlanJobs(const Options& options, std::vector<Job>* jobs, std::string* problem) {
    std::vector<Input> inputs;
    for (const std::string& file : options.files) inputs.push_back({file, fs::path(file).filename()});
    if (options.files.empty() && options.directories.empty()) {
        const std::string sample = BundledSample();
        if (sample.empty()) {
            *problem = std::string("no FILE given, and the bundled sample is in neither ") + MEDIAMETA_SOURCE_SAMPLE +
                       " nor " + MEDIAMETA_INSTALLED_SAMPLE;
            return false;
        }
        inputs.push_back({sample, fs::path(sample).filename()});
    }
    std::error_code error;
    const fs::path outDir = options.outDir.empty() ? fs::path() : fs::weakly_canonical(options.outDir, error);
    for (const std::string& directory : options.directories)
        if (!Walk(directory, outDir, &inputs, problem)) return false;

    std::map<std::string, std::string> writers;  // output path -> the input it is drawn from
    auto claim = [&](const std::string& output, const std::string& input) {
        const std::string key = fs::path(output).lexically_normal().string();
        auto [slot, fresh] = writers.emplace(key, input);
        if (!fresh) {
            *problem = slot->second + " and " + input + " would both write " + output;
            return false;
        }
        if (SameFile(output, input)) {
            *problem = "writing " + output + " would overwrite the input " + input;
            return false;
        }
        return true;
    };
    for (const Input& input : inputs) {
        Job job;
        job.input = input.path;
        if (!options.outDir.empty()) {
            job.thumbnail = (fs::path(options.outDir) / input.outputName).string() + ".png";
            job.keepExisting = !options.force;
        } else {
            job.thumbnail = options.thumbnail;
        }
        job.sheet = options.sheet;
        if ((!job.thumbnail.empty() && !claim(job.thumbnail, job.input)) ||
            (!job.sheet.empty() && !claim(job.sheet, job.input)))
            return false;
        jobs->push_back(job);
    }
    return true;
}

// Creates the folders below --out-dir that the thumbnails go into.
bool MakeFolders(const std::vector<Job>& jobs, std::string* problem) {
    for (const Job& job : jobs) {
        const fs::path folder = fs::path(job.thumbnail).parent_path();
        std::error_code error;
        if (!folder.empty() && !fs::create_directories(folder, error) && error) {
            *problem = "could not create " + folder.string() + ": " + error.message();
            return false;
        }
    }
    return true;
}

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
    Printer(Console* console, bool json, FILE* out) : console_(console), json_(json), out_(out) {
        if (json_) Emit("[");
    }

    void Print(const FileReport& report) {
        ++totals_.files;
        if (json_) {
            Emit(std::string(totals_.files == 1 ? "\n" : ",\n") + Indented(DumpJson(ToJson(report), 2)));
        } else if (report.opened || report.cache.outcome != CacheReport::kNotAsked) {
            Emit(std::string(printedText_ ? "\n" : "") + FormatText(report));
            printedText_ = true;
        }
        for (const std::string& warning : report.warnings) console_->Note(report.path + ": " + warning);
        for (const std::string& error : report.errors) console_->Error(report.path + ": " + error);
        if (report.Failed()) ++totals_.failed;
        totals_.cacheMade += report.cache.outcome == CacheReport::kMade;
        totals_.cacheCurrent += report.cache.outcome == CacheReport::kUpToDate;
        for (const Picture* picture : {&report.thumbnail, &report.sheet}) {
            totals_.written += picture->written;
            totals_.kept += picture->kept;
        }
    }

    const Totals& Close() {
        if (json_) Emit(totals_.files == 0 ? "]\n" : "\n]\n");
        return totals_;
    }

private:
    void Emit(const std::string& text) {
        if (out_ == nullptr) return;
        std::fputs(text.c_str(), out_);
        std::fflush(out_);
    }

    Console* console_;
    bool json_;
    FILE* out_;
    bool printedText_ = false;
    Totals totals_;
};

// Runs the jobs on up to options.jobs threads, one extractor each.
Totals Run(const std::vector<Job>& jobs, const Options& options, Console* console, FILE* reportOut) {
    std::vector<FileReport> reports(jobs.size());
    std::vector<bool> done(jobs.size(), false);
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    size_t completed = 0;
    std::string latest;

    auto work = [&] {
        Extractor extractor;
        for (size_t i; (i = next++) < jobs.size();) {
            FileReport report;
            try {
                report = Examine(extractor, jobs[i], options);
            } catch (const std::bad_alloc&) {
                // A huge --size on a small machine: this file fails, the run goes on.
                report = FileReport();
                report.path = jobs[i].input;
                report.errors.push_back("out of memory for the picture");
            }
            std::lock_guard<std::mutex> lock(mutex);
            reports[i] = std::move(report);
            done[i] = true;
            ++completed;
            latest = jobs[i].input;
            changed.notify_one();
        }
    };
    std::vector<std::thread> workers;
    const size_t threads = std::min<size_t>(options.jobs, jobs.size());
    for (size_t t = 0; t < threads; ++t) workers.emplace_back(work);

    Printer printer(console, options.json, reportOut);
    console->Progress(0, jobs.size(), "");
    size_t printed = 0;
    size_t seen = 0;
    while (printed < jobs.size()) {
        std::vector<FileReport> ready;
        std::string current;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return completed != seen; });
            seen = completed;
            current = latest;
            for (; printed < jobs.size() && done[printed]; ++printed) ready.push_back(std::move(reports[printed]));
        }
        for (const FileReport& report : ready) printer.Print(report);
        console->Progress(seen, jobs.size(), current);
    }
    for (std::thread& worker : workers) worker.join();
    return printer.Close();
}

}  // namespace

int main(int argc, char** argv) {
    // With a standard descriptor closed, the next file opened would take its
    // number and receive what is meant for it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) return 1;
    Options options;
    if (const auto status = ParseCommandLine(argc, argv, &options)) return *status;
    std::vector<Job> jobs;
    std::string problem;
    if (!PlanJobs(options, &jobs, &problem)) return UsageError(problem);
    if ((options.thumbnail == "-" || options.sheet == "-") && isatty(STDOUT_FILENO))
        return UsageError("a picture on standard output needs it redirected to a file or a pipe");
    if (!Extractor().Ready()) {
        std::fprintf(stderr, "mediameta: FFmpeg 5.1 could not be loaded (libavformat.so.59 and its companions)\n");
        return 1;
    }
    if (!options.outDir.empty() && !MakeFolders(jobs, &problem)) {
        std::fprintf(stderr, "mediameta: %s\n", problem.c_str());
        return 1;
    }

    // A picture on standard output leaves the report to standard error, and only with --json.
    const bool pictureOut = options.thumbnail == "-" || options.sheet == "-";
    FILE* errorReport = pictureOut && options.json ? fdopen(dup(STDERR_FILENO), "w") : nullptr;
    const bool batch = jobs.size() > 1 || !options.directories.empty() || !options.outDir.empty() || options.cache;
    Console console(options.quiet, jobs.size() > 1 && isatty(STDERR_FILENO));
    if (options.files.empty() && options.directories.empty()) console.Note("no FILE given: showing the bundled sample");
    if (jobs.empty()) console.Note("no files found");

    options.pictureFd = fileno(console.out());
    const auto start = std::chrono::steady_clock::now();
    const Totals totals = Run(jobs, options, &console, pictureOut ? errorReport : console.out());
    if (errorReport != nullptr) std::fclose(errorReport);
    console.Finish();
    const bool reported = std::fflush(console.out()) == 0 && !std::ferror(console.out());
    if (!reported) console.Error("could not write the report to standard output");
    if (batch) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char summary[160];
        if (options.cache)
            std::snprintf(summary, sizeof summary, "%zu files: %zu made, %zu up to date, %zu failed, %.1f s",
                          totals.files, totals.cacheMade, totals.cacheCurrent, totals.failed, seconds);
        else
            std::snprintf(summary, sizeof summary, "%zu files, %zu failed, %zu pictures written, %.1f s", totals.files,
                          totals.failed, totals.written, seconds);
        std::string line = summary;
        if (totals.kept > 0) line += " (" + std::to_string(totals.kept) + " existing kept)";
        console.Note(line);
    }
    return totals.failed > 0 || !reported ? 1 : 0;
}
