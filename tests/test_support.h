// Helpers shared by the library's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mediameta.h"

inline std::string Fixture(const std::string& name) { return std::string(MEDIAMETA_FIXTURES) + "/" + name; }

// Runs a shell command and returns what it printed on standard output.
inline std::string RunCommand(const std::string& command) {
    // The unique_ptr runs pclose on the way out but skips a null pipe, so a failed popen and a
    // silent command both give an empty string; the exit status is dropped.
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return output;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) output.append(chunk, got);
    return output;
}

// A newline ends a line and does not start another: "a\n\nb\n" gives "a", "" and "b", and a last
// line without a newline still counts.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Captures what the library prints on standard output while `action` runs.
template <typename Action>
std::string StdoutOf(Action action) {
    // Pushes out text printed earlier, which would otherwise land in the capture.
    fflush(stdout);
    testing::internal::CaptureStdout();
    action();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Lets ExtractorPtr free the handle through the library that created it.
struct ExtractorDeleter {
    void operator()(MetadataExtractor* extractor) const { DeleteMetadataExtractor(extractor); }
};
using ExtractorPtr = std::unique_ptr<MetadataExtractor, ExtractorDeleter>;

inline ExtractorPtr NewExtractor() { return ExtractorPtr(CreateMetadataExtractor()); }

// EXPECT_EQ records a failed open without stopping, so the caller still gets a non-opened
// extractor to work with.
inline ExtractorPtr OpenFixture(const std::string& name) {
    ExtractorPtr extractor = NewExtractor();
    EXPECT_EQ(OpenMetadataExtractor(extractor.get(), Fixture(name).c_str()), 1) << name;
    return extractor;
}
