// Helpers shared by the library's GoogleTest files: fixtures, captured output,
// extractors through the exports, stand-ins for FFmpeg entries, and the one
// look inside an extractor.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "binding/media_entry_points.h"
#include "exercise.h"
#include "extractor/series_extractor.h"
#include "fixture_path.h"
#include "mediameta.h"
#include "printed_name.h"

// Runs a shell command and returns what it printed on standard output.
inline std::string RunCommand(const std::string& command) {
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return output;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) output.append(chunk, got);
    return output;
}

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
    fflush(stdout);
    testing::internal::CaptureStdout();
    action();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

struct ExtractorDeleter {
    void operator()(MetadataExtractor* extractor) const { DeleteMetadataExtractor(extractor); }
};
using ExtractorPtr = std::unique_ptr<MetadataExtractor, ExtractorDeleter>;

inline ExtractorPtr NewExtractor() { return ExtractorPtr(CreateMetadataExtractor()); }

inline ExtractorPtr OpenFixture(const std::string& name) {
    ExtractorPtr extractor = NewExtractor();
    EXPECT_EQ(OpenMetadataExtractor(extractor.get(), Fixture(name).c_str()), 1) << name;
    return extractor;
}

// These tests look inside the series they were built for (MEDIA_SERIES_ID):
// its table, its extractor, its structures.
namespace MEDIA_SERIES_NAMESPACE {

// Sets what no file gives at will: a demuxer's duration, for the length's arithmetic.
struct ExtractorInternals {
    static void SetDuration(::MetadataExtractor* extractor, int64_t duration) {
        static_cast<SeriesExtractor*>(extractor)->formatContext->duration = duration;
    }
};

}  // namespace MEDIA_SERIES_NAMESPACE
using namespace MEDIA_SERIES_NAMESPACE;

// Puts a stand-in into one entry of the FFmpeg table until the end of the scope,
// as EntryStandIn<&MediaEntryPoints::av_read_frame> standIn(&Replacement).
// The stand-in reaches the real function through Original().
template <auto Member>
class EntryStandIn {
public:
    using Entry = std::remove_reference_t<decltype(ffmpeg.*Member)>;
    explicit EntryStandIn(Entry standIn) {
        Original() = ffmpeg.*Member;
        ffmpeg.*Member = standIn;
    }
    ~EntryStandIn() { ffmpeg.*Member = Original(); }
    EntryStandIn(const EntryStandIn&) = delete;
    EntryStandIn& operator=(const EntryStandIn&) = delete;
    static Entry& Original() {
        static Entry original = nullptr;
        return original;
    }
};

// Counts the packets the library reads while it lives.
class PacketCounter {
public:
    PacketCounter() { count() = 0; }
    int Read() const { return count(); }
    void Reset() { count() = 0; }

private:
    static int& count() {
        static int packets = 0;
        return packets;
    }
    static int CountingRead(AVFormatContext* context, AVPacket* packet) {
        const int result = StandIn::Original()(context, packet);
        if (result >= 0) ++count();
        return result;
    }
    using StandIn = EntryStandIn<&MediaEntryPoints::av_read_frame>;
    StandIn standIn_{&CountingRead};
};
