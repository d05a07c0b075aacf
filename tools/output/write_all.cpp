#include "output/write_all.h"

#include <unistd.h>

#include <cerrno>

bool WriteAll(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, at, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0) {
            errno = EIO;  // write(2) answers 0 only for a zero-length write; never loop on it
            return false;
        }
        at += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}
