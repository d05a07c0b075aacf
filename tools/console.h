#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

// The command's own standard output and error, kept apart from the library's
// diagnostics: the library prints to descriptor 1, so descriptor 1 is pointed
// at standard error (or /dev/null when quiet) and the real standard output is
// kept on a duplicate. While a progress bar is up, descriptors 1 and 2 feed a
// pipe whose lines are printed above the bar.
class Console {
public:
    Console(bool quiet, bool progress);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The report stream (the real standard output).
    FILE* out() const { return out_; }
    // "mediameta: " + line on standard error; shown even when quiet.
    void Error(const std::string& line);
    // The same, unless quiet.
    void Note(const std::string& line);
    void Progress(size_t done, size_t total, const std::string& current);
    // Stops the relay and clears the bar; nothing more is drawn after this.
    void Finish();

private:
    void WriteErrorLocked(const std::string& text);
    void ClearBarLocked();
    void DrawBarLocked();
    void Relay(int readFd);

    FILE* out_ = nullptr;
    int errorFd_ = -1;
    bool quiet_;
    bool progress_;
    std::mutex mutex_;
    std::string bar_;  // what is drawn now; empty when nothing is
    std::thread relay_;
};
