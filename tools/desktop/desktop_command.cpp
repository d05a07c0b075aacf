/*
 * Carries out one desktop action for the user running it: puts mediameta's thumbnailer entry and
 * tumbler block in place, takes them out again, or tells which entry draws each type.
 * RunDesktopCommand works out the folders once and hands them to Enable, Disable or Status, whose
 * return value is the exit status. The entry and tumbler.rc are first read through ReadPlainFile,
 * whose answer decides whether they may be rewritten or removed, and writes go through WriteBelow.
 * Nothing else is remembered between runs: disable knows enable's work by the entry's marker line
 * and by the block in tumbler.rc.
 */
#include "desktop/desktop_command.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "desktop/desktop_plugin.h"
#include "desktop/failed_thumbnails.h"
#include "desktop/packaged_entry.h"
#include "desktop/thumbnailer_entries.h"
#include "desktop/tumbler_config.h"
#include "output/safe_write.h"
#include "platform/path_join.h"
#include "report/counted.h"
#include "report/terminal_text.h"

namespace {

constexpr char kEntryName[] = "mediameta.thumbnailer";
// Also what a ThumbnailerEntry's program is compared with, so an entry whose Exec runs any path
// ending in /mediameta counts as mediameta's.
constexpr char kProgram[] = "mediameta";
// The first line of the entry `enable` writes: what tells `disable` it is ours.
constexpr char kOurEntryMark[] =
    "# Written by 'mediameta --desktop enable' for this user; 'mediameta --desktop disable' removes it.\n";
// 1 MiB. ReadPlainFile answers kError for a larger file, and enable and disable then leave that
// file as it is.
constexpr off_t kLargestText = 1 << 20;
constexpr char kRedraw[] =
    "Thumbnails other thumbnailers already made stay until redrawn: mediameta --cache --force --recursive DIR";

// The thumbnailers list must start with the user's folder and never be empty: UserEntry takes its
// front, and Why reads folder index 0 as the user's.
struct Folders {
    std::string dataHome, configHome, cacheHome;
    std::vector<std::string> thumbnailers;  // the user's first, as the factory reads them
    std::string UserEntry() const { return JoinPath(thumbnailers.front(), kEntryName); }
    std::string TumblerRc() const { return JoinPath(configHome, "tumbler/tumbler.rc"); }
};

// The folders as GLib gives them to the desktop's own programs.
Folders DesktopFolders() {
    Folders folders;
    folders.dataHome = g_get_user_data_dir();
    folders.configHome = g_get_user_config_dir();
    folders.cacheHome = g_get_user_cache_dir();
    folders.thumbnailers.push_back(JoinPath(folders.dataHome, "thumbnailers"));
    // With XDG_DATA_DIRS=/usr/local/share:/usr/share these become indexes 1 and 2, after the
    // user's 0. GLib owns the list and ends it with a null pointer, so nothing is freed here.
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir)
        folders.thumbnailers.push_back(JoinPath(*dir, "thumbnailers"));
    return folders;
}

// Results go to stdout and complaints to stderr. Both pass through TerminalSafe because the lines
// quote paths and text taken from key files.
void Say(const std::string& line) { std::printf("%s\n", TerminalSafe(line).c_str()); }
void Complain(const std::string& line) { std::fprintf(stderr, "mediameta: %s\n", TerminalSafe(line).c_str()); }

// kNotPlain means something is there that must not be overwritten, such as a link, a folder or a
// device. kMissing is kept apart from kError because an absent file is normal for every action,
// while kError stops a rewrite; only kError fills in the error text.
enum class Found { kText, kMissing, kNotPlain, kError };

// The text of the regular file at `path`, which is opened without following a link.
Found ReadPlainFile(const std::string& path, std::string* text, std::string* error) {
    // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a link, and
    // O_NONBLOCK keeps a FIFO from blocking until a writer comes. The file's kind is then asked of
    // the descriptor, not of the path, so what is checked is also what is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Found::kMissing;
        if (errno == ELOOP) return Found::kNotPlain;
        *error = path + ": " + std::strerror(errno);
        return Found::kError;
    }
    struct stat status;
    Found found = Found::kText;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        found = Found::kNotPlain;
    } else if (status.st_size > kLargestText) {
        *error = path + ": larger than any file of its kind";
        found = Found::kError;
    } else {
        text->clear();
        char buffer[8192];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0 && text->size() <= size_t(kLargestText))
            text->append(buffer, size_t(got));
        if (got < 0) {
            *error = path + ": " + std::strerror(errno);
            found = Found::kError;
        }
    }
    close(fd);
    return found;
}

// Lets a rewrite of tumbler.rc ask for the mode the file already has: one the user made 0600 is
// written as 0600 again. The mask drops the file-type bits, and `otherwise` serves a file that
// does not exist yet.
mode_t ModeOf(const std::string& path, mode_t otherwise) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : otherwise;
}

// Writes `text` at `path` below `root` (created private when missing, as the
// base-directory rules ask), the folders between entered without following links.
bool WriteBelow(const std::string& root, const std::string& path, const std::string& text, mode_t mode,
                std::string* error) {
    // An existing root keeps its mode, since 0700 applies only to folders this call creates.
    if (g_mkdir_with_parents(root.c_str(), 0700) != 0) {
        *error = root + ": " + std::strerror(errno);
        return false;
    }
    if (!WriteFileAtomically(WriteRoot{root}, path, text.data(), text.size(), mode, error)) {
        *error = "could not write " + path + ": " + *error;
        return false;
    }
    return true;
}

// The packaged entry, its TryExec and Exec naming `command` where it is not the bare name.
std::string OurEntry(const std::string& command) {
    // The packaged text already names the bare command, so only the marker line is put before it.
    if (command == kProgram) return std::string(kOurEntryMark) + kPackagedEntry;
    const std::string word = ".-_+/";
    const bool plain = std::all_of(command.begin(), command.end(),
                                   [&](char c) { return g_ascii_isalnum(c) || word.find(c) != std::string::npos; });
    // Exec is split by shell rules, so a path such as /opt/my tools/mediameta has to be quoted to
    // stay one word. TryExec holds a single path and takes it unquoted. g_shell_quote allocates
    // even when its result is not used, hence the free in both cases.
    gchar* quoted = g_shell_quote(command.c_str());
    const std::string execWord = plain ? command : quoted;
    g_free(quoted);
    // The trailing space makes the match cover the whole program word, so "Exec=mediameta-x" would
    // not match. The prefix is 15 characters long and the rewrite keeps the line from index 14,
    // the space: "Exec=mediameta -a" becomes "Exec=/opt/mediameta -a".
    const std::string exec = std::string("Exec=") + kProgram + " ";
    std::istringstream lines(kPackagedEntry);
    std::string text, line;
    while (std::getline(lines, line)) {
        if (line == std::string("TryExec=") + kProgram)
            line = "TryExec=" + command;
        else if (line.rfind(exec, 0) == 0)
            line = "Exec=" + execWord + line.substr(exec.size() - 1);
        text += line + "\n";
    }
    return kOurEntryMark + text;
}

// Device and inode together identify a file, so two paths that reach it through links compare
// equal once stat has followed them.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What the entry should run: "mediameta" when PATH finds this very program,
// else this program's absolute path (a build tree, another copy first on PATH).
// The path is the kernel's name of the running file, taken only when it still
// names that file and an entry can hold it as it is.
bool CommandToRun(std::string* command, std::string* why, std::string* error) {
    struct stat self, named;
    if (stat("/proc/self/exe", &self) != 0) {
        *error = std::string("could not find this command's own file: ") + std::strerror(errno);
        return false;
    }
    // The program found on PATH is compared by identity, not by path, so a link there to this
    // program still gives the bare name. `why` is filled in on a match too, but Enable prints it
    // only when the entry gets a path.
    gchar* onPath = g_find_program_in_path(kProgram);
    const bool same = onPath != nullptr && stat(onPath, &named) == 0 && SameFile(self, named);
    *why = onPath == nullptr ? "PATH has no mediameta" : std::string("PATH's mediameta is ") + onPath;
    g_free(onPath);
    if (same) {
        *command = kProgram;
        return true;
    }
    // readlink adds no terminator and cuts a long name without saying so, so a result filling all
    // 4096 bytes is refused. For a deleted file Linux appends " (deleted)" to the name, which the
    // stat and SameFile checks then turn down.
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || size_t(length) == sizeof path || path[0] != '/' ||
        stat(std::string(path, size_t(length)).c_str(), &named) != 0 || !SameFile(self, named)) {
        *error = "this command's file was moved or removed while it ran: install it, or run it from where it is";
        return false;
    }
    *command = std::string(path, size_t(length));
    // A key file escapes with backslashes, the factory expands %, and the shell rules take quotes.
    const bool fits = g_utf8_validate(command->data(), length, nullptr) &&
                      std::none_of(command->begin(), command->end(),
                                   [](char c) { return g_ascii_iscntrl(c) || c == '\\' || c == '%' || c == '\''; });
    // Refused before anything is written, so Enable stops here with the user's files as they were.
    if (!fits) {
        *error = *command + ": an entry cannot name this path; put mediameta on PATH, or install it";
        return false;
    }
    return true;
}
// Only the marker at the very start counts: an entry the user edited below that line is still
// replaced by enable and removed by disable.
bool IsOurEntry(const std::string& text) { return text.rfind(kOurEntryMark, 0) == 0; }

// The first entry of ours (whatever its folder) that names `type`.
const ThumbnailerEntry* OursFor(const std::vector<ThumbnailerEntry>& entries, const std::string& type) {
    for (const ThumbnailerEntry& entry : entries)
        if (entry.program == kProgram &&
            std::find(entry.mimeTypes.begin(), entry.mimeTypes.end(), type) != entry.mimeTypes.end())
            return &entry;
    return nullptr;
}

// Why `winner` draws `type`: where it is read against where ours is.
std::string Why(const std::vector<ThumbnailerEntry>& entries, const ThumbnailerEntry* winner, const std::string& type) {
    // Entries are in reading order and the winner is the first to name the type, so an entry of
    // ours that lost is in the same folder or a later one. With the winner in folder 0 and ours in
    // folder 2, the folder order decided; with both in folder 1, the directory order did.
    if (winner == nullptr) return "no entry names it";
    if (winner->program == kProgram)
        return winner->path +
               (winner->folder == 0 ? " (this user's folder, read first)" : " (the first entry naming it)");
    const ThumbnailerEntry* ours = OursFor(entries, type);
    if (ours == nullptr) return winner->path + " (no entry of mediameta's names it)";
    if (ours->folder == winner->folder) return winner->path + " (read before " + ours->path + " in the same folder)";
    return winner->path + " (its folder is read before " + ours->path + "'s)";
}

// How many of our types each program draws, in a line.
std::string Drawers(const std::vector<ThumbnailerEntry>& entries, const std::vector<std::string>& types) {
    // The map sorts by program name, so the line does not depend on the order of the types. Ten
    // types won by mediameta and two that no entry names give "mediameta 10, none 2".
    std::map<std::string, size_t> counts;
    for (const std::string& type : types) {
        const ThumbnailerEntry* winner = EntryFor(entries, type);
        ++counts[winner ? winner->program : "none"];
    }
    std::string line;
    for (const auto& [program, count] : counts)
        line += (line.empty() ? "" : ", ") + program + " " + std::to_string(count);
    return line;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
    return joined;
}

// An error and a count can both be printed, as clearing goes on past a record it cannot remove.
// Neither caller lets a failure here change its exit status.
void SayCleared(const ClearedFailures& cleared) {
    if (!cleared.error.empty()) Complain(cleared.error);
    if (cleared.cleared > 0)
        Say("Cleared " + Counted(cleared.cleared, Noun::kFailureRecord) + " of video and audio files in " +
            cleared.folder + ": they are tried again.");
}

// Only reads, and answers 1 when some type's winning entry has a command that cannot run. Types
// are taken from the packaged entry, so the table lists the same ones whatever is installed.
int Status(const Folders& folders) {
    const std::vector<ThumbnailerEntry> entries = ReadThumbnailerEntries(folders.thumbnailers);
    const std::vector<std::string> types = MimeTypesOf(kPackagedEntry);
    Say("GNOME's thumbnail factory (GNOME Files, Nemo, Caja) reads " + Joined(folders.thumbnailers) +
        " in that order, each folder in directory order; the first entry naming a type draws it.");
    size_t ours = 0, oursBroken = 0, broken = 0;
    for (const std::string& type : types) {
        const ThumbnailerEntry* winner = EntryFor(entries, type);
        // A type no entry names has no command to fail, so it is listed as "none" and does not
        // affect the exit status.
        const bool runs = winner == nullptr || CanRun(winner->command);
        // Of ten types, let a working entry of mediameta's win seven, one with a missing program
        // win two, and another working program win one: ours is 7, oursBroken 2 and broken 2, and
        // the answer is 1.
        if (winner != nullptr && winner->program == kProgram) ++(runs ? ours : oursBroken);
        if (!runs) ++broken;
        std::string name = type;
        // Pads to a column of 32; the max keeps resize from cutting a longer type short.
        name.resize(std::max<size_t>(name.size(), 32), ' ');
        std::string program = winner ? winner->program : "none";
        program.resize(std::max<size_t>(program.size(), 24), ' ');
        Say("  " + name + program + Why(entries, winner, type) +
            (runs ? "" : "; its command " + winner->command + " cannot run (not found, or not executable)"));
    }
    std::string drawn =
        "mediameta draws " + std::to_string(ours) + " of these " + std::to_string(types.size()) + " types";
    if (oursBroken > 0)
        drawn += "; its entry wins " + std::to_string(oursBroken) +
                 " more, but their command cannot run: 'mediameta --desktop enable' names this command in it.";
    else if (ours < types.size())
        drawn += "; 'mediameta --desktop enable' puts its entry first for this user.";
    else
        drawn += ".";
    Say(drawn);
    std::string rc, error;
    // A missing, linked or unreadable tumbler.rc is reported like one without the block, and the
    // exit status stays the same.
    const bool raised = ReadPlainFile(folders.TumblerRc(), &rc, &error) == Found::kText && HasTumblerBlock(rc);
    Say(raised ? "tumbler (Thunar): " + folders.TumblerRc() + " ranks mediameta's entry above its video plug-ins."
               : "tumbler (Thunar): its own video plug-ins rank above mediameta's entry (no block of mediameta's in " +
                     folders.TumblerRc() + ").");
    return broken > 0 ? 1 : 0;
}

// Writes the entry first, then the tumbler block, then clears the failure records. A problem with
// the entry ends the run before anything else is touched; a problem with tumbler.rc is reported
// with status 1, but the entry stays and the records are still cleared.
int Enable(const Folders& folders) {
    const std::string entryPath = folders.UserEntry();
    std::string text, error;
    const Found entry = ReadPlainFile(entryPath, &text, &error);
    if (entry == Found::kError) {
        Complain(error);
        return 1;
    }
    // Only a missing file or one with the marker may be written over, so an entry the user wrote
    // under the same name survives.
    if (entry == Found::kNotPlain || (entry == Found::kText && !IsOurEntry(text))) {
        Complain(entryPath + " is not an entry mediameta wrote: left alone, nothing changed");
        return 1;
    }
    std::string command, why;
    if (!CommandToRun(&command, &why, &error) ||
        !WriteBelow(folders.dataHome, entryPath, OurEntry(command), 0644, &error)) {
        Complain(error);
        return 1;
    }
    const std::vector<std::string> types = MimeTypesOf(kPackagedEntry);
    // Read after the write, so that the new entry takes part in choosing the winners reported
    // below.
    const std::vector<ThumbnailerEntry> entries = ReadThumbnailerEntries(folders.thumbnailers);
    Say("GNOME Files, Nemo, Caja: " + entryPath + " is read before the system's entries for this user.");
    if (command != kProgram) Say("  It runs " + command + " (" + why + ").");
    std::map<std::string, std::vector<std::string>> others;  // types another entry of the user's folder keeps
    for (const std::string& type : types) {
        const ThumbnailerEntry* winner = EntryFor(entries, type);
        // Another file in the user's own folder can still come earlier in directory order. Paths
        // are compared rather than programs, because that other entry may run mediameta as well.
        if (winner != nullptr && winner->path != entryPath) others[winner->path].push_back(type);
    }
    for (const auto& [path, kept] : others)
        Say("  " + path + " is read before it and still draws " + Joined(kept) + ".");

    int status = 0;
    const std::string rcPath = folders.TumblerRc();
    std::string rc;
    const Found found = ReadPlainFile(rcPath, &rc, &error);
    // A missing tumbler.rc counts as an empty one: the file is then created with the block, and
    // ModeOf falls back to 0644.
    if (found == Found::kMissing) rc.clear();
    // The block is printed for the user to add by hand, since this code does not write through a
    // link.
    if (found == Found::kNotPlain) {
        Complain(rcPath + " is a link or not a regular file: not changed; to rank mediameta first in tumbler, add:");
        std::fputs(TumblerBlock().c_str(), stderr);
        status = 1;
    } else if (found == Found::kError ||
               !WriteBelow(folders.configHome, rcPath, WithTumblerBlock(rc), ModeOf(rcPath, 0644), &error)) {
        Complain(error);
        status = 1;
    } else {
        Say("tumbler (Thunar): " + rcPath +
            " ranks mediameta's entry above its video plug-ins once tumblerd "
            "starts again (pkill -u \"$USER\" tumblerd).");
    }
    // Comes after the entry is in place: cleared earlier, a file could be tried with the old entry
    // and recorded as failed again.
    SayCleared(ClearVideoAndAudioFailures(folders.cacheHome, types));
    Say(kRedraw);
    return status;
}

// Each part is tried even when the one before it failed, and a part already gone is no error, so
// disable can be run twice. Status 1 means the entry or the block could not be read or removed.
int Disable(const Folders& folders) {
    int status = 0;
    const std::string entryPath = folders.UserEntry();
    std::string text, error;
    switch (ReadPlainFile(entryPath, &text, &error)) {
        case Found::kMissing:
            Say("No entry of mediameta's in " + folders.thumbnailers.front() + ".");
            break;
        case Found::kText:
            if (IsOurEntry(text)) {
                if (unlink(entryPath.c_str()) == 0) {
                    Say("Removed " + entryPath + ".");
                } else {
                    Complain("could not remove " + entryPath + ": " + std::strerror(errno));
                    status = 1;
                }
                break;
            }
            // A regular file without the marker is someone else's, and is left alone just as a
            // link is.
            [[fallthrough]];
        case Found::kNotPlain:
            Say(entryPath + " is not an entry mediameta wrote: left alone.");
            break;
        case Found::kError:
            Complain(error);
            status = 1;
            break;
    }

    const std::string rcPath = folders.TumblerRc();
    std::string rc;
    const Found found = ReadPlainFile(rcPath, &rc, &error);
    if (found == Found::kError) {
        Complain(error);
        status = 1;
    } else if (found == Found::kText && HasTumblerBlock(rc)) {
        // Whatever the user wrote around the block is in `rest` and is written back with the
        // file's present mode.
        const std::string rest = WithoutTumblerBlock(rc);
        // A file that held nothing but our block was ours: it goes with it.
        const bool removed = rest.empty() ? unlink(rcPath.c_str()) == 0
                                          : WriteBelow(folders.configHome, rcPath, rest, ModeOf(rcPath, 0644), &error);
        if (removed) {
            Say("Removed mediameta's block from " + rcPath + ".");
        } else {
            Complain(rest.empty() ? "could not remove " + rcPath + ": " + std::strerror(errno) : error);
            status = 1;
        }
    }
    const std::vector<std::string> types = MimeTypesOf(kPackagedEntry);
    // Records made while mediameta drew these types would keep the others from trying.
    SayCleared(ClearVideoAndAudioFailures(folders.cacheHome, types));
    // Reads the folders again after the removal, so the counts show which programs take over.
    Say("Those types are now drawn by: " + Drawers(ReadThumbnailerEntries(folders.thumbnailers), types) + ".");
    return status;
}

}  // namespace

// Any action other than "enable" and "disable" ends in Status, which changes nothing.
int RunDesktopCommand(const std::string& action) {
    const Folders folders = DesktopFolders();
    if (action == "enable") return Enable(folders);
    if (action == "disable") return Disable(folders);
    return Status(folders);
}

// The plug-in's one export.
extern "C" __attribute__((visibility("default"))) const DesktopCommands* MediametaDesktop() {
    // Static, because the caller uses the pointer after this function has returned.
    static const DesktopCommands commands{RunDesktopCommand};
    return &commands;
}
