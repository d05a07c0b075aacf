/*
 * Opens first and checks the type on the descriptor, so the file that passes the check is the file
 * that is read.
 */
#include "output/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> ReadRegularFile(const std::string& path) {
    // O_NONBLOCK: a FIFO planted there must not hang the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string text;
    char chunk[65536];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(got));
    close(fd);
    // A read error discards what was gathered; an empty file still answers an empty string, not
    // nullopt.
    if (got < 0) return std::nullopt;
    return text;
}

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}
