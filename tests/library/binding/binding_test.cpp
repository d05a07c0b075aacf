// The binding layer. Binding runs once per process at load time, so each case
// runs a probe process whose library search path holds stand-in FFmpeg
// libraries of several series; the unbinding case undoes this process's own.
#include "binding/binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "binding/media_entry_points.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

#define MEDIA_LIBRARY_POSITION(library, stem) library,
enum LibraryPosition { MEDIA_LIBRARIES(MEDIA_LIBRARY_POSITION) kLibraryCount };
#undef MEDIA_LIBRARY_POSITION

// Every series' Linux file names in load order, newest series first.
const std::vector<std::pair<int, std::vector<std::string>>>& SeriesFiles() {
    static const auto files = [] {
#define MEDIA_LIBRARY_STEM(library, stem) stem,
        const char* const stems[] = {MEDIA_LIBRARIES(MEDIA_LIBRARY_STEM)};
#undef MEDIA_LIBRARY_STEM
        std::vector<std::pair<int, std::vector<std::string>>> all;
#define MEDIA_SERIES_FILES(series, release, swresample, avcodec, swscale, avformat, avutil)         \
    all.push_back({series, {}});                                                                    \
    for (int major : {swresample, avcodec, swscale, avformat, avutil})                              \
        all.back().second.push_back(std::string("lib") + stems[all.back().second.size()] + ".so." + \
                                    std::to_string(major));
        MEDIA_SERIES(MEDIA_SERIES_FILES)
#undef MEDIA_SERIES_FILES
        return all;
    }();
    return files;
}

const std::vector<std::string>& FilesOf(int series) {
    for (const auto& [number, files] : SeriesFiles())
        if (number == series) return files;
    static const std::vector<std::string> none;
    return none;
}

// One series as laid out for a case: its files complete but the one at
// `position`, which is of `variant` ("broken" cannot be loaded, "incomplete"
// lacks an entry that the library binds without calling); position -1: all
// complete. Every series a case does not lay out has its first file broken,
// so that the machine's own FFmpeg is never reached.
struct LaidOut {
    int series;
    int position;
    const char* variant;
};

struct BindCase {
    const char* name;
    std::vector<LaidOut> series;  // newest first
    int bound;                    // the series that binds, 0 none
};

void PrintTo(const BindCase& c, std::ostream* out) { *out << c.name; }

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the library loads and releases, series by series, newest first: a
// series that fails is released whole before the next is tried; the one
// bound is released at exit.
std::string ExpectedEvents(const BindCase& c) {
    std::string events;
    for (const auto& [series, files] : SeriesFiles()) {
        const auto laid =
            std::find_if(c.series.begin(), c.series.end(), [&](const LaidOut& l) { return l.series == series; });
        int loaded = 0;  // masked: its first file is broken
        if (laid != c.series.end())
            loaded = laid->position >= 0 && std::string(laid->variant) == "broken" ? laid->position : kLibraryCount;
        for (int i = 0; i < loaded; ++i) events += "load " + files[i] + "\n";
        for (int i = 0; i < loaded; ++i) events += "unload " + files[i] + "\n";
        if (series == c.bound) break;
    }
    return events;
}

class Binding : public testing::TestWithParam<BindCase> {};

TEST_P(Binding, TakesTheNewestCompleteSeriesWhole) {
    const BindCase& c = GetParam();
    fs::path dir = fs::temp_directory_path() / ("mediameta-binding-" + std::to_string(getpid()) + "-" + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [series, files] : SeriesFiles()) {
        const auto laid =
            std::find_if(c.series.begin(), c.series.end(), [&](const LaidOut& l) { return l.series == series; });
        for (int i = 0; i < kLibraryCount; ++i) {
            std::string variant = "complete";
            if (laid == c.series.end()) {
                if (i != 0) continue;
                variant = "broken";
            } else if (i == laid->position) {
                variant = laid->variant;
            }
            fs::create_symlink(
                fs::path(MEDIAMETA_STUBS) / ("stub-" + variant + "-" + std::to_string(series)) / files[i],
                dir / files[i]);
        }
    }
    fs::path log = dir / "events.log";
    std::string output = RunCommand("STUB_LOG='" + log.string() + "' LD_LIBRARY_PATH='" + dir.string() + "' '" +
                                    MEDIAMETA_BINDING_PROBE + "'");

    // Only the bound series' files stay mapped, in load order.
    std::string expectedOutput = std::string("service ") + (c.bound != 0 ? "1" : "0") + "\n";
    for (const std::string& file : FilesOf(c.bound))
        expectedOutput += "mapped /stub-complete-" + std::to_string(c.bound) + "/" + file + "\n";
    std::vector<std::string> lines = Lines(output);
    const std::vector<std::string>& order = FilesOf(c.bound);
    std::stable_sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        auto rank = [&](const std::string& line) {
            for (size_t i = 0; i < order.size(); ++i)
                if (line.size() >= order[i].size() &&
                    line.compare(line.size() - order[i].size(), order[i].size(), order[i]) == 0)
                    return int(i);
            return -1;
        };
        return rank(a) < rank(b);
    });
    std::string mapped;
    for (const std::string& line : lines) mapped += line + "\n";
    EXPECT_EQ(mapped, expectedOutput);
    EXPECT_EQ(ReadFile(log), ExpectedEvents(c));
    fs::remove_all(dir);
}

constexpr int kNewest = MEDIAMETA_NEWEST_SERIES;

INSTANTIATE_TEST_SUITE_P(
    StandIns, Binding,
    testing::Values(
        BindCase{"newest_of_two_complete_series_wins", {{kNewest, -1, ""}, {59, -1, ""}}, kNewest},
        BindCase{"series_whose_last_file_is_missing_is_skipped", {{kNewest, Avutil, "broken"}, {59, -1, ""}}, 59},
        BindCase{"series_lacking_an_uncalled_entry_is_skipped", {{kNewest, Avformat, "incomplete"}, {59, -1, ""}}, 59},
        // avformat 61 and avcodec 59 lie side by side: never taken together.
        BindCase{"mixed_series_are_refused", {{61, Avcodec, "broken"}, {59, Swresample, "broken"}}, 0},
        BindCase{"the_only_series_lacking_an_uncalled_entry_is_refused", {{59, Avformat, "incomplete"}}, 0},
        BindCase{"no_series_at_all", {}, 0}),
    [](const testing::TestParamInfo<BindCase>& info) { return std::string(info.param.name); });

// The rest of the library's tests look inside the series they were built for.
TEST(BoundSeries, IsTheOneTheseTestsWereBuiltFor) {
    EXPECT_EQ(BoundMediaSeries(), MEDIA_SERIES_ID)
        << "these tests were built for FFmpeg's libavformat " << MEDIA_SERIES_ID
        << " and must run where it is the newest series installed (scripts/test-series.sh)";
}

// No entry may point into libraries that were released. This process is bound
// to the machine's FFmpeg like any other. Its own references keep the libraries
// mapped through the unbind, so that it can bind again for the tests after it
// and nothing FFmpeg allocated turns unreachable (a leak to LeakSanitizer).
TEST(Unbinding, ClearsEveryEntry) {
    ASSERT_TRUE(IsMediaBound());
    std::vector<void*> kept;
    for (const std::string& file : FilesOf(MEDIA_SERIES_ID))
        kept.push_back(dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD));
    UnbindMediaLibraries();
    EXPECT_FALSE(IsMediaBound());
    EXPECT_EQ(BoundMediaSeries(), 0);
#define EXPECT_ENTRY_CLEARED(library, function) EXPECT_EQ(ffmpeg.function, nullptr) << #function;
    MEDIA_SERIES_ENTRY_POINTS(EXPECT_ENTRY_CLEARED)
#undef EXPECT_ENTRY_CLEARED
    ASSERT_TRUE(BindMediaLibraries());
    EXPECT_EQ(BoundMediaSeries(), MEDIA_SERIES_ID);
    EXPECT_NE(ffmpeg.avformat_open_input, nullptr);
    for (void* library : kept)
        if (library != nullptr) dlclose(library);
}

}  // namespace
