#pragma once

// The desktop's shared thumbnail cache: one PNG per file and size, named by
// the MD5 of the file's URI, carrying the file's URI and modification time.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CacheFlavor {
    const char* name;  // the folder below the cache root
    int size;          // the longest side of its pictures
};

// normal, large, x-large, xx-large.
const std::vector<CacheFlavor>& CacheFlavors();
std::optional<CacheFlavor> FindFlavor(const std::string& name);

// $XDG_CACHE_HOME/thumbnails, else $HOME/.cache/thumbnails; empty when neither is set.
std::string CacheRoot();

// What an entry is keyed on: the file's absolute path with "." and ".." folded
// (links are not followed, as the file manager names the file; a relative path
// starts from $PWD when that names the current folder, as GLib does), as a
// file:// URI.
std::string FileUri(const std::string& path);
// The entry's file name: the URI's MD5 in hex, then ".png".
std::string CacheFileName(const std::string& uri);

// The file an entry describes, as its tEXt chunks give it.
struct CacheSource {
    std::string uri;
    int64_t mtime = 0;     // whole seconds
    int64_t size = 0;      // bytes
    std::string mimeType;  // empty: unknown
};
std::optional<CacheSource> StatSource(const std::string& path, std::string* error);

// True when the PNG at `entry` exists and names `source`'s URI and mtime.
bool EntryIsCurrent(const std::string& entry, const CacheSource& source);

class ThumbnailCache {
public:
    ThumbnailCache(std::string root, std::string failFolder) : root_(std::move(root)), fail_(std::move(failFolder)) {}

    std::string EntryPath(const CacheFlavor& flavor, const std::string& uri) const;
    std::string FailurePath(const std::string& uri) const;

    // Writes a BGRA picture as the entry of `source`; `text` adds chunks
    // beyond the URI, mtime, size and type. Creates the root if missing; the folders
    // below it are made 0700, entered without following links (output/safe_write.h).
    bool Store(const std::string& path, const CacheSource& source, const uint8_t* bgra, int width, int height,
               const std::vector<std::pair<std::string, std::string>>& text, std::string* error) const;
    // The empty picture that tells every reader this file could not be drawn.
    bool StoreFailure(const CacheSource& source, std::string* error) const;

    // Creates `folder` and what is missing above it, each new level private.
    static bool MakeFolders(const std::string& folder, std::string* error);

private:
    std::string root_;
    std::string fail_;  // below root_: "fail/<program>-<version>"
};
