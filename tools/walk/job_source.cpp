/*
 * Turns the command line into jobs, one per call of Next. Start must run first: it sorts the
 * arguments into files and roots, refuses runs that cannot work and settles the output names. Next
 * then uses up the files before it asks NextWalked for entries, which goes depth first over a
 * stack of open folders that Enter pushes and that are popped once read through. Files and folders
 * are recognised by device and inode rather than by path, so another spelling or a link does not
 * hide that two are the same. Trouble met while walking is kept as notes for the caller to take,
 * and the walk goes on.
 */
#include "walk/job_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/path_join.h"
#include "platform/plugins.h"
#include "walk/media_types.h"

namespace fs = std::filesystem;

namespace {

bool IsHidden(const std::string& name) { return name.size() > 1 && name[0] == '.' && name != ".."; }

std::string BundledSample() {
    for (const char* candidate : {MEDIAMETA_SOURCE_SAMPLE, MEDIAMETA_INSTALLED_SAMPLE}) {
        // With an error code, a path that is missing or cannot be examined counts as no file
        // instead of throwing. An empty result means neither place has the sample.
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return "";
}

bool IsDirectory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The last name of `path` as typed, or of the folder it names ("." -> the current folder's).
std::string LastName(const std::string& path) {
    std::error_code error;
    std::string name = fs::path(path).lexically_normal().filename().string();
    // "clips/" normalizes to a path with an empty last name, and "." or ".." names nothing useful,
    // so these are resolved on disk first: "clips/" gives "clips".
    if (name.empty() || name == "." || name == "..") name = fs::weakly_canonical(path, error).filename().string();
    // The file system's root has no last name even when resolved, and an empty one would make a
    // useless prefix.
    return name.empty() ? "root" : name;
}

// The first of NAME, NAME-2, NAME-3 ... (before `extension`) not in `taken`, now taken.
std::string FreeName(const std::string& name, const std::string& extension, std::set<std::string>* taken) {
    // With "a.png" and "a-2.png" taken, "a" becomes "a-3". The set holds names with their
    // extension, but the result comes back without it, for the caller to append.
    std::string candidate = name;
    for (int n = 2; taken->count(candidate + extension) != 0; ++n) candidate = name + "-" + std::to_string(n);
    taken->insert(candidate + extension);
    return candidate;
}

// NAME.png beside a file NAME: in the output folder, that is a picture this command wrote.
bool IsPictureOfSibling(int folderFd, const std::string& name) {
    const std::string extension = ".png";
    if (name.size() <= extension.size() ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    struct stat status;
    // For "a.mp4.png" this looks for "a.mp4" in the same folder. A link of that name counts even
    // if it leads nowhere; a folder does not.
    return fstatat(folderFd, name.substr(0, name.size() - extension.size()).c_str(), &status, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           !S_ISDIR(status.st_mode);
}

// The folder the run writes its files below: --out-dir's, or --previews'.
const std::string& OutputFolder(const RunSettings& settings) {
    // Empty when neither option is given, which callers test before using it.
    return settings.outDir.empty() ? settings.previews : settings.outDir;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    // Fails, and so answers false, when either path does not exist: a picture still to be written
    // clashes with no input.
    return fs::equivalent(a, b, error);
}

}  // namespace

// One folder being walked: its entries in name order, and how far the walk got.
struct JobSource::Folder {
    int fd = -1;
    std::string path;      // as the report names it
    std::string relative;  // below its root
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> names;
    size_t next = 0;

    // Closing here ties the descriptor to the walk's stack: popping a folder releases it, on every
    // way out of Enter too.
    ~Folder() {
        if (fd >= 0) close(fd);
    }
};

// Only a reference is kept, so the settings must outlive this object.
JobSource::JobSource(const RunSettings& settings) : settings_(settings) {}
// Defined here because the stack owns Folder objects, whose type is incomplete in the header.
JobSource::~JobSource() = default;

bool JobSource::Start(std::string* problem) {
    std::vector<std::string> files, roots = settings_.directories;
    // With --recursive, a folder named as a FILE is walked too (-r a b c).
    for (const std::string& file : settings_.files)
        (!roots.empty() && IsDirectory(file) ? roots : files).push_back(file);
    if (settings_.files.empty() && settings_.directories.empty()) {
        const std::string sample = BundledSample();
        if (sample.empty()) {
            *problem = std::string("no FILE given, and the bundled sample is in neither ") + MEDIAMETA_SOURCE_SAMPLE +
                       " nor " + MEDIAMETA_INSTALLED_SAMPLE;
            return false;
        }
        files.push_back(sample);
    }
    for (const std::string& root : roots)
        if (!IsDirectory(root)) {
            *problem = "--recursive " + root + ": not a directory";
            return false;
        }

    for (const std::string* picture : {&settings_.thumbnail, &settings_.sheet, &settings_.animatedPath})
        for (const std::string& file : files)
            if (!picture->empty() && SameFile(*picture, file)) {
                *problem = "writing " + *picture + " would overwrite the input " + file;
                return false;
            }
    // Every output name is settled here from the command line alone.
    std::set<std::string> taken;
    std::set<std::pair<dev_t, ino_t>> inputs;  // a picture must not replace a FILE being read
    struct stat status;
    if (!settings_.outDir.empty())
        for (const std::string& file : files)
            if (stat(file.c_str(), &status) == 0) inputs.insert({status.st_dev, status.st_ino});
    // True when the picture for `name` would land on one of the FILEs: with --out-dir pics,
    // "a.mp4" is refused if pics/a.mp4.png is itself an input.
    auto isInput = [&](const std::string& name) {
        return !inputs.empty() && stat((fs::path(settings_.outDir) / (name + ".png")).c_str(), &status) == 0 &&
               inputs.count({status.st_dev, status.st_ino}) != 0;
    };
    for (const std::string& file : files) {
        const fs::path path(file);
        std::string name = path.filename().string();
        // Given x/a.mp4, y/a.mp4 and z/y/a.mp4, the names become "a.mp4", "y-a.mp4" and
        // "y-a.mp4-2". A FILE typed without a folder takes the current folder's name as its
        // parent.
        if (taken.count(name + ".png") != 0 || isInput(name))
            name = LastName(path.parent_path().empty() ? "." : path.parent_path().string()) + "-" + name;
        // This reserves the name even if it proves to be an input, so each further try in the loop
        // below gets a fresh one and the loop ends once the inputs run out.
        name = FreeName(name, ".png", &taken);
        while (isInput(name)) name = FreeName(name, ".png", &taken);
        files_.emplace_back(file, name);
    }
    // All FILEs together count as one source: one DIR alone needs no prefix, but one DIR and a
    // FILE make two, and the DIR gets its own folder.
    const bool prefixed = roots.size() + (files.empty() ? 0 : 1) > 1;
    std::error_code error;
    const std::string& outputs = OutputFolder(settings_);
    const fs::path outDir = outputs.empty() ? fs::path() : fs::weakly_canonical(outputs, error);
    for (const std::string& root : roots) {
        const fs::path walked = fs::weakly_canonical(root, error);
        const fs::path below = walked.lexically_relative(outDir);
        // With output folder /m/out, the root /m/out/x gives "x" and /m/out itself gives ".", both
        // inside; /m gives "..", outside.
        const bool inOutDir = !outDir.empty() && !below.empty() && *below.begin() != "..";
        // Prefixes share the set with the picture names, so a DIR called "a.mp4.png" cannot take
        // the path of a FILE's picture; it becomes "a.mp4.png-2".
        roots_.push_back({root, prefixed ? FreeName(LastName(root), "", &taken) : "", inOutDir});
    }

    return true;
}

Job JobSource::MakeJob(const std::string& input, const std::string& outputName, bool walked) const {
    Job job;
    job.input = input;
    job.walked = walked;
    if (!settings_.outDir.empty()) {
        // The extension is added to the whole name, not swapped in, so a.mp4 and a.mov in one
        // folder keep separate pictures.
        job.thumbnail = JoinPath(settings_.outDir, outputName) + ".png";
        job.keepExisting = !settings_.force;
    } else {
        job.thumbnail = settings_.thumbnail;
    }
    job.sheet = settings_.sheet;
    if (settings_.animated)
        job.animated =
            settings_.outDir.empty() ? settings_.animatedPath : JoinPath(settings_.outDir, outputName) + ".webp";
    if (!settings_.previews.empty()) {
        job.previews = JoinPath(settings_.previews, outputName);
        job.page = settings_.page.empty() ? job.previews + ".html" : settings_.page;
    }
    return job;
}

bool JobSource::Next(Job* job) {
    if (nextFile_ < files_.size()) {
        const auto& [file, name] = files_[nextFile_++];
        *job = MakeJob(file, name, false);
        ++count_;
        return true;
    }
    std::string path, relative, mimeType;
    Skip skipped = Skip::kNone;
    if (NextWalked(&path, &relative, &skipped, &mimeType)) {
        // The output name repeats the path below the root, so equal file names in different
        // folders do not meet: "trip/day1/a.mp4" for prefix "trip".
        if (skipped == Skip::kNone) {
            *job = MakeJob(path, rootPrefix_.empty() ? relative : rootPrefix_ + "/" + relative, !settings_.follow);
        } else {
            *job = Job();
            // The job was reset just before, so nothing of the caller's previous job, such as its
            // output paths, stays in a skipped one.
            job->input = path;
            job->skipped = skipped;
            job->mimeType = std::move(mimeType);
        }
        ++count_;
        return true;
    }
    exhausted_ = true;
    return false;
}

bool JobSource::IsMedia(const std::string& name, std::string* mimeType) {
    if (settings_.allFiles) return true;
    if (!mediaTypesLoaded_) {
        // Set before loading, so that a table that fails to load is tried once and noted once, not
        // for each file.
        mediaTypesLoaded_ = true;
        std::string error;
        mediaTypes_ = PluginTable<MediaTypes>(kMediaTypesPlugin, "MediametaMediaTypes", &error);
        if (mediaTypes_ == nullptr) notes_.push_back(error + ": every file is tried");
    }
    if (mediaTypes_ == nullptr) return true;
    *mimeType = mediaTypes_->typeOfName(name);
    return mediaTypes_->taken(*mimeType);
}

void JobSource::Note(const std::string& note) {
    // Also counts a folder as not read, which is why the missing type table is added to the notes
    // directly instead.
    notes_.push_back(note);
    ++foldersNotRead_;
}

std::vector<std::string> JobSource::TakeNotes() { return std::exchange(notes_, {}); }

// Opens and lists the folder `name` below `parentFd` (AT_FDCWD: a root), never
// through a link unless --follow; false, with a note, when it cannot be read.
bool JobSource::Enter(int parentFd, const std::string& name, const std::string& path, const std::string& relative) {
    const bool root = parentFd == AT_FDCWD;
    // A root may be a link, since the user named it; below it, O_NOFOLLOW also catches a folder
    // swapped for a link after NextWalked examined it.
    const int noFollow = root || settings_.follow ? 0 : O_NOFOLLOW;
    auto folder = std::make_unique<Folder>();
    folder->fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow);
    struct stat status;
    if (folder->fd < 0 || fstat(folder->fd, &status) != 0) {
        if (errno == ENOENT)
            Note(path + ": vanished during the walk");
        else if (errno != ELOOP && errno != ENOTDIR)  // swapped for a link or a file since: not ours to read
            Note(path + ": could not be read: " + std::strerror(errno));
        return false;
    }
    // With --follow, a link back up the tree would walk for ever.
    for (const auto& above : stack_)
        if (above->device == status.st_dev && above->inode == status.st_ino) return false;
    folder->device = status.st_dev;
    folder->inode = status.st_ino;
    // closedir closes the descriptor it was given, while the folder's own must stay open for the
    // lookups and openat calls made relative to it later.
    const int listFd = dup(folder->fd);
    DIR* listing = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (listing == nullptr) {
        if (listFd >= 0) close(listFd);
        Note(path + ": could not be read: " + std::strerror(errno));
        return false;
    }
    std::vector<std::pair<std::string, std::string>> sorted;  // key, name
    // readdir returns null both at the end and on an error; only errno tells them apart.
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
        const std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        // A folder's files sort as if by their whole path: "a/b" after "a-c".
        sorted.emplace_back(entry->d_type == DT_DIR ? entryName + "/" : entryName, entryName);
    }
    // Saved before closedir can change it. A listing cut short is dropped whole rather than walked
    // in part.
    const int listError = errno;
    closedir(listing);
    if (listError != 0) {
        Note(path + ": could not be read: " + std::strerror(listError));
        return false;
    }
    // Comparing keys puts "a-c" before folder "a", whose key is "a/", because '-' sorts before
    // '/'.
    std::sort(sorted.begin(), sorted.end());
    for (auto& [key, entryName] : sorted) folder->names.push_back(std::move(entryName));
    folder->path = path;
    folder->relative = relative;
    stack_.push_back(std::move(folder));
    return true;
}

// The output folder and the cache exist by the time the walk starts.
void JobSource::LearnSkipped() {
    struct stat status;
    const std::string& outputs = OutputFolder(settings_);
    if (!outputs.empty() && stat(outputs.c_str(), &status) == 0) skippedFolders_.insert({status.st_dev, status.st_ino});
    if (settings_.cache && stat(settings_.cacheRoot.c_str(), &status) == 0)
        skippedFolders_.insert({status.st_dev, status.st_ino});
    for (const std::string* picture : {&settings_.thumbnail, &settings_.sheet, &settings_.animatedPath})
        if (!picture->empty() && stat(picture->c_str(), &status) == 0)
            skippedFiles_.insert({status.st_dev, status.st_ino});
}

bool JobSource::NextWalked(std::string* path, std::string* relative, Skip* skipped, std::string* mimeType) {
    for (;;) {
        if (stack_.empty()) {
            if (nextRoot_ >= roots_.size()) return false;
            if (nextRoot_ == 0) LearnSkipped();
            const Root& root = roots_[nextRoot_++];
            rootPrefix_ = root.outputPrefix;
            rootInOutDir_ = root.inOutDir;
            // The result can be ignored: if the root could not be entered the stack is still
            // empty, and the next turn takes the next root.
            Enter(AT_FDCWD, root.path, root.path, "");
            continue;
        }
        // The reference stays good when Enter grows the stack, because the stack holds pointers
        // and the folder itself does not move.
        Folder& top = *stack_.back();
        if (top.next >= top.names.size()) {
            stack_.pop_back();
            continue;
        }
        const std::string& name = top.names[top.next++];
        if (IsHidden(name)) continue;  // the run's own temporaries (.NAME.XXXXXX.part) among them
        struct stat status;
        // The entry itself is examined first, not its target, so that a link can be told from what
        // it leads to.
        if (fstatat(top.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
        const std::string below = JoinPath(top.path, name);
        *path = below;
        *skipped = Skip::kNone;
        mimeType->clear();
        if (S_ISLNK(status.st_mode) && !settings_.follow) {
            *skipped = Skip::kLink;
            return true;
        }
        // Overwrites `status` with the target's, so the checks below judge a followed link by what
        // it leads to.
        if (S_ISLNK(status.st_mode) && fstatat(top.fd, name.c_str(), &status, 0) != 0) continue;  // leads nowhere
        const std::string inRoot = top.relative.empty() ? name : top.relative + "/" + name;
        if (S_ISDIR(status.st_mode)) {
            // Entering pushes the subfolder, so the next turn reads from it; this folder's
            // position has already advanced, and the walk resumes after it later.
            if (skippedFolders_.count({status.st_dev, status.st_ino}) == 0) Enter(top.fd, name, below, inRoot);
            continue;
        }
        if (!S_ISREG(status.st_mode)) {
            *skipped = S_ISFIFO(status.st_mode)   ? Skip::kFifo
                       : S_ISSOCK(status.st_mode) ? Skip::kSocket
                                                  : Skip::kDevice;
            return true;
        }
        // The run's own pictures are passed over silently, unlike other unread files, which come
        // out as skipped jobs.
        if (skippedFiles_.count({status.st_dev, status.st_ino}) != 0) continue;
        if (rootInOutDir_ && IsPictureOfSibling(top.fd, name)) continue;
        if (!IsMedia(name, mimeType)) *skipped = Skip::kOtherFile;
        *relative = inRoot;
        return true;
    }
}
