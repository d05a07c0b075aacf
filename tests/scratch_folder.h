// A fresh folder of a test's own, below GoogleTest's temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

// "PREFIX_XXXXXX" made anew; empty when it cannot be made. Whoever made it removes it.
inline std::filesystem::path MakeScratchFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::path(testing::TempDir()) / (prefix + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}
