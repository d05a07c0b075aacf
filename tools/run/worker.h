#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "job/job.h"
#include "job/settings.h"
#include "read/library.h"
#include "report/file_report.h"
#include "run/file_log.h"

// The hidden worker mode: reads jobs from standard input, answers on what was
// standard output (standard output then goes where standard error does, for
// the library's lines), until the input ends. Answers the exit status.
// A picture asked on standard output ("-") goes to kPictureFd (run/channel.h).
int RunWorker(const RunSettings& settings);

// What a file stopped by the worker's memory limit fails with.
std::string OverMemoryLimit(uint64_t mebibytes);

// Files read in this process, one after another, as a worker reads them and as
// the command reads its one FILE: the process's priority and memory limit set
// from `settings`, standard output and error caught (run/file_log.h) until this
// ends, the library loaded by Start.
class FileReader {
public:
    explicit FileReader(const RunSettings& settings);
    // False with the line that ends the run (no library, no FFmpeg).
    bool Start(std::string* fatal);
    // One file's report, rendered; a picture named "-" goes to `pictureFd`.
    RenderedReport Read(const Job& job, int pictureFd);
    // For a reader given up while it reads: the standard error it kept is let go.
    void Abandon() { capture_.ReleasePassthrough(); }

private:
    const RunSettings& settings_;
    LogCapture capture_;
    std::optional<Extractor> extractor_;
};
