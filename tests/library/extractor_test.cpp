// The extractor's life and its questions: open, close, queries, tags.
// Layer: the exports, as a host calls them; FFmpeg entries stood in where a case needs a demuxer that behaves so.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "extractor/series_extractor.h"
#include "log/diagnostic_lines.h"
#include "scratch_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Taken from the library's own header, so the expected text follows a rewording there. The
// audio-only test compares it with the whole captured output, so one extra line would fail it too.
const char* const kNoVideoLine = diagnostic_lines::kNoVideoStream;

// A snapshot of what a host can ask about a handle. Several tests fill it by position in the order
// video, audio, width, height, format, length, first tag, so {1, 1, 0, 0, 0, 0, 0} reads as both
// streams present and nothing else. Reordering or inserting a member silently changes what those
// literals mean.
struct Answers {
    int video, audio, width, height, format;
    int64_t length;
    int firstTag;
    // std::tie yields references to the members, so the comparison below covers each of them
    // without copying. A member left out of this list would be ignored by operator==, and tests
    // would pass whatever its value.
    auto Fields() const { return std::tie(video, audio, width, height, format, length, firstTag); }
    bool operator==(const Answers& other) const { return Fields() == other.Fields(); }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Answers. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Answers& a, std::ostream* out) {
    *out << "{video " << a.video << ", audio " << a.audio << ", size " << a.width << "x" << a.height << ", format "
         << a.format << ", length " << a.length << ", first tag " << a.firstTag << "}";
}

// Takes a null handle too. The result starts zeroed, so an export that leaves its outputs alone
// reads as 0. EnumMetadata restarts the tag walk and the next call consumes its first tag, so
// calling this disturbs a walk in progress. With a file open the length query prints a line, which
// is why callers that have one capture the output.
Answers AnswersOf(MetadataExtractor* extractor) {
    Answers answers{};
    char text[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
    answers.video = IsVideoPresent(extractor);
    answers.audio = IsAudioPresent(extractor);
    GetVideoSize(extractor, &answers.width, &answers.height);
    answers.format = GetFormat(extractor, text);
    answers.length = GetLengthMetadataExtractor(extractor);
    EnumMetadata(extractor, kContainerMetadata);
    answers.firstTag = GetNextMetadata(extractor, text, value);
    return answers;
}

// Holds for a null handle or one that has not opened anything. After an open has probed a file,
// the presence answers can stay 1, so those tests spell out their own expected values.
const Answers kNothingOpen{0, 0, 0, 0, 0, 0, 0};

TEST(Lifecycle, NewAndNullHandlesAnswerLikeNoFileOpen) {
    ExtractorPtr extractor = NewExtractor();
    ASSERT_NE(extractor, nullptr);
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(AnswersOf(extractor.get()), kNothingOpen); }), "");
    EXPECT_EQ(AnswersOf(nullptr), kNothingOpen);
    EXPECT_EQ(OpenMetadataExtractor(nullptr, Fixture("tagged.mkv").c_str()), 0);
    EXPECT_EQ(OpenMetadataExtractor(extractor.get(), nullptr), 0);
    uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_EQ(GetThumbnail(nullptr, pixel, 0, 1, 1), 0);
    // These two return nothing to compare: the test passes by getting through them without a
    // crash.
    CloseMetadataExtractor(nullptr);
    DeleteMetadataExtractor(nullptr);
}

// A failed open, a null path included, leaves no file open: the one open before is closed.
TEST(Lifecycle, OpenOfNullPathClosesTheOpenFile) {
    ExtractorPtr extractor = OpenFixture("tagged.mkv");
    EXPECT_EQ(OpenMetadataExtractor(extractor.get(), nullptr), 0);
    Answers answers{};
    uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_EQ(StdoutOf([&] {
                  answers = AnswersOf(extractor.get());
                  EXPECT_EQ(GetThumbnail(extractor.get(), pixel, 0, 1, 1), 0);
              }),
              "");
    // The two ones are the presence answers left from tagged.mkv. Size, format, length and first
    // tag fall back to 0, although the same file would give 320x180, 1 and 5 seconds if it were
    // still open.
    EXPECT_EQ(answers, (Answers{1, 1, 0, 0, 0, 0, 0}));
}

TEST(Lifecycle, AudioOnlyFileOpensWithoutVideo) {
    ExtractorPtr extractor = NewExtractor();
    std::string output =
        StdoutOf([&] { EXPECT_EQ(OpenMetadataExtractor(extractor.get(), Fixture("audio.m4a").c_str()), 1); });
    EXPECT_EQ(output, kNoVideoLine);
    EXPECT_EQ(IsVideoPresent(extractor.get()), 0);
    EXPECT_EQ(IsAudioPresent(extractor.get()), 1);
    // No video decoder: no size, no format name, no thumbnail, and no line for any of them.
    int32_t width = -1, height = -1;
    // The sentinel shows that a GetFormat answering 0 leaves the caller's buffer as it was,
    // whereas GetVideoSize must overwrite its -1 values with 0.
    char name[MEDIAMETA_TEXT_SIZE] = "unchanged";
    uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_EQ(StdoutOf([&] {
                  GetVideoSize(extractor.get(), &width, &height);
                  EXPECT_EQ(GetFormat(extractor.get(), name), 0);
                  EXPECT_EQ(GetThumbnail(extractor.get(), pixel, 0, 1, 1), 0);
              }),
              "");
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_STREQ(name, "unchanged");
}

TEST(Lifecycle, VideoWithoutDecoderFailsButKeepsTheProbe) {
    ExtractorPtr extractor = NewExtractor();
    EXPECT_EQ(OpenMetadataExtractor(extractor.get(), Fixture("nodecoder.mkv").c_str()), 0);
    // The file is closed again: every answer but the presence ones is that of no file.
    Answers answers{};
    EXPECT_EQ(StdoutOf([&] { answers = AnswersOf(extractor.get()); }), "");
    // Video is 1 because the probe found the stream before the open failed. Compare the audio-only
    // file, where having no video at all still lets the open succeed.
    EXPECT_EQ(answers, (Answers{1, 0, 0, 0, 0, 0, 0}));
}

// An open that fails on a missing path does not reset what an earlier probe found. A new handle
// therefore answers 0 and 0, while one that once opened tagged.mkv still answers 1 and 1 after a
// close and a failed open.
TEST(Lifecycle, MissingPathKeepsThePreviousStreamIndices) {
    ExtractorPtr extractor = NewExtractor();
    EXPECT_EQ(OpenMetadataExtractor(extractor.get(), Fixture("missing.mkv").c_str()), 0);
    EXPECT_EQ(IsVideoPresent(extractor.get()), 0);
    EXPECT_EQ(IsAudioPresent(extractor.get()), 0);

    ASSERT_EQ(OpenMetadataExtractor(extractor.get(), Fixture("tagged.mkv").c_str()), 1);
    CloseMetadataExtractor(extractor.get());
    EXPECT_EQ(OpenMetadataExtractor(extractor.get(), Fixture("missing.mkv").c_str()), 0);
    EXPECT_EQ(IsVideoPresent(extractor.get()), 1);
    EXPECT_EQ(IsAudioPresent(extractor.get()), 1);
}

// Why an open failed, in errno: the system's reason, a folder, a playlist, or
// not media. Run as a user other than root where the test is root, whom no
// file's mode refuses.
struct RefusalCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and must build
    // everything from `dir`. It runs while the test still has its starting user's rights.
    std::string (*make)(const fs::path& dir);  // returns the path to open
    int error;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// The temporary stream is destroyed at the end of its statement, so the text is on disk before the
// mode changes. Setting the mode explicitly makes it independent of the umask: 0644 lets another
// user read the file, so that a list or text file is refused for its content and not with EACCES.
std::string WrittenFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
    return path.string();
}

const RefusalCase kRefusals[] = {
    {"Missing", [](const fs::path& d) { return (d / "missing.mkv").string(); }, ENOENT},
    {"BelowAFile", [](const fs::path& d) { return WrittenFile(d / "file", "x") + "/clip.mkv"; }, ENOTDIR},
    {"Folder", [](const fs::path& d) { return d.string(); }, EISDIR},
    {"Unreadable",
     [](const fs::path& d) {
         // Mode 0600: the folder can be entered, so the refusal comes from the file itself.
         fs::copy_file(Fixture("cif.mp4"), d / "private.mp4");
         fs::permissions(d / "private.mp4", fs::perms::owner_read | fs::perms::owner_write);
         return (d / "private.mp4").string();
     },
     EACCES},
    {"InAClosedFolder",
     [](const fs::path& d) {
         // Here the folder is what refuses: with mode 0700 another user cannot look up names in
         // it, whatever the mode of the clip inside.
         fs::create_directory(d / "closed");
         fs::copy_file(Fixture("cif.mp4"), d / "closed/clip.mp4");
         fs::permissions(d / "closed", fs::perms::owner_all);
         return (d / "closed/clip.mp4").string();
     },
     EACCES},
    {"HlsPlaylist",
     [](const fs::path& d) {
         // The segment named by the playlist really exists beside it, so the refusal cannot be put
         // down to a missing file. The concat case below copies its clip for the same reason.
         fs::copy_file(Fixture("clip.ts"), d / "clip.ts");
         return WrittenFile(d / "list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nclip.ts\n#EXT-X-ENDLIST\n");
     },
     ENOTSUP},
    {"ConcatList",
     [](const fs::path& d) {
         fs::copy_file(Fixture("cif.mp4"), d / "cif.mp4");
         return WrittenFile(d / "list.ffconcat", "ffconcat version 1.0\nfile cif.mp4\n");
     },
     ENOTSUP},
    {"Text", [](const fs::path& d) { return WrittenFile(d / "notes.mkv", std::string(4096, 'x')); }, EINVAL},
};

class Refusals : public testing::TestWithParam<RefusalCase> {
protected:
    void SetUp() override {
        dir_ = MakeScratchFolder("mediameta-refusal");
        ASSERT_FALSE(dir_.empty());
        // The user that the test switches to must be able to enter the folder. If it could not,
        // cases such as the missing file would end in EACCES instead of their own error.
        fs::permissions(dir_, fs::perms(0755));
    }
    void TearDown() override {
        // The effective user differs from the real one only after the test has switched. It must
        // be switched back before the removal, because the other user may not delete files in a
        // folder it does not own.
        if (geteuid() != getuid()) ASSERT_EQ(seteuid(getuid()), 0);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_P(Refusals, SayWhyInErrno) {
    // The files are made before the switch of user, as copying and changing modes need the rights
    // of the folder's owner. seteuid leaves the real user id at root, which is what lets TearDown
    // switch back.
    const std::string path = GetParam().make(dir_);
    // Someone else than root, and not the files' owner.
    if (geteuid() == 0) ASSERT_EQ(seteuid(65534), 0);
    ExtractorPtr extractor = NewExtractor();
    // errno is cleared first, so a stale value cannot pass for the answer, and copied before any
    // expectation runs, since later calls may change it. The capture around the open must leave
    // errno as the open set it.
    errno = 0;
    int32_t opened = -1;
    StdoutOf([&] { opened = OpenMetadataExtractor(extractor.get(), path.c_str()); });
    const int error = errno;
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(error, GetParam().error) << std::strerror(error);
}

INSTANTIATE_TEST_SUITE_P(Files, Refusals, testing::ValuesIn(kRefusals), PrintedName());

TEST(Lifecycle, CloseReleasesEverythingAndCanRunAgain) {
    ExtractorPtr extractor = OpenFixture("tagged.mkv");
    uint8_t canvas[32 * 24 * 4];
    // The thumbnail and the started walk give the close more to release than a freshly opened file
    // would. The second close then meets a handle that has no file.
    ASSERT_EQ(GetThumbnail(extractor.get(), canvas, 0, 32, 24), 1);
    EnumMetadata(extractor.get(), kContainerMetadata);
    CloseMetadataExtractor(extractor.get());
    CloseMetadataExtractor(extractor.get());
    // What was released shows under the leak check (lifecycle); here, what a host sees:
    // no file, no walk, no thumbnail, and the last probe still answers the presence questions.
    Answers answers{};
    EXPECT_EQ(StdoutOf([&] {
                  answers = AnswersOf(extractor.get());
                  EXPECT_EQ(GetThumbnail(extractor.get(), canvas, 0, 32, 24), 0);
              }),
              "");
    EXPECT_EQ(answers, (Answers{1, 1, 0, 0, 0, 0, 0}));
}

TEST(Lifecycle, SecondFileReplacesTheFirstWithOrWithoutClose) {
    for (bool closeFirst : {true, false}) {
        ExtractorPtr extractor = OpenFixture("tagged.mkv");
        EnumMetadata(extractor.get(), kContainerMetadata);
        if (closeFirst) CloseMetadataExtractor(extractor.get());
        ASSERT_EQ(OpenMetadataExtractor(extractor.get(), Fixture("audio.m4a").c_str()), 1);
        // The walk started on the first file is over.
        char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
        // This must come before AnswersOf, which calls EnumMetadata and would start a new walk on
        // the second file, hiding one that had survived from the first.
        EXPECT_EQ(GetNextMetadata(extractor.get(), key, value), 0);
        Answers answers{};
        StdoutOf([&] { answers = AnswersOf(extractor.get()); });
        EXPECT_EQ(answers, (Answers{0, 1, 0, 0, 0, 3, 1}));
        // AnswersOf has already consumed the first tag, so the search for the title restarts the
        // walk to cover that tag as well.
        EnumMetadata(extractor.get(), kContainerMetadata);
        bool titled = false;
        while (GetNextMetadata(extractor.get(), key, value))
            titled = titled || (std::string(key) == "title" && std::string(value) == "Only sound");
        EXPECT_TRUE(titled) << "the tags are the second file's";
    }
}

// ---- Queries

struct QueryCase {
    const char* file;
    int video, audio, width, height, format;
    int64_t length;
    // What follows the fixed prefix of the line: the stream search's answer, then the length in
    // seconds. For tagged.mkv that is "0 5".
    const char* lengthLine;
};

void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.file; }

class Queries : public testing::TestWithParam<QueryCase> {};

TEST_P(Queries, AnswerWhatTheFileHolds) {
    const QueryCase& c = GetParam();
    ExtractorPtr extractor = OpenFixture(c.file);
    EXPECT_EQ(IsVideoPresent(extractor.get()), c.video);
    EXPECT_EQ(IsAudioPresent(extractor.get()), c.audio);
    // The starting values -1, 'x' and -1 differ from every expected answer, so a result that was
    // not written shows. For audio.m4a the size must become 0 and 0, while the name buffer must
    // keep its 'x'.
    int32_t width = -1, height = -1;
    GetVideoSize(extractor.get(), &width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    char name[MEDIAMETA_TEXT_SIZE];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(GetFormat(extractor.get(), name), c.format);
    if (c.format == 0) EXPECT_EQ(name[0], 'x');
    int64_t length = -1;
    EXPECT_EQ(StdoutOf([&] { length = GetLengthMetadataExtractor(extractor.get()); }),
              std::string("MetadataExtractor::GetLength(): ") + c.lengthLine + "\n");
    EXPECT_EQ(length, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Queries,
    testing::Values(QueryCase{"tagged.mkv", 1, 1, 320, 180, 1, 5,
                              "0 5"},  // 5.98 s: whole seconds truncate
                                       // The line shows the stream search's negative answer as it is.
                    QueryCase{"audio.m4a", 0, 1, 0, 0, 0, 3, "-1381258232 3"},
                    // No duration known: 0, not FFmpeg's sentinel.
                    QueryCase{"raw.h264", 1, 0, 320, 180, 1, 0, "0 0"},
                    QueryCase{"clip.ts", 1, 0, 320, 180, 1, 3, "0 3"}),
    [](const testing::TestParamInfo<QueryCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so the extension
        // goes: "audio.m4a" becomes "audio". Two cases sharing a stem would clash.
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

TEST(Queries, LengthTruncatesTowardZero) {
    ExtractorPtr extractor = OpenFixture("tagged.mkv");
    // Durations are in microseconds. -5999999 must give -5, where rounding down would give -6, and
    // -1 must give 0. INT64_MAX would overflow if anything were added before the division.
    const std::pair<int64_t, int64_t> cases[] = {{5999999, 5}, {-5999999, -5}, {6000000, 6},
                                                 {999999, 0},  {-1, 0},        {INT64_MAX, INT64_MAX / 1000000}};
    for (auto [duration, seconds] : cases) {
        ExtractorInternals::SetDuration(extractor.get(), duration);
        StdoutOf([&] { EXPECT_EQ(GetLengthMetadataExtractor(extractor.get()), seconds) << duration; });
    }
}

class FormatName : public testing::TestWithParam<const char*> {};

TEST_P(FormatName, IsWhatFfprobeCallsIt) {
    ExtractorPtr extractor = OpenFixture(GetParam());
    // These writer options drop the section headers and the key, leaving the bare value and a
    // newline. The emptiness check has to precede pop_back, which is undefined on an empty string.
    std::string expected = RunCommand("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 '" +
                                      Fixture(GetParam()) + "'");
    ASSERT_FALSE(expected.empty());
    expected.pop_back();
    char name[MEDIAMETA_TEXT_SIZE];
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(GetFormat(extractor.get(), name), 1);
    EXPECT_EQ(name, expected);
    // Not just the terminator: the rest of the buffer must be zero, so none of the 'x' filling
    // remains.
    for (size_t i = expected.size(); i < sizeof name; ++i) EXPECT_EQ(name[i], '\0') << i;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FormatName, testing::Values("tagged.mkv", "cif.mp4", "clip.ts", "raw.h264"),
                         PrintedName());

// ---- Tags

std::vector<std::pair<std::string, std::string>> FfprobeTags(const std::string& file, const std::string& selection) {
    std::vector<std::pair<std::string, std::string>> tags;
    for (const std::string& line :
         Lines(RunCommand("ffprobe -v error " + selection + " -of default=nw=1 '" + file + "'"))) {
        // Tag lines look like "TAG:title=Only sound". Here the first '=' is at index 9, so the key
        // is the 5 characters from index 4, "title", and the value starts at index 10. Splitting
        // at the first '=' keeps any further ones in the value.
        if (line.rfind("TAG:", 0) != 0) continue;
        size_t equals = line.find('=');
        tags.emplace_back(line.substr(4, equals - 4), line.substr(equals + 1));
    }
    return tags;
}

struct TagCase {
    const char* file;
    // Must name the same dictionary as the ffprobe selection in its row, or the two lists describe
    // different things.
    int source;
    const char* ffprobeSelection;
};

void PrintTo(const TagCase& c, std::ostream* out) { *out << c.file << " source " << c.source; }

class Tags : public testing::TestWithParam<TagCase> {};

TEST_P(Tags, AreAllOfFfprobesInOrder) {
    ExtractorPtr extractor = OpenFixture(GetParam().file);
    auto expected = FfprobeTags(Fixture(GetParam().file), GetParam().ffprobeSelection);
    auto actual = ReadTags(extractor.get(), GetParam().source);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].first, expected[i].first);
        // Long values are cut inside the 50-byte buffer.
        EXPECT_EQ(actual[i].second, expected[i].second.substr(0, actual[i].second.size()));
        // The prefix comparison above would accept a value cut too short, even an empty one. A
        // value of up to 49 bytes fits with its terminator, so it has to arrive whole.
        if (expected[i].second.size() < MEDIAMETA_TEXT_SIZE) EXPECT_EQ(actual[i].second, expected[i].second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Tags,
    testing::Values(TagCase{"tagged.mkv", kContainerMetadata, "-show_entries format_tags"},
                    TagCase{"tagged.mkv", kVideoMetadata, "-select_streams v:0 -show_entries stream_tags"},
                    TagCase{"tagged.mkv", kAudioMetadata, "-select_streams a:0 -show_entries stream_tags"},
                    TagCase{"audio.m4a", kContainerMetadata, "-show_entries format_tags"},
                    TagCase{"audio.m4a", kAudioMetadata, "-select_streams a:0 -show_entries stream_tags"}),
    [](const testing::TestParamInfo<TagCase>& info) {
        std::string name = info.param.file;
        // One file appears with several sources, so the source number is needed to keep the names
        // distinct.
        name = name.substr(0, name.find('.')) + "_source" + std::to_string(info.param.source);
        return name;
    });

TEST(TagEnumeration, LongMultiByteValueIsCutBetweenCharacters) {
    ExtractorPtr extractor = OpenFixture("tagged.mkv");
    std::string euros;
    // Sixteen euro signs of 3 bytes make 48 bytes. A seventeenth would need 51, but only 49 fit
    // before the terminator, so the cut falls at 48 and bytes 48 and 49 must be zero.
    for (int i = 0; i < 16; ++i) euros += "\xE2\x82\xAC";
    char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
    std::memset(value, 'x', sizeof value);
    EnumMetadata(extractor.get(), kContainerMetadata);
    bool found = false;
    while (GetNextMetadata(extractor.get(), key, value)) {
        if (std::string(key) != "DESCRIPTION") continue;
        found = true;
        EXPECT_EQ(value, euros);
        for (size_t i = euros.size(); i < sizeof value; ++i) EXPECT_EQ(value[i], '\0') << i;
    }
    EXPECT_TRUE(found);
}

TEST(TagEnumeration, MissingSourcesYieldNothing) {
    ExtractorPtr audioOnly = OpenFixture("audio.m4a");
    // Three ways to have no source: a valid one whose stream this file lacks, and two numbers,
    // above and below, that name no source.
    EXPECT_TRUE(ReadTags(audioOnly.get(), kVideoMetadata).empty());
    EXPECT_TRUE(ReadTags(audioOnly.get(), 7).empty());
    EXPECT_TRUE(ReadTags(audioOnly.get(), -1).empty());
}

TEST(TagEnumeration, RestartsFromTheFirstEntry) {
    ExtractorPtr extractor = OpenFixture("tagged.mkv");
    const auto all = FfprobeTags(Fixture("tagged.mkv"), "-show_entries format_tags");
    // With at least three tags, two steps leave the walk in the middle, so the restart is tested
    // on a walk that has not run out.
    ASSERT_GE(all.size(), 3u);
    char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
    EnumMetadata(extractor.get(), kContainerMetadata);
    GetNextMetadata(extractor.get(), key, value);
    GetNextMetadata(extractor.get(), key, value);
    EnumMetadata(extractor.get(), kContainerMetadata);
    ASSERT_EQ(GetNextMetadata(extractor.get(), key, value), 1);
    EXPECT_EQ(key, all[0].first);
    // Exhausted stays exhausted.
    EXPECT_EQ(ReadTags(extractor.get(), kContainerMetadata).size(), all.size());
    EXPECT_EQ(GetNextMetadata(extractor.get(), key, value), 0);
}

TEST(TagEnumeration, NothingBeforeEnumOrAfterClose) {
    char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
    // Refills both buffers before each call, so the empty strings have to come from this call and
    // not from an earlier one.
    auto expectEmpty = [&](MetadataExtractor* extractor) {
        std::memset(key, 'x', sizeof key);
        std::memset(value, 'x', sizeof value);
        EXPECT_EQ(GetNextMetadata(extractor, key, value), 0);
        EXPECT_EQ(key[0], '\0');
        EXPECT_EQ(value[0], '\0');
    };
    ExtractorPtr extractor = NewExtractor();
    expectEmpty(extractor.get());
    EnumMetadata(extractor.get(), kContainerMetadata);  // no file: nothing changes
    expectEmpty(extractor.get());
    ASSERT_EQ(OpenMetadataExtractor(extractor.get(), Fixture("tagged.mkv").c_str()), 1);
    // The EnumMetadata made before the open must not take effect now that a file is there: a walk
    // needs its own EnumMetadata after the open.
    expectEmpty(extractor.get());
    EnumMetadata(extractor.get(), kContainerMetadata);
    CloseMetadataExtractor(extractor.get());
    expectEmpty(extractor.get());
    EnumMetadata(extractor.get(), kContainerMetadata);
    expectEmpty(extractor.get());
}

// A thumbnail between two tags reads the file on, and a demuxer may then replace
// the tag dictionaries (chained Ogg does). This one does it on every packet:
// the walk still yields every tag of its source once, in order, and never reads
// a freed entry (run under the sanitizers).
AVDictionary* CopyOf(const AVDictionary* dictionary) {
    // The empty key with AV_DICT_IGNORE_SUFFIX matches each entry, and passing the previous entry
    // back continues after it. With flags 0 av_dict_set duplicates the strings, so the copy
    // outlives the original. An empty dictionary gives null, which is FFmpeg's own form of it.
    AVDictionary* copy = nullptr;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = ffmpeg.av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
        ffmpeg.av_dict_set(&copy, entry->key, entry->value, 0);
    return copy;
}

void Replace(AVDictionary** dictionary) {
    // The copy has to be made before the free. Afterwards the content is equal but the entries are
    // different allocations, so an entry pointer kept from before would dangle.
    AVDictionary* copy = CopyOf(*dictionary);
    ffmpeg.av_dict_free(dictionary);
    *dictionary = copy;
}

using ReadStandIn = EntryStandIn<&MediaEntryPoints::av_read_frame>;

int ReadReplacingTags(AVFormatContext* context, AVPacket* packet) {
    // The replacement happens before the real read, so even a read that fails or reaches the end
    // of the file has already swapped the container's and the streams' dictionaries.
    Replace(&context->metadata);
    for (unsigned i = 0; i < context->nb_streams; ++i) Replace(&context->streams[i]->metadata);
    return ReadStandIn::Original()(context, packet);
}

struct InterleavedCase {
    const char* file;
    int source;
    // The times go back and forth, such as 0, 3, 1, so the thumbnails are not one forward pass
    // through the file.
    int64_t thumbnailSeconds[3];  // one after each tag, in turn
};

void PrintTo(const InterleavedCase& c, std::ostream* out) { *out << c.file << " source " << c.source; }

class InterleavedWalk : public testing::TestWithParam<InterleavedCase> {};

TEST_P(InterleavedWalk, YieldsEveryTagOnceInOrder) {
    const InterleavedCase& c = GetParam();
    ExtractorPtr extractor = OpenFixture(c.file);
    // The reference list comes from a second extractor that makes no thumbnails. The temporary
    // handle lives until the end of this statement, and the list holds copies of the strings.
    const auto expected = ReadTags(OpenFixture(c.file).get(), c.source);
    // With fewer than two tags no thumbnail would fall between tags, and the test would prove
    // nothing.
    ASSERT_GE(expected.size(), 2u);
    std::vector<std::pair<std::string, std::string>> walked;
    char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
    uint8_t canvas[16 * 9 * 4];
    ReadStandIn replacingTags(&ReadReplacingTags);
    EnumMetadata(extractor.get(), c.source);
    // The size condition bounds a walk that starts over after each replacement: with 3 tags
    // expected it stops once 4 are collected, and the comparison below then fails instead of the
    // loop running on.
    for (size_t i = 0; GetNextMetadata(extractor.get(), key, value) && walked.size() <= expected.size(); ++i) {
        walked.emplace_back(key, value);
        EXPECT_EQ(GetThumbnail(extractor.get(), canvas, c.thumbnailSeconds[i % 3], 16, 9), 1);
    }
    EXPECT_EQ(walked, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, InterleavedWalk,
                         testing::Values(InterleavedCase{"faststart.mp4", kContainerMetadata, {0, 3, 1}},
                                         InterleavedCase{"faststart.mp4", kAudioMetadata, {4, 0, 2}},
                                         InterleavedCase{"tagged.mkv", kContainerMetadata, {5, 0, 2}},
                                         InterleavedCase{"tagged.mkv", kVideoMetadata, {1, 4, 0}}),
                         [](const testing::TestParamInfo<InterleavedCase>& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.')) + "_source" + std::to_string(info.param.source);
                         });

TEST(CopyText, FillsTheBufferAndNeverSplitsACharacter) {
    struct Case {
        std::string text, expected;
    };
    // The longest text that fits: 49 bytes and the terminator fill the 50-byte buffer. The cases
    // around it place a character across that limit. For example, 48 letters and a two-byte
    // character would need 50 bytes, so the whole character is dropped.
    const std::string e49(49, 'e');
    const Case cases[] = {
        {"", ""},
        {"short", "short"},
        {e49, e49},
        {e49 + "f", e49},
        {std::string(48, 'a') + "\xC3\xA9", std::string(48, 'a')},          // two-byte character across the cut
        {std::string(47, 'a') + "\xE2\x82\xAC", std::string(47, 'a')},      // three bytes, two inside
        {std::string(46, 'a') + "\xF0\x9F\x8E\xA5", std::string(46, 'a')},  // four bytes, three inside
        {std::string(47, 'a') + "\xC3\xA9" + "zz", std::string(47, 'a') + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        // One byte larger than CopyText may fill. The extra byte must still be 'x' afterwards,
        // which shows a write past the end, while the bytes after the text up to the limit must be
        // zero.
        char buffer[MEDIAMETA_TEXT_SIZE + 1];
        std::memset(buffer, 'x', sizeof buffer);
        CopyText(buffer, c.text.c_str());
        EXPECT_EQ(std::string(buffer), c.expected);
        for (size_t i = c.expected.size(); i < MEDIAMETA_TEXT_SIZE; ++i) EXPECT_EQ(buffer[i], '\0');
        EXPECT_EQ(buffer[MEDIAMETA_TEXT_SIZE], 'x');
    }
}

}  // namespace
