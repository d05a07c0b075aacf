#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "job/job.h"
#include "job/settings.h"

struct MediaTypes;

// The jobs of a run in reading order, made as they are asked for: the FILEs
// first, then each --recursive folder walked as the run goes, so that a tree of
// any size costs the memory of its deepest folders, not of its files.
//
// The walk reads the media files below a root (by the MIME type of the name,
// walk/media_types.h; every regular file with --all-files) but hidden ones,
// follows no link unless --follow, and skips the output folder, the cache and
// the pictures the run writes. Other files, links not followed, FIFOs, sockets
// and devices come out as skipped jobs (Job::skipped), which no worker reads.
// A folder that vanishes or cannot be read is a note.
//
// Output names under --out-dir: with one source (one DIR, or FILEs only) each
// file's thumbnail is NAME.png below its folders. With several, each DIR's go
// below a folder named after it (DIR-2, DIR-3 for a name already taken), and a
// FILE whose name was taken by an earlier one is PARENT-NAME.png, then
// PARENT-NAME-2.png ... (PARENT: its folder's name). Names depend on the
// command line alone, so a resumed run finds its pictures again.
class JobSource {
public:
    explicit JobSource(const RunSettings& settings);
    ~JobSource();
    JobSource(const JobSource&) = delete;
    JobSource& operator=(const JobSource&) = delete;

    // False with `*problem` when the command line names no run (a root that is
    // no folder, no FILE and no bundled sample).
    bool Start(std::string* problem);
    // The next job; false at the end.
    bool Next(Job* job);
    // Jobs handed out so far, skipped ones among them.
    size_t Count() const { return count_; }
    // Files known so far: those handed out and the FILEs still to come.
    size_t Known() const { return count_ + (files_.size() - nextFile_); }
    // Some --recursive folder is not walked to its end.
    bool WalkUnfinished() const { return !exhausted_ && !roots_.empty(); }
    // Notes of the walk (folders that vanished or could not be read) since the last call.
    std::vector<std::string> TakeNotes();
    size_t FoldersNotRead() const { return foldersNotRead_; }

private:
    struct Folder;
    struct Root {
        std::string path;
        std::string outputPrefix;  // below --out-dir; empty: none
        bool inOutDir = false;     // the root is the output folder or below it
    };
    void LearnSkipped();
    bool NextWalked(std::string* path, std::string* relative, Skip* skipped, std::string* mimeType);
    // Whether a walk reads the file `name` by its type (`*mimeType`).
    bool IsMedia(const std::string& name, std::string* mimeType);
    bool Enter(int parentFd, const std::string& name, const std::string& path, const std::string& relative);
    Job MakeJob(const std::string& input, const std::string& outputName, bool walked) const;
    void Note(const std::string& note);

    const RunSettings& settings_;
    std::vector<std::pair<std::string, std::string>> files_;  // FILE, its output name
    std::vector<Root> roots_;
    size_t nextFile_ = 0, nextRoot_ = 0;
    std::vector<std::unique_ptr<Folder>> stack_;  // the folders being walked, the root first
    std::string rootPrefix_;
    bool rootInOutDir_ = false;
    std::set<std::pair<dev_t, ino_t>> skippedFolders_, skippedFiles_;
    std::vector<std::string> notes_;
    size_t count_ = 0, foldersNotRead_ = 0;
    bool exhausted_ = false;
    const MediaTypes* mediaTypes_ = nullptr;
    bool mediaTypesLoaded_ = false;
};
