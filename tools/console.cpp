/*
 * Redirects descriptors 1 and 2 for the process and writes its own lines to duplicates taken
 * beforehand. With a progress bar, a second thread reads the redirected output and prints it
 * through the same locked path as Error, so lines and bar do not interleave. Finish ends that
 * thread, and the destructor calls it before closing the duplicates the thread writes to.
 */
#include "console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

void WriteAll(int fd, const std::string& text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        // Short writes go on where they stopped and interrupted ones are retried; after any other
        // failure the rest of the text is dropped.
        const ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

int TerminalWidth(int fd) {
    winsize size{};
    return ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 20 ? size.ws_col : 80;
}

}  // namespace

Console::Console(bool quiet, bool progress) : quiet_(quiet), progress_(progress && !quiet) {
    // Whatever the library printed before now is still in stdout's buffer and
    // goes wherever descriptor 1 points when it is flushed: not into the report.
    out_ = fdopen(dup(STDOUT_FILENO), "w");
    errorFd_ = dup(STDERR_FILENO);
    if (quiet_) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    } else if (progress_) {
        int ends[2];
        if (pipe(ends) == 0) {
            dup2(ends[1], STDOUT_FILENO);
            dup2(ends[1], STDERR_FILENO);
            // Descriptors 1 and 2 are now this process's only write ends, so pointing them
            // elsewhere in Finish is what ends the relay's reading.
            close(ends[1]);
            relay_ = std::thread(&Console::Relay, this, ends[0]);
        } else {
            progress_ = false;
            dup2(errorFd_, STDOUT_FILENO);
        }
    } else {
        dup2(errorFd_, STDOUT_FILENO);
    }
    // The library's lines then reach standard error as they are printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
}

Console::~Console() {
    Finish();
    if (out_ != nullptr) fclose(out_);
    close(errorFd_);
}

void Console::Finish() {
    if (relay_.joinable()) {
        // Lines still buffered must enter the pipe before descriptor 1 leaves it, or they would
        // bypass the relay.
        fflush(stdout);
        // Closing the pipe's last write ends lets the relay read to its end.
        dup2(errorFd_, STDOUT_FILENO);
        dup2(errorFd_, STDERR_FILENO);
        // Joined before mutex_ is taken: the relay needs that lock to print its last lines, so
        // holding it here could deadlock.
        relay_.join();
    }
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
        // Only whole lines go out: "ab\ncd" prints "ab" and keeps "cd" for the next read.
        const size_t end = pending.rfind('\n');
        if (end == std::string::npos) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        WriteErrorLocked(pending.substr(0, end + 1));
        pending.erase(0, end + 1);
    }
    if (!pending.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        WriteErrorLocked(pending + "\n");
    }
    close(readFd);
}

void Console::Error(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteErrorLocked("mediameta: " + line + "\n");
}

void Console::Note(const std::string& line) {
    if (!quiet_) Error(line);
}

// Call with mutex_ held. The text must end in a newline, since the bar is redrawn wherever the
// cursor is left.
void Console::WriteErrorLocked(const std::string& text) {
    ClearBarLocked();
    WriteAll(errorFd_, text);
    DrawBarLocked();
}

void Console::ClearBarLocked() {
    if (!bar_.empty()) WriteAll(errorFd_, "\r\033[K");
}

void Console::DrawBarLocked() {
    if (!bar_.empty()) WriteAll(errorFd_, bar_);
}

void Console::Progress(size_t done, size_t total, const std::string& current) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!progress_ || total == 0) return;
    constexpr size_t kBarWidth = 24;
    // 3 of 12 fills 6 of the 24 cells. done must not exceed total, or the count of dashes would
    // wrap around.
    const size_t filled = done * kBarWidth / total;
    std::string bar = "\r[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] " +
                      std::to_string(done) + "/" + std::to_string(total) + " ";
    // The name is cut from the left: its end tells files apart best.
    const size_t room = size_t(TerminalWidth(errorFd_)) - 1;
    std::string name = current;
    if (bar.size() - 1 + name.size() > room) {
        // The leading \r takes no column, hence the - 1; the 3 is for the dots. With room for 79
        // and a bar of 32, the last 44 bytes of the name stay.
        const size_t keep = room > bar.size() + 2 ? room - (bar.size() - 1) - 3 : 0;
        size_t start = name.size() - std::min(keep, name.size());
        while (start < name.size() && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) ++start;
        name = "..." + name.substr(start);
    }
    ClearBarLocked();
    bar_ = bar.substr(1) + name;
    WriteAll(errorFd_, "\r" + bar_);
}
