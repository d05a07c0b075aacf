#pragma once

#include <string>

#include "output/safe_write.h"

// The folder that holds the web player's files beside the pages (the build
// puts them in one of this name, tools/CMakeLists.txt lists them).
inline constexpr char kPlayerFolder[] = "plyr";

// The player's folder of a run: DIR/plyr, or beside the one page of --page.
std::string PlayerFolder(const std::string& previews, const std::string& page);

// Before the workers start: creates DIR (and the player's folder beside a
// --page) and copies the player's
// files there once for every page. False with `*error` (raw text) when not.
bool PreparePreviewFolders(const std::string& previews, const std::string& page, std::string* error);

// Copies the web player's files (every file the build put in its folder) into
// `folder` (reached as `root` says), leaving those already the same.
bool InstallPlayer(const WriteRoot& root, const std::string& folder, std::string* error);
