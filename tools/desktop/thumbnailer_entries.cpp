/*
 * Reads .thumbnailer key files into a list whose order decides which program draws a type.
 * ReadThumbnailerEntries goes through the folders in the order given and keeps the entries Load
 * accepts; EntryFor then picks the first that names a type. MimeTypesOf takes the same key from
 * text in memory, and CanRun tells whether an entry's command can be found.
 */
#include "desktop/thumbnailer_entries.h"

#include <glib.h>

#include <algorithm>

#include "platform/path_join.h"

namespace {

constexpr char kGroup[] = "Thumbnailer Entry";

// Takes ownership of `list` and frees it. Null gives an empty result, which MimeTypesOf relies on
// when the key is missing.
std::vector<std::string> Strings(gchar** list) {
    std::vector<std::string> strings;
    for (gchar** item = list; item && *item; ++item) strings.emplace_back(*item);
    g_strfreev(list);
    return strings;
}

// Exec's first word, as GLib's shell rules split it.
std::string CommandOf(const char* exec) {
    // Stays null when the parse fails, which g_strfreev accepts; the command is then empty.
    gchar** argv = nullptr;
    std::string command;
    if (g_shell_parse_argv(exec, nullptr, &argv, nullptr) && argv[0] != nullptr) command = argv[0];
    g_strfreev(argv);
    return command;
}

std::string BaseName(const std::string& command) {
    // g_path_get_basename answers "." for an empty string, which would pass for a program's name.
    if (command.empty()) return command;
    gchar* base = g_path_get_basename(command.c_str());
    std::string name = base;
    g_free(base);
    return name;
}

// Accepts a file only with the group, Exec and MimeType all present. An Exec that cannot be split
// still loads, with an empty command and program, because the entry can win a type all the same;
// CanRun then answers false for it.
bool Load(GKeyFile* file, ThumbnailerEntry* entry) {
    if (!g_key_file_has_group(file, kGroup)) return false;
    gchar* exec = g_key_file_get_string(file, kGroup, "Exec", nullptr);
    if (exec == nullptr) return false;
    entry->command = CommandOf(exec);
    entry->program = BaseName(entry->command);
    g_free(exec);
    gchar** types = g_key_file_get_string_list(file, kGroup, "MimeType", nullptr, nullptr);
    if (types == nullptr) return false;
    entry->mimeTypes = Strings(types);
    return true;
}

}  // namespace

// Keeps the order of `folders` and, within each, the order the directory gives, without sorting,
// since EntryFor depends on it. A folder that cannot be opened is skipped but still uses up its
// index: with folder 1 missing, entries from the next one carry 2.
std::vector<ThumbnailerEntry> ReadThumbnailerEntries(const std::vector<std::string>& folders) {
    std::vector<ThumbnailerEntry> entries;
    for (size_t index = 0; index < folders.size(); ++index) {
        GDir* folder = g_dir_open(folders[index].c_str(), 0, nullptr);
        if (folder == nullptr) continue;
        while (const gchar* name = g_dir_read_name(folder)) {
            if (!g_str_has_suffix(name, ".thumbnailer")) continue;
            ThumbnailerEntry entry;
            entry.path = JoinPath(folders[index], name);
            entry.folder = index;
            GKeyFile* file = g_key_file_new();
            // A file that does not parse, or that Load turns down, is left out without a message.
            if (g_key_file_load_from_file(file, entry.path.c_str(), G_KEY_FILE_NONE, nullptr) && Load(file, &entry))
                entries.push_back(std::move(entry));
            g_key_file_free(file);
        }
        g_dir_close(folder);
    }
    return entries;
}

// The pointer leads into `entries`, so it holds only while that vector lives and is not changed.
const ThumbnailerEntry* EntryFor(const std::vector<ThumbnailerEntry>& entries, const std::string& mimeType) {
    for (const ThumbnailerEntry& entry : entries)
        if (std::find(entry.mimeTypes.begin(), entry.mimeTypes.end(), mimeType) != entry.mimeTypes.end()) return &entry;
    return nullptr;
}

// Text that does not parse gives an empty list, the same as text without the key.
std::vector<std::string> MimeTypesOf(const std::string& entryText) {
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> types;
    if (g_key_file_load_from_data(file, entryText.data(), entryText.size(), G_KEY_FILE_NONE, nullptr))
        types = Strings(g_key_file_get_string_list(file, kGroup, "MimeType", nullptr, nullptr));
    g_key_file_free(file);
    return types;
}

bool CanRun(const std::string& command) {
    gchar* found = command.empty() ? nullptr : g_find_program_in_path(command.c_str());
    g_free(found);
    return found != nullptr;
}
