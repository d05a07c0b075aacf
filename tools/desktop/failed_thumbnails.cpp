/*
 * Finds the thumbnail factory's failure records that belong to video and audio files and deletes
 * them, so that those files are tried again. ClearVideoAndAudioFailures walks down to the record
 * folder, reads the URI stored in each PNG and lets IsVideoOrAudioName judge it by name alone.
 * Names are collected first and unlinked after the listing, through the same open folder.
 */
#include "desktop/failed_thumbnails.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "picture/image_file.h"
#include "platform/path_join.h"
#include "walk/mime_type_of_name.h"

bool IsVideoOrAudioName(const std::string& uri, const std::vector<std::string>& alsoTypes) {
    // The last segment of the URI's path, unescaped: a remote file's name counts as a local one's.
    std::string path = uri;
    path = path.substr(0, path.find_first_of("?#"));
    const std::string segment = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    gchar* name = g_uri_unescape_string(segment.c_str(), nullptr);
    if (name == nullptr || name[0] == '\0') {
        g_free(name);
        return false;
    }
    const std::string type = MimeTypeOfName(name);
    g_free(name);
    return IsVideoOrAudioType(type) || std::find(alsoTypes.begin(), alsoTypes.end(), type) != alsoTypes.end();
}

ClearedFailures ClearVideoAndAudioFailures(const std::string& cacheHome, const std::vector<std::string>& alsoTypes) {
    ClearedFailures outcome;
    outcome.folder = JoinPath(cacheHome, "thumbnails/fail/gnome-thumbnail-factory");
    // The cache folder itself may be a link; the three folders below it may not. Each is opened
    // relative to the one before, so a path swapped during the walk cannot lead elsewhere.
    int folder = open(cacheHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int failure = folder < 0 ? errno : 0;
    for (const char* part : {"thumbnails", "fail", "gnome-thumbnail-factory"}) {
        if (folder < 0) break;
        const int next = openat(folder, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved before close, which could change it.
        failure = next < 0 ? errno : 0;
        close(folder);
        folder = next;
    }
    if (folder < 0) {
        // No such folder means no failures were recorded, which is not an error.
        if (failure != ENOENT) outcome.error = outcome.folder + ": " + std::strerror(failure);
        return outcome;
    }
    // From here the listing owns the descriptor: closedir closes it, so the unlinkat calls must
    // come before that.
    DIR* listing = fdopendir(folder);
    if (listing == nullptr) {
        outcome.error = outcome.folder + ": " + std::strerror(errno);
        close(folder);
        return outcome;
    }
    std::vector<std::string> media;
    while (const dirent* item = readdir(listing)) {
        const std::string name = item->d_name;
        // A bare ".png" has no name before its suffix and is passed over. Items skipped here or by
        // the next check count neither as cleared nor as kept.
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".png") != 0) continue;
        struct stat status;
        if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
        const auto text = ReadPngText(outcome.folder + "/" + name);
        std::string uri;
        for (const auto& [key, value] : text.value_or(decltype(text)::value_type{}))
            if (key == "Thumb::URI") uri = value;
        // A record without a readable URI cannot be matched to a file, so it is kept.
        if (!uri.empty() && IsVideoOrAudioName(uri, alsoTypes))
            media.push_back(name);
        else
            ++outcome.kept;
    }
    // Removed after the listing, which may otherwise skip or repeat names.
    for (const std::string& name : media) {
        if (unlinkat(folder, name.c_str(), 0) == 0) {
            ++outcome.cleared;
        } else if (errno != ENOENT) {
            // The loop goes on after a failure, so `error` names the last record that could not be
            // removed. One that vanished meanwhile is neither counted nor reported.
            outcome.error = outcome.folder + "/" + name + ": " + std::strerror(errno);
        }
    }
    closedir(listing);
    return outcome;
}
