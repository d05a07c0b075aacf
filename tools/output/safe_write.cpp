/*
 * Writes a file by filling a temporary one and renaming it over the target. The target's folder is
 * opened first, one component at a time when it lies below the root, and the later steps work
 * relative to that descriptor, so a folder renamed or swapped meanwhile does not redirect them.
 * While a write runs, globals name its temporary file for a signal handler, and a counter records
 * the writes that landed. Those globals describe a single write, so two must not overlap. Helper
 * output can instead fill an empty file its caller prepared.
 */
#include "output/safe_write.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "output/write_all.h"

namespace fs = std::filesystem;

namespace {

// The write in progress, for a signal handler to remove.
int g_partialFolder = -1;
// A plain array, so that a signal handler can read it without touching a string object or the
// heap.
char g_partialName[NAME_MAX + 1];
// Set after the folder and name above are filled in and cleared before the folder is closed; while
// it is false, those two mean nothing.
std::atomic<bool> g_partial{false};
std::atomic<uint64_t> g_landed{0};  // writes that put their file in place

// Owns one descriptor and closes it when destroyed; a negative value means it holds none. It
// cannot be copied, since two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Closes the old descriptor before taking the new one, so it must not be handed the one it
    // already holds.
    void Reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string Reason(int error) { return std::strerror(error); }

// Enters each folder of `relative` below `start`, creating what is missing.
bool EnterBelow(Descriptor* folder, const fs::path& relative, mode_t folderMode, std::string* error) {
    fs::path walked;
    for (const fs::path& part : relative) {
        walked /= part;
        // "." is what the relative path becomes when the file goes directly into the root; an
        // empty part comes from a trailing slash.
        if (part == "." || part.empty()) continue;
        if (part == "..") {
            *error = walked.string() + ": leads out of the output folder";
            return false;
        }
        int next = openat(folder->get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST is accepted because another process may create the folder after the first
            // open missed it. The second open still refuses a link put there.
            if (mkdirat(folder->get(), part.c_str(), folderMode) != 0 && errno != EEXIST) {
                *error = "could not create " + walked.string() + ": " + Reason(errno);
                return false;
            }
            next = openat(folder->get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            struct stat link {};
            // With O_DIRECTORY and O_NOFOLLOW together, a link may be reported as ENOTDIR instead
            // of ELOOP, so the entry itself is looked at to tell a link from an ordinary file.
            const bool isLink =
                errno == ELOOP ||
                (errno == ENOTDIR && fstatat(folder->get(), part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(link.st_mode));
            *error = walked.string() + (isLink ? ": is a symbolic link, not followed" : ": " + Reason(errno));
            return false;
        }
        // The parent is closed only now, after the child has been opened through it.
        folder->Reset(next);
    }
    return true;
}

// The folder that `path` goes into, opened; below `root` without following links.
bool OpenFolderOf(const WriteRoot& root, const fs::path& path, Descriptor* folder, std::string* error) {
    const fs::path parent = path.parent_path();
    if (!root.path.empty()) {
        // Purely textual: with root /a/b, a file /a/b/c/d.png gives "c", while /a/x.png gives ".."
        // and is opened as named. The result is empty when one path is absolute and the other
        // relative.
        const fs::path relative = parent.lexically_normal().lexically_relative(fs::path(root.path).lexically_normal());
        if (!relative.empty() && *relative.begin() != "..") {
            folder->Reset(open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (folder->get() < 0) {
                *error = root.path + ": " + Reason(errno);
                return false;
            }
            return EnterBelow(folder, relative, root.folderMode, error);
        }
    }
    folder->Reset(open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder->get() < 0) {
        *error = Reason(errno);
        return false;
    }
    return true;
}

}  // namespace

mode_t ModeOfFileFrom(const std::string& video) {
    // A video of mode 0640 gives 0640, 0400 gives 0600 and 0755 gives 0644.
    struct stat status {};
    return stat(video.c_str(), &status) == 0 ? 0644 & (status.st_mode | 0200) : 0600;
}

void RemovePartialFile() {
    if (g_partial.load()) unlinkat(g_partialFolder, g_partialName, 0);
}

uint64_t LandedMark() {
    // Renamed but not yet counted: the partial name is gone while the write is still in progress.
    struct stat partial {};
    const bool renamed =
        g_partial.load() && fstatat(g_partialFolder, g_partialName, &partial, AT_SYMLINK_NOFOLLOW) != 0;
    // Counting by twos leaves the low bit for a rename not yet counted: after three writes the
    // mark is 6, it turns 7 once the fourth is renamed, and is 8 when that write has returned.
    return g_landed.load() * 2 + (renamed ? 1 : 0);
}

bool WriteFileAtomically(const WriteRoot& root, const std::string& path, const void* data, size_t size, mode_t mode,
                         std::string* error) {
    static std::mt19937_64 random{std::random_device{}() ^ static_cast<uint64_t>(getpid())};
    return WriteFileAtomically(root, path, data, size, mode, error, [] { return random(); });
}

bool WriteFileAtomically(const WriteRoot& root, const std::string& path, const void* data, size_t size, mode_t mode,
                         std::string* error, const std::function<uint64_t()>& random) {
    const fs::path target(path);
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") {
        *error = "not a file name";
        return false;
    }
    Descriptor folder;
    if (!OpenFolderOf(root, target, &folder, error)) return false;

    // ".NAME.XXXXXX.part", the name cut so that the whole stays within NAME_MAX.
    const std::string stem = name.substr(0, NAME_MAX - 16);
    std::string partial;
    Descriptor file;
    // Only a name already taken leads to another attempt; other errors end the write at once.
    for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
        // The suffix is 12 characters, so the whole name is at most 1 + 239 + 12 = 252 bytes where
        // NAME_MAX is 255.
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%06llx.part", static_cast<unsigned long long>(random() & 0xffffff));
        partial = "." + stem + suffix;
        file.Reset(openat(folder.get(), partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.get() < 0 && errno != EEXIST) {
            *error = Reason(errno);
            return false;
        }
    }
    if (file.get() < 0) {
        *error = "no free temporary name";
        return false;
    }
    g_partialFolder = folder.get();
    std::memcpy(g_partialName, partial.c_str(), partial.size() + 1);
    g_partial.store(true);

    bool done = WriteAll(file.get(), data, size);
    int failure = errno;
    // Release gives up ownership first, so the destructor does not close the number again. A close
    // can report a delayed write error and so counts as failure, but does not replace an earlier
    // one.
    if (close(file.Release()) != 0 && done) {
        done = false;
        failure = errno;
    }
    if (done && renameat(folder.get(), partial.c_str(), folder.get(), name.c_str()) != 0) {
        done = false;
        failure = errno;
    }
    if (!done) {
        *error = Reason(failure);
        unlinkat(folder.get(), partial.c_str(), 0);
    } else {
        g_landed.fetch_add(1);
    }
    // Must follow the rename or unlink, so that an interrupted write can still be cleaned up, and
    // precede the return, which closes the folder the handler would use.
    g_partial.store(false);
    return done;
}

bool WriteHelperOutput(const WriteRoot& root, const std::string& path, const std::vector<uint8_t>& png, mode_t mode,
                       std::string* error) {
    // Filling in place requires a regular, empty file owned by the effective user. lstat keeps a
    // link from qualifying, and a missing file takes the atomic path too.
    struct stat prepared;
    if (lstat(path.c_str(), &prepared) != 0 || !S_ISREG(prepared.st_mode) || prepared.st_size != 0 ||
        prepared.st_uid != geteuid())
        return WriteFileAtomically(root, path, png.data(), png.size(), mode, error);
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    // The file may have been swapped for another between the look and the open.
    if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != prepared.st_dev || opened.st_ino != prepared.st_ino ||
        !S_ISREG(opened.st_mode)) {
        *error = fd < 0 ? std::strerror(errno) : "the file changed while it was opened";
        if (fd >= 0) close(fd);
        return false;
    }
    // Truncated again because the file may have grown since it was seen empty.
    const bool ok = ftruncate(fd, 0) == 0 && WriteAll(fd, png.data(), png.size());
    if (!ok) {
        *error = std::strerror(errno);
        if (ftruncate(fd, 0) != 0) {
        }  // a partial picture must not be taken for one
    }
    return close(fd) == 0 && ok;
}
