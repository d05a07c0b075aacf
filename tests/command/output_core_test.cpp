// The output room called directly: the desktop cache's names and folders, URIs
// against GLib's own, and atomic writes.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "output/safe_write.h"
#include "output/thumbnail_cache.h"
#include "scratch_folder.h"

namespace {

// ---- The desktop's thumbnail cache: keys and names ----

TEST(CacheNamesTest, UrisAreSpelledAsGlibSpellsThemAndNamedByTheirMd5) {
    EXPECT_EQ(FileUri("/tmp/a b.mkv"), "file:///tmp/a%20b.mkv");
    // Dot segments are folded before escaping: "." goes, and ".." takes y with it. Two spellings
    // of one path thus share one URI, and so one cache name.
    EXPECT_EQ(FileUri("/x/./y/../z.mkv"), "file:///x/z.mkv");
    EXPECT_EQ(FileUri("/v/hash#and?query.mkv"), "file:///v/hash%23and%3Fquery.mkv");
    // Semicolon and brackets are escaped, while the next line's plus, ampersand, equals and at
    // sign stay. The cache name is the MD5 of this text, so one character escaped differently
    // would name another entry.
    EXPECT_EQ(FileUri("/v/per%cent;semi[1].mkv"), "file:///v/per%25cent%3Bsemi%5B1%5D.mkv");
    EXPECT_EQ(FileUri("/v/plus+amp&eq=at@.mkv"), "file:///v/plus+amp&eq=at@.mkv");
    EXPECT_EQ(FileUri("/v/\xc3\xa9t\xc3\xa9.mkv"), "file:///v/%C3%A9t%C3%A9.mkv");
    // A lone 0xFF is not valid UTF-8; it is escaped as a byte, not refused.
    EXPECT_EQ(FileUri("/v/\xff"), "file:///v/%FF");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative path is resolved against the working directory, so it gets the same URI as its
    // absolute form.
    EXPECT_EQ(FileUri("rel.mkv"), FileUri(std::string(cwd) + "/rel.mkv"));
    // The thumbnail cache's own example.
    EXPECT_EQ(CacheFileName("file:///home/jens/photos/me.png"), "c6ee772d9e49320e97ec29a7eb5b1697.png");
}

TEST(CacheNamesTest, FlavorsAreTheFourSizesByName) {
    EXPECT_EQ(FindFlavor("normal")->size, 128);
    EXPECT_EQ(FindFlavor("large")->size, 256);
    EXPECT_EQ(FindFlavor("x-large")->size, 512);
    EXPECT_EQ(FindFlavor("xx-large")->size, 1024);
    EXPECT_FALSE(FindFlavor("huge"));
    EXPECT_FALSE(FindFlavor("Normal"));
    // The second argument is the folder, below the cache's root, that FailurePath puts its entries
    // in; EntryPath uses the flavor's name there instead.
    const ThumbnailCache cache("/c", "fail/mediameta-1");
    EXPECT_EQ(cache.EntryPath(*FindFlavor("large"), "file:///home/jens/photos/me.png"),
              "/c/large/c6ee772d9e49320e97ec29a7eb5b1697.png");
    EXPECT_EQ(cache.FailurePath("file:///home/jens/photos/me.png"),
              "/c/fail/mediameta-1/c6ee772d9e49320e97ec29a7eb5b1697.png");
}

// Other users must not list what someone has thumbnailed: each level made is
// 0700 whatever the umask lets through, and a level that exists keeps its mode.
TEST(ThumbnailCacheTest, TheFoldersItMakesArePrivate) {
    namespace fs = std::filesystem;
    const fs::path home = MakeScratchFolder("cache_modes");
    ASSERT_FALSE(home.empty());
    // Set outright, so that the 0755 expected below shows an existing level left alone, whatever
    // mode the scratch folder was made with.
    ASSERT_EQ(chmod(home.c_str(), 0755), 0);
    // With a umask of 077 even folders asked for as 0777 would end up 0700 and the test would
    // prove nothing. The umask belongs to the whole process, so it is put back before the first
    // check that can leave the test.
    const mode_t umaskBefore = umask(0);
    std::string error;
    const bool made = ThumbnailCache::MakeFolders((home / "cache/thumbnails").string(), &error);
    umask(umaskBefore);
    EXPECT_TRUE(made) << error;
    for (const auto& [folder, mode] :
         {std::pair{home, 0755u}, {home / "cache", 0700u}, {home / "cache/thumbnails", 0700u}}) {
        struct stat status {};
        ASSERT_EQ(stat(folder.c_str(), &status), 0) << folder;
        // The mask 07777 takes in the set-id and sticky bits too, so a stray one fails the check.
        EXPECT_EQ(status.st_mode & 07777, mode) << folder;
    }
    fs::remove_all(home);
}

// ---- URIs of the thumbnail cache against GLib's own ----

class FileUriTest : public testing::TestWithParam<int> {};

TEST_P(FileUriTest, EachByteIsSpelledAsGlibSpellsIt) {
    const std::string path = std::string("/v/a") + static_cast<char>(GetParam()) + "b.mkv";
    gchar* glib = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    ASSERT_NE(glib, nullptr);
    EXPECT_EQ(FileUri(path), glib) << path;
    g_free(glib);
}

// Every byte a name can hold: all but NUL and the separator.
std::vector<int> EveryNameByte() {
    std::vector<int> bytes;
    for (int byte = 1; byte < 256; ++byte)
        if (byte != '/') bytes.push_back(byte);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Bytes, FileUriTest, testing::ValuesIn(EveryNameByte()),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

// ---- Atomic writes: the partial file ----

namespace fs = std::filesystem;

// Each test gets a scratch folder of its own, removed afterwards, so Names() can be compared with
// the complete list of what a write left behind.
class AtomicWriteTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchFolder("atomic_write");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Hidden names are listed too, which is how a leftover .part file shows up. Directory order is
    // unspecified, hence the sort.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

// Partial names whose random suffixes count up: 0xabc001, 0xabc002, ...
std::function<uint64_t()> Counting() {
    // The counter lives inside the lambda, so each call to Counting() starts afresh and its first
    // number is 0xabc001.
    return [next = uint64_t{0xabc000}]() mutable { return ++next; };
}

TEST_F(AtomicWriteTest, AFilePlantedAtThePartialNameIsLeftAsItIs) {
    std::ofstream(dir_ / ".t.png.abc001.part") << "mine";
    // The link dangles on purpose: opening the partial name through it would create "elsewhere",
    // which is checked for below.
    fs::create_symlink(dir_ / "elsewhere", dir_ / ".t.png.abc002.part");
    std::string error;
    int drawn = 0;
    // drawn is captured by reference, so the count reaches the test even if the callable is copied
    // on the way.
    const auto counting = [&drawn, next = Counting()]() mutable { return ++drawn, next(); };
    ASSERT_TRUE(WriteFileAtomically(WriteRoot{}, (dir_ / "t.png").string(), "picture", 7, 0644, &error, counting))
        << error;
    // The hidden names planted were the ones tried, and passed over.
    EXPECT_EQ(drawn, 3);
    EXPECT_EQ(Read(dir_ / "t.png"), "picture");
    EXPECT_EQ(Read(dir_ / ".t.png.abc001.part"), "mine");
    EXPECT_TRUE(fs::is_symlink(dir_ / ".t.png.abc002.part"));
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
    EXPECT_EQ(Names(), (std::vector<std::string>{".t.png.abc001.part", ".t.png.abc002.part", "t.png"}));
}

TEST_F(AtomicWriteTest, AFailedRenameLeavesNoPartialFile) {
    fs::create_directory(dir_ / "t.png");
    std::ofstream(dir_ / "t.png/inside") << "x";  // a folder that is not empty cannot be replaced
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(WriteRoot{}, (dir_ / "t.png").string(), "picture", 7, 0644, &error, Counting()));
    EXPECT_FALSE(error.empty());
    // Only the folder is left: the partial file had to be removed after the rename failed.
    EXPECT_EQ(Names(), std::vector<std::string>{"t.png"});
}

TEST_F(AtomicWriteTest, TheNameIsCutSoThatThePartialNameFits) {
    // The name already fills NAME_MAX, so a leading dot, a suffix and ".part" added to it whole
    // would be too long. Only the partial name may be shortened; the final one must come out
    // complete.
    const std::string longest(NAME_MAX, 'n');
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(WriteRoot{}, (dir_ / longest).string(), "x", 1, 0600, &error, Counting())) << error;
    EXPECT_EQ(Names(), std::vector<std::string>{longest});
    struct stat written {};
    ASSERT_EQ(stat((dir_ / longest).c_str(), &written), 0);
    // 0600 has no group or other bits for a usual umask to strip, so the mode can be compared
    // exactly.
    EXPECT_EQ(written.st_mode & 0777, 0600u);
}

}  // namespace
