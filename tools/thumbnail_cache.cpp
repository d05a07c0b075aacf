/*
 * Keeps thumbnails as PNG files whose names derive from the source file's URI and whose text
 * chunks record which state of the source they show. StatSource gathers the URI, time, size and
 * type of a source; the URI then leads to an entry path, and EntryIsCurrent compares the chunks
 * stored there with the fresh values. Store goes the other way: it encodes picture and chunks,
 * creates the folders and hands the bytes to the atomic writer. Failures are stored through the
 * same route as tiny pictures in a folder of their own. WriteHelperOutput stands apart from the
 * cache and writes a finished PNG to a path its caller names.
 */
#include "thumbnail_cache.h"

#include <fcntl.h>
#include <md5.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "image_file.h"
#include "safe_write.h"

namespace fs = std::filesystem;

namespace {

// What file managers record for the common video and cover-bearing audio
// names; an unknown extension leaves the chunk out.
const std::pair<const char*, const char*> kMimeTypes[] = {
    {"3g2", "video/3gpp2"},      {"3gp", "video/3gpp"},        {"asf", "video/x-ms-asf"},
    {"avi", "video/x-msvideo"},  {"dv", "video/dv"},           {"flac", "audio/flac"},
    {"flv", "video/x-flv"},      {"m2ts", "video/mp2t"},       {"m4a", "audio/mp4"},
    {"m4v", "video/x-m4v"},      {"mkv", "video/x-matroska"},  {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},       {"mp4", "video/mp4"},         {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},       {"mts", "video/mp2t"},        {"ogv", "video/ogg"},
    {"qt", "video/quicktime"},   {"ts", "video/mp2t"},         {"vob", "video/mpeg"},
    {"webm", "video/webm"},      {"wmv", "video/x-ms-wmv"},
};

// Looks up the lowercased extension without its dot: "Clip.MP4" gives "mp4" and so "video/mp4". An
// empty answer means no type is known, and SourceText then omits the chunk.
std::string MimeTypeOf(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    // Covers both no extension and a name ending in a bare dot, so the erase below has a dot to
    // remove and leaves at least one character.
    if (extension.size() < 2) return "";
    extension.erase(0, 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [name, type] : kMimeTypes)
        if (extension == name) return type;
    return "";
}

// GLib's g_filename_to_uri leaves these bytes of a path as they are; the
// cache key must be spelled the same byte for byte.
bool KeptInUri(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!$&'()*+,-./:=@_~", c) != nullptr;
}

// libpng's error handler must not return, so this jumps back to the setjmp in ReadPngText, which
// cleans up and answers nullopt.
void ReadFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ReadWarning(png_structp, png_const_charp) {}

// The URI and MTime written here are the two values EntryIsCurrent later compares as text, so
// their spelling has to stay the same on both sides.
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

// Answers nullopt when the file can't be opened or parsed, and an empty list for a valid PNG
// without text. A symbolic link as the last path component is refused.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadPngText(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // From here the stream owns the descriptor and closes it on every return; only when fdopen
    // fails does the descriptor still need closing by hand.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fdopen(fd, "rb"), std::fclose);
    if (!file) {
        close(fd);
        return std::nullopt;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ReadFailed, ReadWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> text;
    // Returns 0 when first called and 1 when ReadFailed jumps here, so it must come before the
    // first call that reads the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_init_io(png, file.get());
    // Reads only up to the image data: text chunks placed before the pixels are found without
    // decoding the picture.
    png_read_info(png, info);
    png_textp chunks = nullptr;
    int count = 0;
    png_get_text(png, info, &chunks, &count);
    // The chunks belong to libpng's info struct, so they are copied before it is destroyed.
    for (int i = 0; i < count; ++i) text.emplace_back(chunks[i].key, std::string(chunks[i].text, chunks[i].text_length));
    png_destroy_read_struct(&png, &info, nullptr);
    return text;
}

const std::vector<CacheFlavor>& CacheFlavors() {
    static const std::vector<CacheFlavor> flavors = {
        {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};
    return flavors;
}

// The name must match exactly, including case; an unknown one gives nullopt.
std::optional<CacheFlavor> FindFlavor(const std::string& name) {
    for (const CacheFlavor& flavor : CacheFlavors())
        if (name == flavor.name) return flavor;
    return std::nullopt;
}

// An empty answer means neither variable holds an absolute path, so there is no cache location.
// With only HOME=/home/u set, the root is /home/u/.cache/thumbnails.
std::string CacheRoot() {
    // Relative values are invalid by the base-directory rules and are ignored.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return std::string(cache) + "/thumbnails";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/thumbnails";
    return "";
}

std::string FileUri(const std::string& path) {
    std::error_code ignored;
    // Normalising works on the text alone: "/v/../a.mp4" becomes "/a.mp4", while symbolic links
    // stay unresolved, so a link and its target get different URIs.
    const std::string absolute = fs::absolute(path, ignored).lexically_normal().string();
    std::string uri = "file://";
    for (unsigned char c : absolute) {
        if (KeptInUri(c)) {
            uri += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating zero.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

// The digest is 32 hex digits, so a name has 36 characters whatever the URI's length. Any change
// in the URI's spelling leads to another file.
std::string CacheFileName(const std::string& uri) {
    char digest[MD5_DIGEST_STRING_LENGTH];
    MD5Data(reinterpret_cast<const uint8_t*>(uri.data()), uri.size(), digest);
    return std::string(digest) + ".png";
}

// Follows symbolic links, so time and size are those of the file behind a link, while the URI
// keeps the link's own path.
std::optional<CacheSource> StatSource(const std::string& path, std::string* error) {
    struct stat status;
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

// An unreadable entry, or one lacking either chunk, counts as stale because both flags start
// false. The recorded size and type take no part in the decision.
bool EntryIsCurrent(const std::string& entry, const CacheSource& source) {
    const auto text = ReadPngText(entry);
    if (!text) return false;
    bool uri = false, mtime = false;
    for (const auto& [key, value] : *text) {
        if (key == "Thumb::URI") uri = value == source.uri;
        if (key == "Thumb::MTime") mtime = value == std::to_string(source.mtime);
    }
    return uri && mtime;
}

std::string ThumbnailCache::EntryPath(const CacheFlavor& flavor, const std::string& uri) const {
    return root_ + "/" + flavor.name + "/" + CacheFileName(uri);
}

std::string ThumbnailCache::FailurePath(const std::string& uri) const {
    return root_ + "/" + fail_ + "/" + CacheFileName(uri);
}

// Walks the path one slash at a time: "/a/b" tries "/a", then "/a/b". A level that already exists
// is accepted through EEXIST, so repeated calls and other processes creating the same folders do
// no harm.
bool ThumbnailCache::MakeFolders(const std::string& folder, std::string* error) const {
    // Each missing level is made private; existing ones are left as their owner set them.
    std::string made;
    size_t start = 0;
    while (start < folder.size()) {
        const size_t slash = folder.find('/', start + 1);
        made = folder.substr(0, slash);
        start = slash == std::string::npos ? folder.size() : slash;
        if (made.empty() || made == "/") continue;
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "could not create " + made + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Encoding comes first, so a picture that can't be encoded creates no folders. The caller's text
// follows the source's own chunks.
bool ThumbnailCache::Store(const std::string& path, const CacheSource& source, const uint8_t* bgra, int width,
                           int height, const std::vector<std::pair<std::string, std::string>>& text,
                           std::string* error) const {
    std::vector<std::pair<std::string, std::string>> chunks = SourceText(source);
    chunks.insert(chunks.end(), text.begin(), text.end());
    const std::vector<uint8_t> png = EncodePng(bgra, width, height, true, chunks, error);
    if (png.empty()) return false;
    if (!MakeFolders(fs::path(path).parent_path().string(), error)) return false;
    if (!WriteFileAtomically(path, png.data(), png.size(), 0600, error)) {
        *error = "could not write " + path + ": " + *error;
        return false;
    }
    return true;
}

// The single transparent pixel only carries the chunks: EntryIsCurrent can check this entry like a
// real one, and it stops matching once the source's modification time changes.
bool ThumbnailCache::StoreFailure(const CacheSource& source, std::string* error) const {
    const uint8_t transparent[4] = {0, 0, 0, 0};
    return Store(FailurePath(source.uri), source, transparent, 1, 1, {}, error);
}

bool WriteHelperOutput(const std::string& path, const std::vector<uint8_t>& png, std::string* error) {
    struct stat prepared;
    // Only an empty regular file owned by the effective user is filled in place, which keeps its
    // inode, owner and mode. Anything else, a missing path or a link included, goes through the
    // atomic write.
    if (lstat(path.c_str(), &prepared) != 0 || !S_ISREG(prepared.st_mode) || prepared.st_size != 0 ||
        prepared.st_uid != geteuid())
        return WriteFileAtomically(path, png.data(), png.size(), 0644, error);
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    // The file may have been swapped for another between the look and the open.
    if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != prepared.st_dev || opened.st_ino != prepared.st_ino ||
        !S_ISREG(opened.st_mode)) {
        *error = fd < 0 ? std::strerror(errno) : "the file changed while it was opened";
        if (fd >= 0) close(fd);
        return false;
    }
    // Empties the file again, since its size was only checked before the open.
    bool ok = ftruncate(fd, 0) == 0;
    for (size_t done = 0; ok && done < png.size();) {
        const ssize_t wrote = write(fd, png.data() + done, png.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) ok = false;
        else done += static_cast<size_t>(wrote);
    }
    if (!ok) {
        *error = std::strerror(errno);
        if (ftruncate(fd, 0) != 0) {}  // a partial picture must not be taken for one
    }
    return close(fd) == 0 && ok;
}
