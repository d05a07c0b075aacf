/*
 * Keeps error lines, relayed diagnostics and a progress bar from garbling each other on standard
 * error. Text written to the diagnostics descriptor goes through a pipe to a thread, which prints
 * whole lines by the same path as Error. One mutex guards the bar and the output, and methods
 * ending in Locked expect it to be held. Finish must run before the output ends, and the
 * destructor calls it.
 */
#include "run/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "output/write_all.h"
#include "report/terminal_text.h"

namespace {

// Standard error that takes no more is nowhere to say so.
void WriteText(int fd, const std::string& text) { WriteAll(fd, text.data(), text.size()); }

int TerminalWidth(int fd) {
    winsize size{};
    // Output that is not a terminal, or one of 20 columns or fewer, counts as 80 wide.
    return ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 20 ? size.ws_col : 80;
}

// Each line shown escaped, its newline kept.
std::string SafeLines(const std::string& text) {
    std::string shown;
    for (size_t start = 0; start < text.size();) {
        // Text is split first because TerminalSafe would escape the newlines too. A last line
        // without a newline gets one.
        const size_t end = std::min(text.find('\n', start), text.size());
        shown += TerminalSafe(text.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    return shown;
}

}  // namespace

Console::Console(bool quiet, bool progress)
    : quiet_(quiet), progress_(progress && !quiet), errorFd_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {
    // Standard output is buffered in 64 KiB blocks; setvbuf has to come before the first output to
    // it.
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    int ends[2];
    // The relay thread exists only when the pipe does. Quiet runs drop diagnostics, and without a
    // pipe they go straight to standard error.
    if (quiet_ || pipe2(ends, O_CLOEXEC) != 0) {
        diagnosticsFd_ = open(quiet_ ? "/dev/null" : "/dev/stderr", O_WRONLY | O_CLOEXEC);
        return;
    }
    diagnosticsFd_ = ends[1];
    relay_ = std::thread(&Console::Relay, this, ends[0]);
}

Console::~Console() {
    Finish();
    if (errorFd_ >= 0) close(errorFd_);
}

void Console::Finish() {
    // Our own write end must be closed before the join, or the relay would wait for more input
    // forever. The -1 lets the destructor call this again. The lock is taken only after the join,
    // as the relay needs it for its last lines.
    if (diagnosticsFd_ >= 0) close(diagnosticsFd_);
    diagnosticsFd_ = -1;
    // The pipe ends when its last writer is gone: then the relay has read it all.
    if (relay_.joinable()) relay_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    ClearBarLocked();
    bar_.clear();
    progress_ = false;
}

void Console::Relay(int readFd) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(readFd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(chunk, static_cast<size_t>(got));
        // Prints up to the last newline and keeps the rest: "ab\ncd" shows "ab" and holds "cd"
        // until its line or the pipe ends.
        const size_t end = pending.rfind('\n');
        if (end == std::string::npos) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        WriteErrorLocked(SafeLines(pending.substr(0, end)));
        pending.erase(0, end + 1);
    }
    if (!pending.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        WriteErrorLocked(SafeLines(pending));
    }
    close(readFd);
}

void Console::Error(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteErrorLocked("mediameta: " + TerminalSafe(line) + "\n");
}

void Console::Note(const std::string& line) {
    // Quiet silences notes but not errors.
    if (!quiet_) Error(line);
}

void Console::WriteErrorLocked(const std::string& text) {
    // While a collecting string is set, text goes there and the bar stays as it is. Otherwise the
    // bar is wiped, the text written and the bar drawn again below it.
    if (into_ != nullptr) return void(*into_ += text);
    ClearBarLocked();
    WriteText(errorFd_, text);
    if (!bar_.empty()) WriteText(errorFd_, bar_);
}

void Console::ClearBarLocked() {
    // Goes back to the first column and erases to the end of the line. The bar's text is kept for
    // redrawing.
    if (!bar_.empty()) WriteText(errorFd_, "\r\033[K");
}

void Console::Progress(size_t done, size_t total, const std::string& current) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!progress_ || total == 0) return;
    constexpr size_t kBarWidth = 24;
    // 10 of 40 gives 10 * 24 / 40 = 6 marks and 18 dashes. Done must not exceed total, or the
    // count of dashes would wrap.
    const size_t filled = done * kBarWidth / total;
    std::string bar = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] " +
                      std::to_string(done) + "/" + std::to_string(total) + " ";
    // The name is cut from the left: its end tells files apart best.
    const size_t room = size_t(TerminalWidth(errorFd_)) - 1;
    std::string name = TerminalSafe(current);
    if (bar.size() + name.size() > room) {
        // With 79 bytes of room and a 33-byte bar, 43 bytes of the name stay after the dots. The
        // start then moves past UTF-8 continuation bytes, so that no character is cut in half.
        const size_t keep = room > bar.size() + 3 ? room - bar.size() - 3 : 0;
        size_t start = name.size() - std::min(keep, name.size());
        while (start < name.size() && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) ++start;
        name = "..." + name.substr(start);
    }
    ClearBarLocked();
    bar_ = bar + name;
    WriteText(errorFd_, "\r" + bar_);
}
