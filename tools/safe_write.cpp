/*
 * Fills a hidden partial file in the target's own folder and renames it over the target only once
 * the writes and the close have succeeded.
 */
#include "safe_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode, std::string* error) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    // For /out/a.png written by process 42 this is /out/.a.png.42.part; staying in the same folder
    // keeps the rename within one directory.
    const std::string partial =
        (target.parent_path() / ("." + target.filename().string() + "." + std::to_string(getpid()) + ".part"))
            .string();
    const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    const auto* bytes = static_cast<const char*>(data);
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        const ssize_t wrote = write(fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) ok = false;
        else done += static_cast<size_t>(wrote);
    }
    if (!ok) *error = std::strerror(errno);
    // Closing can report a late write error, so it counts as well; an earlier error keeps its
    // message.
    if (close(fd) != 0 && ok) {
        ok = false;
        *error = std::strerror(errno);
    }
    if (ok && std::rename(partial.c_str(), path.c_str()) != 0) {
        ok = false;
        *error = std::strerror(errno);
    }
    if (!ok) unlink(partial.c_str());
    return ok;
}
