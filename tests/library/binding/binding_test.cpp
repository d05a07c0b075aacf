// The binding layer. Binding runs once per process at load time, so each
// all-or-nothing case runs a probe process whose library search path holds
// stand-in FFmpeg libraries; the unbinding case undoes this process's own.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "binding/binding.h"
#include "binding/entry_point_list.h"
#include "binding/media_entry_points.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

#define MEDIA_LIBRARY_LINUX_FILE(library, linuxName, windowsName) linuxName,
const char* const kLoadOrder[] = {MEDIA_LIBRARIES(MEDIA_LIBRARY_LINUX_FILE)};
#undef MEDIA_LIBRARY_LINUX_FILE
constexpr int kLibraryCount = sizeof(kLoadOrder) / sizeof(kLoadOrder[0]);

#define MEDIA_LIBRARY_POSITION(library, linuxName, windowsName) library,
enum LibraryPosition { MEDIA_LIBRARIES(MEDIA_LIBRARY_POSITION) };
#undef MEDIA_LIBRARY_POSITION

struct BindCase {
    const char* name;
    // Which stand-in takes the place of the complete one at that position in
    // load order (-1: none): "broken" cannot be loaded, "incomplete" lacks one
    // entry that the library binds without calling.
    int replaced;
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
    for (int i = 0; i < kLibraryCount; ++i) {
        std::string variant = i == c.replaced ? c.replacement : "complete";
        fs::create_symlink(fs::path(MEDIAMETA_STUBS) / ("stub-" + variant) / kLoadOrder[i], dir / kLoadOrder[i]);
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
            for (int i = 0; i < kLibraryCount; ++i)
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
    testing::Values(BindCase{"complete", -1, nullptr, true, kLibraryCount},
                    BindCase{"first_missing", 0, "broken", false, 0},
                    BindCase{"fifth_missing", kLibraryCount - 1, "broken", false, kLibraryCount - 1},
                    BindCase{"uncalled_entry_missing", Avformat, "incomplete", false, kLibraryCount}),
    [](const testing::TestParamInfo<BindCase>& info) { return std::string(info.param.name); });

// No entry may point into libraries that were released. This process is bound
// to the system's FFmpeg like any other. Its own references keep the libraries
// mapped through the unbind, so that it can bind again for the tests after it
// and nothing FFmpeg allocated turns unreachable (a leak to LeakSanitizer).
TEST(Unbinding, ClearsEveryEntry) {
    ASSERT_TRUE(IsMediaBound());
    std::vector<void*> kept;
    for (const char* file : kLoadOrder) kept.push_back(dlopen(file, RTLD_NOW | RTLD_NOLOAD));
    UnbindMediaLibraries();
    EXPECT_FALSE(IsMediaBound());
#define EXPECT_ENTRY_CLEARED(library, function) EXPECT_EQ(ffmpeg.function, nullptr) << #function;
    MEDIA_ENTRY_POINTS(EXPECT_ENTRY_CLEARED)
#undef EXPECT_ENTRY_CLEARED
    ASSERT_TRUE(BindMediaLibraries());
    EXPECT_NE(ffmpeg.avformat_open_input, nullptr);
    for (void* library : kept)
        if (library != nullptr) dlclose(library);
}

}  // namespace
