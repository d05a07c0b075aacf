#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

// What the command prints on standard error: its own lines, the workers'
// diagnostics (the library's and FFmpeg's lines, read from a pipe and shown
// line by line above the progress bar), all with control characters escaped.
// The report goes to standard output untouched.
class Console {
public:
    Console(bool quiet, bool progress);
    // One whose lines are kept in `into` instead, to be written later (no bar, no relay).
    Console(bool quiet, std::string* into) : quiet_(quiet), progress_(false), into_(into) {}
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The report stream.
    FILE* out() const { return stdout; }
    // Where the workers' standard error goes: the relay, or /dev/null when quiet.
    int diagnostics() const { return diagnosticsFd_; }
    // "mediameta: " + line on standard error; shown even when quiet.
    void Error(const std::string& line);
    // The same, unless quiet.
    void Note(const std::string& line);
    void Progress(size_t done, size_t total, const std::string& current);
    // Relays what the workers still wrote (they must be gone) and clears the bar.
    void Finish();

private:
    void WriteErrorLocked(const std::string& text);
    void ClearBarLocked();
    void Relay(int readFd);

    int diagnosticsFd_ = -1;
    bool quiet_;
    bool progress_;
    std::mutex mutex_;
    std::string bar_;  // what is drawn now; empty when nothing is
    std::string* into_ = nullptr;
    // Standard error as it was made: a file read in this process catches descriptor 2 meanwhile.
    int errorFd_ = -1;
    std::thread relay_;
};
