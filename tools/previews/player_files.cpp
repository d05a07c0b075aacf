/*
 * Finds the web player's files and copies them to where the pages look for them.
 * PreparePreviewFolders makes the folders that must exist beforehand, then InstallPlayer lists the
 * source that PlayerSource found and writes each file that differs. The first failure ends the run
 * of steps with its reason in `*error`.
 */
#include "previews/player_files.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "output/regular_file.h"
#include "output/safe_write.h"

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> PlayerSource() {
    std::error_code ignored;
    const fs::path command = fs::read_symlink("/proc/self/exe", ignored).parent_path();
    for (const fs::path& candidate : {command / kPlayerFolder, fs::path(MEDIAMETA_INSTALLED_PLAYER)}) {
        // The script file marks a usable folder: one without it is passed over, so the folder
        // beside the command wins over the installed one only when it holds the player.
        if (!candidate.empty() && fs::is_regular_file(candidate / "plyr.min.js", ignored)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::string PlayerFolder(const std::string& previews, const std::string& page) {
    // A page "out/x.html" gives "out/plyr"; a bare "x.html" has no parent, which gives "plyr" in
    // the current folder.
    return ((page.empty() ? fs::path(previews) : fs::path(page).parent_path()) / kPlayerFolder).string();
}

bool PreparePreviewFolders(const std::string& previews, const std::string& page, std::string* error) {
    const fs::path player = PlayerFolder(previews, page);
    // Below the previews folder, the confined writes make what is missing; the page's folder is the user's.
    std::error_code failure;
    for (const fs::path& folder : {fs::path(previews), page.empty() ? fs::path() : player}) {
        // create_directories also answers false for a folder that already exists, so only
        // `failure` tells a real error. Without a page the second entry is empty and skipped.
        if (folder.empty() || fs::create_directories(folder, failure) || !failure) continue;
        *error = "could not create " + folder.string() + ": " + failure.message();
        return false;
    }
    return InstallPlayer(WriteRoot{previews}, player.string(), error);
}

bool InstallPlayer(const WriteRoot& root, const std::string& folder, std::string* error) {
    const std::optional<fs::path> source = PlayerSource();
    if (!source) {
        *error = std::string("the web player's files are missing (") + kPlayerFolder + "/ beside the command, or " +
                 MEDIAMETA_INSTALLED_PLAYER + ")";
        return false;
    }
    std::error_code failure;
    std::vector<std::string> names;
    // A source that cannot be opened gives an empty loop, with the reason left in `failure` for
    // the check after it. Subfolders are not copied.
    for (const fs::directory_entry& entry : fs::directory_iterator(*source, failure))
        if (entry.is_regular_file(failure)) names.push_back(entry.path().filename().string());
    if (failure) {
        *error = source->string() + ": " + failure.message();
        return false;
    }
    // Files copied before a failure stay in place, and a later run skips them as the same.
    for (const std::string& name : names) {
        const std::optional<std::string> bytes = ReadRegularFile((*source / name).string());
        if (!bytes) {
            *error = "could not read " + (*source / name).string();
            return false;
        }
        const std::string target = (fs::path(folder) / name).string();
        // Compares optionals: a target that gave no bytes differs even from an empty source file,
        // so it is written.
        if (ReadRegularFile(target) == bytes) continue;
        if (!WriteFileAtomically(root, target, bytes->data(), bytes->size(), 0666, error)) {
            *error = "could not write " + target + ": " + *error;
            return false;
        }
    }
    return true;
}
