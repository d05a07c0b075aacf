// Binding runs once per process at load time, so each case runs a probe
// process whose library search path holds stand-in FFmpeg libraries.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const char* const kLoadOrder[] = {"libswresample.so.4", "libavcodec.so.59", "libswscale.so.6", "libavformat.so.59",
                                  "libavutil.so.57"};

struct BindCase {
    const char* name;
    // Which stand-in takes the place of a complete one: "broken" cannot be
    // loaded, "incomplete" lacks one entry nothing calls.
    const char* replaced;
    const char* replacement;
    bool service;
    int loaded;  // how many libraries were loaded before the bind ended
};

void PrintTo(const BindCase& c, std::ostream* out) { *out << c.name; }

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Binding : public testing::TestWithParam<BindCase> {};

TEST_P(Binding, IsAllOrNothing) {
    const BindCase& c = GetParam();
    fs::path dir = fs::temp_directory_path() / ("mediameta-binding-" + std::to_string(getpid()) + "-" + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* file : kLoadOrder) {
        std::string variant = c.replaced != nullptr && std::string(file) == c.replaced ? c.replacement : "complete";
        fs::create_symlink(fs::path(MEDIAMETA_STUBS) / ("stub-" + variant) / file, dir / file);
    }
    fs::path log = dir / "events.log";
    std::string output = RunCommand("STUB_LOG='" + log.string() + "' LD_LIBRARY_PATH='" + dir.string() + "' '" +
                                    MEDIAMETA_BINDING_PROBE + "'");

    std::string expectedOutput = std::string("service ") + (c.service ? "1" : "0") + "\n";
    if (c.service)
        for (const char* file : kLoadOrder) expectedOutput += std::string("mapped /stub-complete/") + file + "\n";
    std::vector<std::string> lines = Lines(output);
    std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        auto rank = [](const std::string& line) {
            for (int i = 0; i < 5; ++i)
                if (line.find(kLoadOrder[i]) != std::string::npos) return i;
            return -1;
        };
        return rank(a) < rank(b);
    });
    std::string mapped;
    for (const std::string& line : lines) mapped += line + "\n";
    EXPECT_EQ(mapped, expectedOutput);

    // Released in load order: at once after a failed bind (nothing is mapped
    // when the probe looks), at exit after a successful one.
    std::string expectedEvents;
    for (int i = 0; i < c.loaded; ++i) expectedEvents += std::string("load ") + kLoadOrder[i] + "\n";
    for (int i = 0; i < c.loaded; ++i) expectedEvents += std::string("unload ") + kLoadOrder[i] + "\n";
    EXPECT_EQ(ReadFile(log), expectedEvents);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    StandIns, Binding,
    testing::Values(BindCase{"complete", nullptr, nullptr, true, 5},
                    BindCase{"first_missing", "libswresample.so.4", "broken", false, 0},
                    BindCase{"fifth_missing", "libavutil.so.57", "broken", false, 4},
                    BindCase{"uncalled_entry_missing", "libavformat.so.59", "incomplete", false, 5}),
    [](const testing::TestParamInfo<BindCase>& info) { return std::string(info.param.name); });

}  // namespace
