#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report/file_report.h"

// What the library and FFmpeg printed in a worker while it read one file.
struct FileLog {
    std::vector<std::string> lines;  // the first few, colours removed
    size_t more = 0;                 // lines after those, counted only
    std::string lastError;           // the last FFmpeg line of error level, its "[name @ 0x...]" left out
};

inline constexpr size_t kLogLinesShown = 5;

// Reads the worker's output line by line: the library's plain lines and FFmpeg's
// log as av_log prints it with colour forced on, where colour is the only mark of
// a line's level (errors in bold red "\033[1;31m", fatal ones underlined red
// "\033[4;31m"). Lines are cut at 1000 bytes.
class LogReader {
public:
    void Feed(const char* bytes, size_t count);
    // Ends a line left open; answers what was read since the last call.
    FileLog Take();

private:
    void EndLine();

    FileLog log_;
    std::string line_;
    std::string escape_;  // an escape sequence being read; empty when none
    bool inEscape_ = false;
    bool red_ = false;      // the colour in force is an error's
    bool lineRed_ = false;  // the line's last text was written in it
};

// Points the worker's standard output and error (the library's lines, FFmpeg's
// log) into a pipe that a thread reads into a LogReader, and sets the
// environment so that FFmpeg colours its lines by level. What the process
// wrote there before is kept as it was in passthrough().
class LogCapture {
public:
    LogCapture() = default;
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Call before the library is loaded. False when no pipe could be made: the
    // output then goes where it went.
    bool Start();
    // What was written since the last call, once the thread has read all of it.
    FileLog Take();
    // The standard error the worker was started with.
    int passthrough() const { return passthrough_; }
    // Lets go of that standard error while the capture may still run (a reader
    // given up): whoever reads it sees its end.
    void ReleasePassthrough();

private:
    void Read(int fd);

    int passthrough_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable caughtUp_;
    uint64_t marksSent_ = 0, marksRead_ = 0;
    bool ended_ = false;
    LogReader reader_;
};

// FFmpeg's reason added to the failures it explains: "could not open: moov atom
// not found", and "not a media file" when FFmpeg named none; "no picture at ..."
// gets the reason when FFmpeg gave one.
void ExplainFailures(const FileLog& log, FileReport* report);

// The lines --verbose shows of a file: the first few, then "… N more FFmpeg messages".
std::vector<std::string> VerboseLines(const FileLog& log);
