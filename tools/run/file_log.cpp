/*
 * Catches what the process prints while a file is read and boils it down to a short log for that
 * file's report. Start puts a pipe behind descriptors 1 and 2, and the Read thread feeds its bytes
 * to the LogReader under the mutex. Take sends a mark byte down the same pipe and waits until Read
 * has counted it, so output written earlier is parsed before the log is handed over. Without a
 * successful Start, Take answers an empty log.
 */
#include "run/file_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "output/write_all.h"

namespace {

constexpr size_t kLongestLine = 1000;

// Written after each file to know when the thread has read up to there. FFmpeg
// turns control characters in its messages into '?', and the library's lines are
// fixed texts: neither can print it.
constexpr char kMark = '\x01';

// "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0c8e0e800] moov atom not found" -> "moov atom not found".
std::string WithoutContext(std::string line) {
    // Strips several prefixes in a row, but stops at a bracket without " @ " inside, which belongs
    // to the message.
    while (!line.empty() && line[0] == '[') {
        const size_t end = line.find("] ");
        if (end == std::string::npos || line.find(" @ ") > end) break;
        line.erase(0, end + 2);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

void LogReader::Feed(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (inEscape_) {
            escape_ += c;
            // The sequence lives in members, so one split between two reads still parses. "[1;31m"
            // gathers until 'm' and yields "1;31"; any other colour, such as "[0m", turns red_
            // off.
            if (escape_ == "[" || (escape_.size() > 1 && escape_.size() < 16 && ((c >= '0' && c <= '9') || c == ';')))
                continue;
            if (escape_.size() > 1 && c == 'm') {
                const std::string parameters = escape_.substr(1, escape_.size() - 2);
                red_ = parameters == "1;31" || parameters == "4;31";
            }
            inEscape_ = false;
            escape_.clear();
        } else if (c == '\033') {
            inEscape_ = true;
        } else if (c == '\n') {
            EndLine();
        } else if (c != '\r') {
            // Bytes past the limit are dropped, yet the line's colour is still followed.
            if (line_.size() < kLongestLine) line_ += c;
            lineRed_ = red_;
        }
    }
}

void LogReader::EndLine() {
    if (line_.find_first_not_of(' ') != std::string::npos) {
        if (log_.lines.size() < kLogLinesShown)
            log_.lines.push_back(line_);
        else
            ++log_.more;
        // Outside the limit above, so an error among the lines only counted still becomes
        // lastError.
        if (lineRed_) log_.lastError = WithoutContext(line_);
    }
    line_.clear();
    lineRed_ = false;
}

FileLog LogReader::Take() {
    if (!line_.empty()) EndLine();
    FileLog taken = std::move(log_);
    // A move would leave the old count in `more`, so the log is started afresh.
    log_ = FileLog();
    return taken;
}

LogCapture::~LogCapture() {
    if (thread_.joinable()) {
        std::fflush(stdout);
        // The pipe ends when no descriptor writes to it any more.
        dup2(passthrough_, STDOUT_FILENO);
        dup2(passthrough_, STDERR_FILENO);
        thread_.join();
    }
    if (passthrough_ >= 0) close(passthrough_);
}

void LogCapture::ReleasePassthrough() {
    if (passthrough_ >= 0) close(passthrough_);
    passthrough_ = -1;
}

bool LogCapture::Start() {
    // av_log colours its lines only on a terminal unless forced; in 256 colours
    // the codes differ.
    setenv("AV_LOG_FORCE_COLOR", "1", 1);
    for (const char* name : {"NO_COLOR", "AV_LOG_FORCE_NOCOLOR", "AV_LOG_FORCE_256COLOR", "TERM"}) unsetenv(name);
    passthrough_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    int ends[2];
    // Descriptors 1 and 2 are still untouched here, so output goes on as before.
    if (passthrough_ < 0 || pipe2(ends, O_CLOEXEC) != 0) return false;
    std::fflush(stdout);
    dup2(ends[1], STDOUT_FILENO);
    dup2(ends[1], STDERR_FILENO);
    // Leaves 1 and 2 as this process's only write ends, which lets the destructor end the pipe by
    // replacing them.
    close(ends[1]);
    thread_ = std::thread(&LogCapture::Read, this, ends[0]);
    return true;
}

FileLog LogCapture::Take() {
    if (!thread_.joinable()) return {};
    std::fflush(stdout);
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t mark = ++marksSent_;
    // The write may block on a full pipe, and Read needs the mutex to drain it: holding it here
    // could deadlock.
    lock.unlock();
    if (!WriteAll(STDERR_FILENO, &kMark, 1)) return {};
    lock.lock();
    caughtUp_.wait(lock, [&] { return marksRead_ >= mark || ended_; });
    return reader_.Take();
}

void LogCapture::Read(int fd) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        size_t start = 0;
        bool marked = false;
        for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
            // For "a\n", mark, "b": "a\n" is fed, the mark counted, start becomes 3 and "b" is fed
            // after the loop.
            if (chunk[i] != kMark) continue;
            reader_.Feed(chunk + start, i - start);
            ++marksRead_;
            marked = true;
            start = i + 1;
        }
        reader_.Feed(chunk + start, static_cast<size_t>(got) - start);
        if (marked) caughtUp_.notify_all();
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    // Frees a Take whose mark will not be read any more.
    ended_ = true;
    caughtUp_.notify_all();
}

void ExplainFailures(const FileLog& log, FileReport* report) {
    for (Issue& error : report->errors) {
        if (error.kind == Issue::kNotOpened)
            error.text += ": " + (log.lastError.empty() ? std::string("not a media file") : log.lastError);
        else if (error.kind == Issue::kNoPicture && !log.lastError.empty())
            error.text += ": " + log.lastError;
    }
}

std::vector<std::string> VerboseLines(const FileLog& log) {
    std::vector<std::string> lines = log.lines;
    // With seven lines printed, five are listed and this one says 2 more.
    if (log.more > 0) lines.push_back("\u2026 " + std::to_string(log.more) + " more FFmpeg messages");
    return lines;
}
