/*
 * Turns the FILEs and folders of a run into one Job per input, each with the paths of the pictures
 * it should yield; nothing is written here. PlanJobs first gathers the inputs, FILEs in the order
 * given and then what Walk finds in each folder, and gives each an output name. A second pass
 * builds the jobs and claims their output paths, so that a clash ends the plan before any of it is
 * carried out. After a failure *jobs may already hold the jobs that came before the clash.
 */
#include "cli/plan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

struct Input {
    std::string path;
    fs::path outputName;  // below --out-dir, before ".png"
};

// The length test keeps "." from counting as hidden, and ".." is excluded by name.
bool IsHidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.size() > 1 && name[0] == '.' && name != "..";
}

// Every regular file under `root` but hidden ones and the output folder, in
// name order so that runs and their reports repeat.
bool Walk(const std::string& root, const fs::path& skip, std::vector<Input>* found, std::string* problem) {
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        *problem = "--recursive " + root + ": not a directory";
        return false;
    }
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    // A failed constructor or increment sets `error`, which ends the loop and is reported after
    // it. Trouble with a single entry goes to `ignored` instead.
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        // A dangling link or a file gone since is no reason to stop the walk.
        std::error_code ignored;
        const bool directory = entry.is_directory(ignored);
        if (IsHidden(entry.path()) ||
            (directory && !skip.empty() && fs::weakly_canonical(entry.path(), ignored) == skip)) {
            // The `continue` drops only the entry itself; without this call the walk would still
            // go down into the folder.
            if (directory) walk.disable_recursion_pending();
            continue;
        }
        if (!directory && entry.is_regular_file(ignored))
            found->push_back({entry.path().string(), entry.path().lexically_relative(root)});
    }
    if (error) {
        *problem = "--recursive " + root + ": " + error.message();
        return false;
    }
    std::sort(found->begin(), found->end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    return true;
}

// The name a root's files go below when another root already took their names.
fs::path RootName(const std::string& root) {
    // The canonical path gives "." or "clips/" a real folder name. "/" has no last part, and a
    // failed lookup gives an empty path, so both become "root".
    std::error_code error;
    const fs::path name = fs::weakly_canonical(root, error).filename();
    return name.empty() ? fs::path("root") : name;
}

std::string BundledSample() {
    for (const char* candidate : {MEDIAMETA_SOURCE_SAMPLE, MEDIAMETA_INSTALLED_SAMPLE}) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return "";
}

// False also when either path cannot be looked up, so an output that does not exist yet never
// counts as the input.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

}  // namespace

bool PlanJobs(const RunSettings& settings, std::vector<Job>* jobs, std::string* problem) {
    std::vector<Input> inputs;
    for (const std::string& file : settings.files) inputs.push_back({file, fs::path(file).filename()});
    if (settings.files.empty() && settings.directories.empty()) {
        const std::string sample = BundledSample();
        if (sample.empty()) {
            *problem = std::string("no FILE given, and the bundled sample is in neither ") + MEDIAMETA_SOURCE_SAMPLE +
                       " nor " + MEDIAMETA_INSTALLED_SAMPLE;
            return false;
        }
        inputs.push_back({sample, fs::path(sample).filename()});
    }
    std::error_code error;
    // The walk must not pick up pictures of an earlier run as inputs, so the folder they go to is
    // made canonical here for Walk to compare with.
    const std::string& outputs = settings.outDir.empty() ? settings.previews : settings.outDir;
    const fs::path outDir = outputs.empty() ? fs::path() : fs::weakly_canonical(outputs, error);
    std::set<fs::path> taken;  // output names of the FILEs and the roots walked so far
    for (const Input& input : inputs) taken.insert(input.outputName);
    for (const std::string& directory : settings.directories) {
        std::vector<Input> found;
        if (!Walk(directory, outDir, &found, problem)) return false;
        const fs::path prefix = RootName(directory);
        // With FILE clip.mp4 and a folder videos that also holds clip.mp4, the second becomes
        // videos/clip.mp4. FILEs are not renamed among themselves: a/clip.mp4 and b/clip.mp4 under
        // one --out-dir are refused by `claim`.
        for (Input& input : found)
            if (taken.count(input.outputName) != 0) input.outputName = prefix / input.outputName;
        for (const Input& input : found) taken.insert(input.outputName);
        inputs.insert(inputs.end(), found.begin(), found.end());
    }

    std::map<std::string, std::string> writers;  // output path -> the input it is drawn from
    auto claim = [&](const std::string& output, const std::string& input) {
        // Normalized as text, so that out/./a.png and out/a.png are one key.
        const std::string key = fs::path(output).lexically_normal().string();
        auto [slot, fresh] = writers.emplace(key, input);
        if (!fresh) {
            *problem = slot->second + " and " + input + " would both write " + output;
            return false;
        }
        if (SameFile(output, input)) {
            *problem = "writing " + output + " would overwrite the input " + input;
            return false;
        }
        return true;
    };
    for (const Input& input : inputs) {
        Job job;
        job.input = input.path;
        if (!settings.outDir.empty()) {
            // ".png" is added to the whole name, so clip.mp4 and clip.avi give clip.mp4.png and
            // clip.avi.png and do not clash.
            job.thumbnail = (fs::path(settings.outDir) / input.outputName).string() + ".png";
            job.keepExisting = !settings.force;
        } else {
            job.thumbnail = settings.thumbnail;
        }
        // Each job gets the same sheet path, so a folder with two files fails at the second claim.
        job.sheet = settings.sheet;
        if (!settings.previews.empty()) {
            job.previews = (fs::path(settings.previews) / input.outputName).string();
            job.page = settings.page.empty() ? job.previews + ".html" : settings.page;
        }
        if ((!job.thumbnail.empty() && !claim(job.thumbnail, job.input)) ||
            (!job.sheet.empty() && !claim(job.sheet, job.input)) ||
            (!job.previews.empty() && (!claim(job.previews + ".vtt", job.input) || !claim(job.page, job.input))))
            return false;
        jobs->push_back(job);
    }
    return true;
}
