// The run room called directly: what a worker's FFmpeg printed, and the workers'
// channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "printed_name.h"
#include "run/channel.h"
#include "run/file_log.h"

namespace {

// ---- What a worker's FFmpeg printed ----

// As av_log writes with colour forced on: the context in its class's colour, the
// message in its level's, the reset after the message's newline.
const std::string kFfmpegLog =
    "\033[0;35m[matroska,webm @ 0x5565b478e800] \033[0m\033[0;33mFormat matroska,webm detected only with low "
    "score of 1, misdetection possible!\n\033[0m"
    "\033[0;35m[matroska,webm @ 0x5565b478e800] \033[0m\033[1;31mEBML header parsing failed\n\033[0m"
    "MetadataExtractor::GetLength(): 0 5\n"
    "\033[0;36m[h264 @ 0x1] \033[0m\033[0;33mnon-existing PPS 0 referenced\n\033[0m"
    "\033[0;36m[h264 @ 0x1] \033[0mframe info\n";

// The sample has one red message, followed by plain and yellow ones, so the last error must
// survive three later lines. Its context is dropped from lastError but kept in the stored lines,
// where only the colour escapes go.
TEST(LogReaderTest, KeepsTheLastErrorWithoutItsContextAndTheFirstLinesWithoutColour) {
    // Whole, and cut anywhere: inside escapes and lines alike.
    for (size_t cut = 0; cut < kFfmpegLog.size(); cut += 7) {
        LogReader reader;
        // With cut 0 this feeds nothing and the next call gets the whole log, which is the uncut
        // case.
        reader.Feed(kFfmpegLog.data(), cut);
        reader.Feed(kFfmpegLog.data() + cut, kFfmpegLog.size() - cut);
        const FileLog log = reader.Take();
        EXPECT_EQ(log.lastError, "EBML header parsing failed") << cut;  // later warnings and plain lines are no errors
        // The sample is five lines long and nothing is left over below, so this holds only while
        // the limit is five; a change to kLogLinesShown needs a change to the sample.
        ASSERT_EQ(log.lines.size(), kLogLinesShown) << cut;
        EXPECT_EQ(log.lines[0],
                  "[matroska,webm @ 0x5565b478e800] Format matroska,webm detected only with low score of 1, "
                  "misdetection possible!");
        EXPECT_EQ(log.lines[2], "MetadataExtractor::GetLength(): 0 5");
        EXPECT_EQ(log.more, 0u);
        EXPECT_TRUE(reader.Take().lines.empty());  // taken: the next file starts empty
    }
}

TEST(LogReaderTest, CountsWhatItDoesNotKeepAndCutsLongLines) {
    LogReader reader;
    const std::string fatal = "\033[0;35m[mov @ 0x2] \033[0m\033[4;31mmoov atom not found\n\033[0m";
    // Every round is one complete message, which makes 500; the unfinished line fed afterwards is
    // the 501st.
    for (int i = 0; i < 500; ++i) reader.Feed(fatal.data(), fatal.size());
    const std::string longLine(5000, 'x');
    reader.Feed(longLine.data(), longLine.size());  // no newline: ended by Take
    const FileLog log = reader.Take();
    EXPECT_EQ(log.lines.size(), kLogLinesShown);
    // Kept and uncounted lines must add up to all that was fed: with five kept, 496 remain.
    EXPECT_EQ(log.more, 501u - kLogLinesShown);
    EXPECT_EQ(log.lastError, "moov atom not found");  // fatal and panic are underlined red
    // The remainder is reported as one closing line after the kept ones.
    EXPECT_EQ(VerboseLines(log).back(), "\u2026 " + std::to_string(501 - kLogLinesShown) + " more FFmpeg messages");
}

// One failure as first reported, what FFmpeg last said (empty for nothing), and the text expected
// once the two are joined.
struct ExplainCase {
    Issue::Kind kind;
    std::string error;
    std::string lastError;
    std::string explained;
};

void PrintTo(const ExplainCase& c, std::ostream* out) {
    *out << "kind " << static_cast<int>(c.kind) << " " << c.error << " then "
         << (c.lastError.empty() ? "nothing" : c.lastError);
}

class ExplainFailuresTest : public testing::TestWithParam<ExplainCase> {};

TEST_P(ExplainFailuresTest, AddsWhatFfmpegSaid) {
    FileReport report;
    // The error is recorded first because ExplainFailures rewrites the texts already in the
    // report.
    report.Error(GetParam().kind, GetParam().error);
    FileLog log;
    log.lastError = GetParam().lastError;
    ExplainFailures(log, &report);
    // Comparing the whole list also shows that the kind is unchanged and that no second error was
    // added.
    EXPECT_EQ(report.errors, (std::vector<Issue>{{GetParam().kind, GetParam().explained}}));
}

// Only kNotOpened and kNoPicture take FFmpeg's words. With none to add, kNotOpened falls back to
// "not a media file" while kNoPicture keeps its text; the other kinds here ignore the log.
INSTANTIATE_TEST_SUITE_P(
    Errors, ExplainFailuresTest,
    testing::Values(
        ExplainCase{Issue::kNotOpened, "could not open", "moov atom not found", "could not open: moov atom not found"},
        ExplainCase{Issue::kNotOpened, "could not open", "", "could not open: not a media file"},
        ExplainCase{Issue::kEmptyFile, "could not open: empty file", "x", "could not open: empty file"},
        ExplainCase{Issue::kNoPicture, "no picture at 0:00:01", "Invalid NAL unit size",
                    "no picture at 0:00:01: Invalid NAL unit size"},
        ExplainCase{Issue::kNoPicture, "no picture at 0:00:01", "", "no picture at 0:00:01"},
        ExplainCase{Issue::kNoPicture, "no picture for the contact sheet", "x", "no picture for the contact sheet: x"},
        ExplainCase{Issue::kTimedOut, "timed out after 60 s", "x", "timed out after 60 s"},
        // The kind decides, never the words.
        ExplainCase{Issue::kOther, "could not open", "x", "could not open"},
        ExplainCase{Issue::kOther, "no picture at 0:00:01", "x", "no picture at 0:00:01"}),
    PrintedName());

// ---- The workers' channel ----

TEST(ChannelTest, JobsAndReportsCrossAPipeByteForByte) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Job job;
    // The length is given explicitly because the embedded NUL would otherwise end the string; the
    // newline and the 0xff byte must cross untouched as well.
    job.input = std::string("odd\nname\0with nul\xff.mkv", 23);
    job.thumbnail = "-";
    job.keepExisting = true;
    job.previews = "previews/odd\nname";
    job.page = "page.html";
    job.walked = true;
    RenderedReport report;
    report.path = job.input;
    report.body = std::string(100000, 'x');  // larger than one read
    // The second error has no text, which must arrive as an empty text and not vanish from the
    // list.
    report.errors = {{Issue::kCrashed, "crashed: signal 11"}, {Issue::kOther, ""}};
    report.warnings = {};
    report.log = {"[mov @ 0x1] moov atom not found", "\u2026 3 more FFmpeg messages"};
    report.written = 2;
    report.kept = 1;
    report.cacheMade = 1;
    // The job is small enough to wait in the pipe's buffer, so it can be sent before anything
    // reads.
    ASSERT_TRUE(SendMessage(ends[1], JobMessage(job)));
    // The report is larger than a Linux pipe holds by default, so sending it from this thread
    // would block before the reader gets its turn.
    std::thread writer([&] { SendMessage(ends[1], ReportMessage(report)); });
    MessageReader reader(ends[0]);
    Message message;
    Job received;
    ASSERT_TRUE(reader.Receive(&message));
    ASSERT_TRUE(ReadJob(message, &received));
    EXPECT_EQ(received.input, job.input);
    EXPECT_EQ(received.thumbnail, "-");
    EXPECT_TRUE(received.keepExisting);
    EXPECT_TRUE(received.walked);
    EXPECT_EQ(received.sheet, "");
    EXPECT_EQ(received.previews, job.previews);
    EXPECT_EQ(received.page, job.page);
    RenderedReport back;
    ASSERT_TRUE(reader.Receive(&message));
    // Joined only after the report has been received, since the writer can't finish until the pipe
    // is drained.
    writer.join();
    ASSERT_TRUE(ReadReport(message, &back));
    EXPECT_EQ(back.path, report.path);
    EXPECT_EQ(back.body, report.body);
    EXPECT_EQ(back.errors, report.errors);
    EXPECT_EQ(back.warnings, report.warnings);
    EXPECT_EQ(back.log, report.log);
    EXPECT_EQ(back.written, 2u);
    EXPECT_EQ(back.kept, 1u);
    EXPECT_EQ(back.cacheMade, 1u);
    EXPECT_EQ(back.cacheCurrent, 0u);
    // This is the last write end; while it stayed open, the next Receive would wait for more bytes
    // instead of meeting the end.
    close(ends[1]);
    EXPECT_FALSE(reader.Receive(&message));  // the pipe's end
    close(ends[0]);
}

// The bytes SendMessage writes for `message`.
std::string BytesOf(const Message& message) {
    int ends[2];
    // The empty result is caught by the caller's check that the bytes are not empty.
    if (pipe(ends) != 0) return "";
    // Nothing reads until the whole message is written, so this works only for messages that fit
    // in the pipe's buffer.
    SendMessage(ends[1], message);
    // Must come before the loop, which ends when read returns 0, and that needs every write end
    // closed.
    close(ends[1]);
    std::string bytes;
    char chunk[256];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(got));
    close(ends[0]);
    return bytes;
}

class ChannelRoundTripTest : public testing::TestWithParam<Message> {};

// Taken whole at its last byte and not one byte before, with the next message's
// bytes left as they were; empty parts, at the end too, are parts.
TEST_P(ChannelRoundTripTest, AMessageIsTakenOnlyOnceWhole) {
    const std::string bytes = BytesOf(GetParam());
    ASSERT_FALSE(bytes.empty());
    std::string buffer;
    Message message;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Checked before byte i is added, so the buffer is tried at every length from 0 to one
        // short of whole.
        EXPECT_FALSE(TakeMessage(&buffer, &message)) << "after " << i << " of " << bytes.size() << " bytes";
        buffer += bytes[i];
    }
    ASSERT_TRUE(TakeMessage(&buffer, &message)) << "whole after " << bytes.size() << " bytes";
    EXPECT_EQ(message, GetParam());
    EXPECT_TRUE(buffer.empty());
    // A second message right behind the first shows that taking one removes exactly its own bytes.
    const std::string next = BytesOf(FatalMessage("next"));
    buffer = bytes + next;
    ASSERT_TRUE(TakeMessage(&buffer, &message));
    EXPECT_EQ(message, GetParam());
    EXPECT_EQ(buffer, next);
}

// The messages above, in their order.
std::string MessageCaseName(const testing::TestParamInfo<Message>& info) {
    // Matched to the values by position alone: a new message needs its name at the same index, or
    // the lookup runs past the array.
    const char* names[] = {"Fatal", "NoField", "OneEmptyField", "KindAndEmptyText", "ThirdFieldOnly", "FourNulBytes"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Messages, ChannelRoundTripTest,
                         testing::Values(FatalMessage("no FFmpeg"), Message{}, Message{""}, Message{"report", ""},
                                         Message{"", "", "x"}, Message{std::string("\0\0\0\0", 4)}),
                         MessageCaseName);

// Every kind crosses the channel as itself, in errors and warnings; a kind the
// parent does not know is no report.
TEST(ChannelTest, EveryKindCrossesAsItself) {
    RenderedReport report;
    report.path = "clip.mkv";
    // Runs up to kKindCount, so a kind added before it is covered without touching this test.
    for (int kind = 0; kind < Issue::kKindCount; ++kind) {
        report.errors.push_back({static_cast<Issue::Kind>(kind), "error " + std::to_string(kind)});
        report.warnings.push_back({static_cast<Issue::Kind>(kind), "warning " + std::to_string(kind)});
    }
    RenderedReport back;
    ASSERT_TRUE(ReadReport(ReportMessage(report), &back));
    EXPECT_EQ(back.errors, report.errors);
    EXPECT_EQ(back.warnings, report.warnings);

    // Cut down to one error so that the search finds that error's text and the field before it is
    // its kind.
    report.errors = {{Issue::kNoVideo, "no video"}};
    Message message = ReportMessage(report);
    const auto text = std::find(message.begin(), message.end(), "no video");
    ASSERT_NE(text, message.end());
    ASSERT_EQ(*(text - 1), std::to_string(Issue::kNoVideo));  // the kind goes just before its text
    *(text - 1) = std::to_string(Issue::kKindCount);
    // kKindCount is the first number past the known kinds, so it tests the edge of the accepted
    // range.
    EXPECT_FALSE(ReadReport(message, &back));
}

TEST(ChannelTest, AFatalLineIsNeitherReportNorJob) {
    const Message message = FatalMessage("no FFmpeg");
    // The first field names the sort of message, and both readers must refuse one that is not
    // theirs.
    EXPECT_EQ(message, (Message{"fatal", "no FFmpeg"}));
    RenderedReport report;
    EXPECT_FALSE(ReadReport(message, &report));
    Job job;
    EXPECT_FALSE(ReadJob(message, &job));
}

}  // namespace
