/*
 * Names, checks and writes entries of the shared thumbnail cache. A source file is turned into a
 * URI, whose MD5 gives the entry's file name, and its modification time is stored inside the PNG
 * as text. A later lookup compares that text with the file's present state to decide whether the
 * entry still holds. Storing encodes the picture, makes sure the root exists and leaves the write
 * to the atomic writer. A failure marker is an ordinary entry in another folder, so the same check
 * applies to it.
 */
#include "output/thumbnail_cache.h"

#include <fcntl.h>
#include <md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "output/safe_write.h"
#include "picture/image_file.h"
#include "platform/path_join.h"

namespace fs = std::filesystem;

namespace {

// What file managers record for the common video and cover-bearing audio
// names; an unknown extension leaves the chunk out.
const std::pair<const char*, const char*> kMimeTypes[] = {
    {"3g2", "video/3gpp2"}, {"3gp", "video/3gpp"},  {"asf", "video/x-ms-asf"},   {"avi", "video/x-msvideo"},
    {"dv", "video/dv"},     {"flac", "audio/flac"}, {"flv", "video/x-flv"},      {"m2ts", "video/mp2t"},
    {"m4a", "audio/mp4"},   {"m4v", "video/x-m4v"}, {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},  {"mp4", "video/mp4"},   {"mpeg", "video/mpeg"},      {"mpg", "video/mpeg"},
    {"mts", "video/mp2t"},  {"ogv", "video/ogg"},   {"qt", "video/quicktime"},   {"ts", "video/mp2t"},
    {"vob", "video/mpeg"},  {"webm", "video/webm"}, {"wmv", "video/x-ms-wmv"},
};

std::string MimeTypeOf(const std::string& path) {
    // The table's extensions are lower case and without a dot, so the extension must arrive in
    // that form to match.
    const std::string extension = LowerCaseExtension(path);
    if (extension.empty()) return "";
    for (const auto& [name, type] : kMimeTypes)
        if (extension == name) return type;
    return "";
}

// GLib's g_filename_to_uri leaves these bytes of a path as they are; the
// cache key must be spelled the same byte for byte.
bool KeptInUri(unsigned char c) {
    // Spelled out as ASCII ranges so that the locale has no say. "%" is not in the list, so a
    // literal percent sign in a name becomes %25.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!$&'()*+,-./:=@_~", c) != nullptr;
}

// The URI and the decimal MTime are what EntryIsCurrent compares, so their spelling here and there
// must agree.
std::vector<std::pair<std::string, std::string>> SourceText(const CacheSource& source) {
    std::vector<std::pair<std::string, std::string>> text = {
        {"Thumb::URI", source.uri},
        {"Thumb::MTime", std::to_string(source.mtime)},
        {"Thumb::Size", std::to_string(source.size)},
    };
    if (!source.mimeType.empty()) text.emplace_back("Thumb::Mimetype", source.mimeType);
    text.emplace_back("Software", std::string("mediameta ") + MEDIAMETA_VERSION);
    return text;
}

}  // namespace

const std::vector<CacheFlavor>& CacheFlavors() {
    // Built once and kept for the life of the program, so the returned reference stays valid.
    static const std::vector<CacheFlavor> flavors = {
        {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};
    return flavors;
}

std::optional<CacheFlavor> FindFlavor(const std::string& name) {
    for (const CacheFlavor& flavor : CacheFlavors())
        if (name == flavor.name) return flavor;
    return std::nullopt;
}

std::string CacheRoot() {
    // Relative values are invalid by the base-directory rules and are ignored.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // A relative value falls through to HOME, and a relative HOME gives the empty string, so
    // callers must check for that before building paths.
    if (cache && cache[0] == '/') return JoinPath(cache, "thumbnails");
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return JoinPath(home, ".cache/thumbnails");
    return "";
}

// The current folder as GLib names it: $PWD when that is an absolute name of
// it (a folder reached through a link keeps the link's name), else the
// physical path.
std::string CurrentFolder() {
    const char* pwd = std::getenv("PWD");
    struct stat named, here;
    // PWD is only an inherited string and may be stale, so it is used only when its device and
    // inode match those of ".".
    if (pwd != nullptr && pwd[0] == '/' && stat(pwd, &named) == 0 && stat(".", &here) == 0 &&
        named.st_dev == here.st_dev && named.st_ino == here.st_ino)
        return pwd;
    std::error_code ignored;
    return fs::current_path(ignored).string();
}

std::string FileUri(const std::string& path) {
    const fs::path given(path);
    const std::string absolute =
        (given.is_absolute() ? given : fs::path(CurrentFolder()) / given).lexically_normal().string();
    std::string uri = "file://";
    // Taken as unsigned char so that bytes above 127 print as two hex digits: a space becomes %20,
    // and a UTF-8 "é" becomes %C3%A9.
    for (unsigned char c : absolute) {
        if (KeptInUri(c)) {
            uri += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

std::string CacheFileName(const std::string& uri) {
    // Room for 32 hex digits and the terminator.
    char digest[MD5_DIGEST_STRING_LENGTH];
    MD5Data(reinterpret_cast<const uint8_t*>(uri.data()), uri.size(), digest);
    return std::string(digest) + ".png";
}

std::optional<CacheSource> StatSource(const std::string& path, std::string* error) {
    struct stat status;
    // stat follows links, so the time and size are those of the file behind a link, while the URI
    // keeps the name that was given.
    if (stat(path.c_str(), &status) != 0) {
        *error = std::strerror(errno);
        return std::nullopt;
    }
    CacheSource source;
    source.uri = FileUri(path);
    source.mtime = status.st_mtime;
    source.size = status.st_size;
    source.mimeType = MimeTypeOf(path);
    return source;
}

bool EntryIsCurrent(const std::string& entry, const CacheSource& source) {
    const auto text = ReadPngText(entry);
    if (!text) return false;
    // Both must be found and match; a PNG lacking either key is not current. The size is not
    // compared, and if a key is repeated its last value decides.
    bool uri = false, mtime = false;
    for (const auto& [key, value] : *text) {
        if (key == "Thumb::URI") uri = value == source.uri;
        if (key == "Thumb::MTime") mtime = value == std::to_string(source.mtime);
    }
    return uri && mtime;
}

// Builds the path without touching the disk, for example ROOT/large/HASH.png; the folders are made
// when the entry is stored.
std::string ThumbnailCache::EntryPath(const CacheFlavor& flavor, const std::string& uri) const {
    return root_ + "/" + flavor.name + "/" + CacheFileName(uri);
}

std::string ThumbnailCache::FailurePath(const std::string& uri) const {
    return root_ + "/" + fail_ + "/" + CacheFileName(uri);
}

bool ThumbnailCache::MakeFolders(const std::string& folder, std::string* error) {
    // Each missing level is made private; existing ones are left as their owner set them.
    std::string made;
    size_t start = 0;
    while (start < folder.size()) {
        // Searching from start + 1 steps over the slash that ended the previous level.
        // "/home/u/.cache" yields "/home", "/home/u" and then the whole string, where npos ends
        // the loop.
        const size_t slash = folder.find('/', start + 1);
        made = folder.substr(0, slash);
        start = slash == std::string::npos ? folder.size() : slash;
        if (made.empty() || made == "/") continue;
        // EEXIST covers levels already there, including one another process has just made.
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "could not create " + made + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool ThumbnailCache::Store(const std::string& path, const CacheSource& source, const uint8_t* bgra, int width,
                           int height, const std::vector<std::pair<std::string, std::string>>& text,
                           std::string* error) const {
    std::vector<std::pair<std::string, std::string>> chunks = SourceText(source);
    // The caller's chunks come after the standard ones, so a repeated Thumb::URI or Thumb::MTime
    // there would override them in EntryIsCurrent.
    chunks.insert(chunks.end(), text.begin(), text.end());
    const std::vector<uint8_t> png = EncodePng(bgra, width, height, true, chunks, error);
    // An empty result is the encoder's failure signal, and it has already set the error.
    if (png.empty()) return false;
    // The atomic writer creates folders only below its root and fails when the root itself is
    // missing, so this has to come first.
    if (!MakeFolders(root_, error)) return false;
    // The folders below the root are private to their user.
    if (!WriteFileAtomically(WriteRoot{root_, 0700}, path, png.data(), png.size(), 0600, error)) {
        *error = "could not write " + path + ": " + *error;
        return false;
    }
    return true;
}

bool ThumbnailCache::StoreFailure(const CacheSource& source, std::string* error) const {
    // One fully transparent pixel. The entry still carries the source's modification time, so once
    // the file changes the marker no longer counts as current.
    const uint8_t transparent[4] = {0, 0, 0, 0};
    return Store(FailurePath(source.uri), source, transparent, 1, 1, {}, error);
}
