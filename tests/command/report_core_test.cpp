// The report room called directly: lengths as clock times, and text made safe
// for terminals and JSON.
#include <gtest/gtest.h>

#include <string>

#include "report/counted.h"
#include "report/terminal_text.h"
#include "report/time_text.h"

namespace {

// ---- Lengths ----

TEST(FormatLengthTest, HoursMinutesSecondsHoursUnbounded) {
    // Hours always show, with no leading zero, while minutes and seconds are padded to two digits.
    EXPECT_EQ(FormatLength(0), "0:00:00");
    EXPECT_EQ(FormatLength(59), "0:00:59");
    EXPECT_EQ(FormatLength(61), "0:01:01");
    EXPECT_EQ(FormatLength(3600), "1:00:00");
    // 360000 s is exactly 100 hours, so the hours neither roll over into days nor stop at two
    // digits, and the 59 left over lands in the seconds.
    EXPECT_EQ(FormatLength(360000 + 59), "100:00:59");
}

// ---- Text for terminals and JSON ----

struct TextCase {
    // Serves as the suffix of the test's name too, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // A std::string rather than a C string, so that a case can carry a NUL byte inside its text.
    std::string text;
    std::string terminal;  // TerminalSafe
    bool utf8;
    // Unlike the terminal form, this one keeps valid control characters as they are and doubles
    // each backslash, so that a literal \x41 in the text can't be mistaken for an escaped byte.
    std::string bytes;  // EscapedBytes
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of TextCase; a
// failure then shows the case's name.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TerminalTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(TerminalTextTest, ControlsAndBrokenUtf8AreEscapedAndTheRestKept) {
    EXPECT_EQ(TerminalSafe(GetParam().text), GetParam().terminal);
    EXPECT_EQ(IsUtf8(GetParam().text), GetParam().utf8);
    EXPECT_EQ(EscapedBytes(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalTextTest,
    testing::Values(TextCase{"Plain", "clip 1.mkv", "clip 1.mkv", true, "clip 1.mkv"},
                    TextCase{"Escape", "\x1b[31mred", "\\x1b[31mred", true, "\x1b[31mred"},
                    TextCase{"NewlineAndTab", "a\nb\tc", "a\\nb\\tc", true, "a\nb\tc"},
                    TextCase{"Nul", std::string("a\0b", 3), "a\\x00b", true, std::string("a\0b", 3)},
                    TextCase{"Delete", "a\x7f", "a\\x7f", true, "a\x7f"},
                    TextCase{"C1Control",
                             "a\xc2\x9b"
                             "b",
                             "a\\u009bb", true,
                             "a\xc2\x9b"
                             "b"},
                    TextCase{"Accents", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", true, "\xc3\xa9t\xc3\xa9"},
                    TextCase{"FourByteCharacter", "\xf0\x9f\x8e\xac", "\xf0\x9f\x8e\xac", true, "\xf0\x9f\x8e\xac"},
                    TextCase{"StrayByte", "a\xff", "a\\xff", false, "a\\xff"},
                    TextCase{"Overlong", "\xc0\xaf", "\\xc0\\xaf", false, "\\xc0\\xaf"},
                    TextCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", false, "\\xed\\xa0\\x80"},
                    TextCase{"Truncated", "a\xe2\x82", "a\\xe2\\x82", false, "a\\xe2\\x82"},
                    TextCase{"Backslash", "a\\b", "a\\b", true, "a\\\\b"},
                    TextCase{"BackslashBesideAStrayByte", "a\\x41\xff", "a\\x41\\xff", false, "a\\\\x41\\xff"},
                    // The edges of each range that is escaped.
                    TextCase{"LastC0Control", "\x1f", "\\x1f", true, "\x1f"}, TextCase{"Space", " ", " ", true, " "},
                    TextCase{"Tilde", "~", "~", true, "~"},
                    TextCase{"FirstC1Control", "\xc2\x80", "\\u0080", true, "\xc2\x80"},
                    TextCase{"LastC1Control", "\xc2\x9f", "\\u009f", true, "\xc2\x9f"},
                    TextCase{"NoBreakSpace", "\xc2\xa0", "\xc2\xa0", true, "\xc2\xa0"},
                    TextCase{"LastBeforeSurrogates", "\xed\x9f\xbf", "\xed\x9f\xbf", true, "\xed\x9f\xbf"},
                    TextCase{"FirstAfterSurrogates", "\xee\x80\x80", "\xee\x80\x80", true, "\xee\x80\x80"},
                    TextCase{"LastSurrogate", "\xed\xbf\xbf", "\\xed\\xbf\\xbf", false, "\\xed\\xbf\\xbf"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

struct CountedCase {
    size_t count;
    Noun noun;
    const char* words;
};

class CountedTest : public ::testing::TestWithParam<CountedCase> {};

// Zero counts as plural, so the singular is chosen by equality with one and not by "fewer than
// two".
TEST_P(CountedTest, OneIsSingularEveryOtherCountPlural) {
    EXPECT_EQ(Counted(GetParam().count, GetParam().noun), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(Nouns, CountedTest,
                         ::testing::Values(CountedCase{0, Noun::kFile, "0 files"},
                                           CountedCase{1, Noun::kFile, "1 file"},
                                           CountedCase{2, Noun::kFolder, "2 folders"},
                                           CountedCase{1, Noun::kFailureRecord, "1 failure record"},
                                           CountedCase{1, Noun::kFifo, "1 FIFO"},
                                           CountedCase{12, Noun::kOtherFile, "12 other files"}));
