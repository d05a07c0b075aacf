// The cli room's words: --help, the manual page and README name the same options.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/option_help.h"

namespace {

// ---- One source for the options: help, manual page and README agree ----

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(MEDIAMETA_SOURCE_DIR) + "/" + relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> Known() {
    const std::vector<std::string> names = OptionNames();
    return {names.begin(), names.end()};
}

TEST(OptionDocumentationTest, TheManualPageNamesEveryOptionAndNoOther) {
    const std::string page = ReadFile(MEDIAMETA_MANUAL_PAGE);
    ASSERT_FALSE(page.empty());
    // The options are the .TP entries of OPTIONS: ".B \-\-json", ".BR \-t ", " \-\-thumbnail ...".
    const size_t from = page.find(".SH OPTIONS"), to = page.find(".SH ", from + 1);
    ASSERT_NE(from, std::string::npos);
    std::istringstream lines(page.substr(from, to - from));
    std::set<std::string> documented;
    const std::regex name(R"((?:^|[\s"])((?:\\-){1,2}[a-z][a-z\\-]*))");
    for (std::string line, before; std::getline(lines, line); before = line) {
        if (before != ".TP") continue;
        for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it) {
            const std::string option = std::regex_replace((*it)[1].str(), std::regex(R"(\\-)"), "-");
            EXPECT_TRUE(documented.insert(option).second) << option << " has two entries";
        }
    }
    EXPECT_EQ(documented, Known());
}

TEST(OptionDocumentationTest, ReadmesOptionListNamesEveryOptionAndNoOther) {
    const std::string readme = ReadSource("README.md");
    const std::string start = "Options of the command (";
    const size_t from = readme.find(start);
    ASSERT_NE(from, std::string::npos) << "README has no line starting \"" << start << "\"";
    const std::string list = readme.substr(from, readme.find("\n\n", from) - from);
    std::set<std::string> listed;
    const std::regex name(R"(`(-{1,2}[a-z][a-z-]*)`)");
    for (std::sregex_iterator it(list.begin(), list.end(), name), end; it != end; ++it) listed.insert((*it)[1].str());
    EXPECT_EQ(listed, Known());
}

TEST(OptionDocumentationTest, HelpShowsEveryOption) {
    char program[] = "mediameta", help[] = "--help";
    char* argv[] = {program, help};
    TypedOptions typed;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ParseCommandLine(2, argv, &typed), 0);
    const std::string text = testing::internal::GetCapturedStdout();
    for (const std::string& option : Known()) {
        const std::regex shown("(^|[ ,])" + option + "([ ,=\n]|$)");
        EXPECT_TRUE(std::regex_search(text, shown)) << option;
    }
    EXPECT_EQ(text.find("--worker"), std::string::npos);  // hidden
}

// ---- Each option's long help: one table, printed by --help, made into the manual page ----

std::string Help(const char* flag);

std::string Flat(const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); }

// The generated page as a reader sees it: no fonts, escapes spelled out.
std::string PageWords(std::string page) {
    for (const auto& [roff, text] : std::vector<std::pair<std::string, std::string>>{{"\\fB", ""},
                                                                                     {"\\fI", ""},
                                                                                     {"\\fR", ""},
                                                                                     {"\\&", ""},
                                                                                     {"\\-", "-"},
                                                                                     {"\\e", "\\"},
                                                                                     {"\\(lq", "\u201c"},
                                                                                     {"\\(rq", "\u201d"},
                                                                                     {"\\[u2026]", "\u2026"},
                                                                                     {"\\(<=", "\u2264"}})
        for (size_t at; (at = page.find(roff)) != std::string::npos;) page.replace(at, roff.size(), text);
    return Flat(page);
}

TEST(OptionDocumentationTest, EachOptionsLongHelpIsInHelpAndInTheManualPageWordForWord) {
    std::set<std::string> tabled;
    for (const OptionHelp& entry : OptionHelps()) {
        std::istringstream names(entry.names);
        for (std::string name; std::getline(names, name, ',');) EXPECT_TRUE(tabled.insert(name).second) << name;
    }
    EXPECT_EQ(tabled, Known());
    const std::string help = Flat(Help("--help")), page = PageWords(ReadFile(MEDIAMETA_MANUAL_PAGE));
    ASSERT_FALSE(page.empty());
    for (const OptionHelp& entry : OptionHelps()) {
        const std::string words = Flat(PlainHelp(entry.text));
        EXPECT_NE(help.find(words), std::string::npos) << entry.names << " in --help: " << words;
        EXPECT_NE(page.find(words), std::string::npos) << entry.names << " in the manual page: " << words;
        EXPECT_EQ(Help("-h").find(words), std::string::npos) << entry.names << ": -h gives one line";
    }
}

// ---- The exit statuses: one table, in --help, the manual page and README ----

TEST(ExitStatusDocumentationTest, HelpManualPageAndReadmeGiveEachStatusWordForWord) {
    const std::string help = Flat(Help("--help")), shortHelp = Flat(Help("-h"));
    const std::string page = PageWords(ReadFile(MEDIAMETA_MANUAL_PAGE)), readme = ReadSource("README.md");
    std::set<int> statuses;
    for (const ExitStatusHelp& exit : ExitStatuses()) {
        statuses.insert(exit.status);
        const std::string status = std::to_string(exit.status), words = Flat(PlainHelp(exit.text));
        EXPECT_NE(help.find(" " + status + " " + words), std::string::npos) << status << " in --help";
        EXPECT_NE(shortHelp.find(" " + status + " " + words), std::string::npos) << status << " in -h";
        EXPECT_NE(page.find(".B " + status + " " + words), std::string::npos) << status << " in the manual page";
        EXPECT_NE(readme.find("| " + status + " | " + words + " |"), std::string::npos) << status << " in README";
    }
    // Those the command answers: usage errors, failures, 128 + the signal that stopped the run, and
    // the one a crash reading one FILE re-raises.
    EXPECT_EQ(statuses, (std::set<int>{0, 1, 2, 128 + SIGINT, 128 + SIGSEGV, 128 + SIGPIPE, 128 + SIGTERM}));
}

// ---- The help's prose: no sentence said twice, none cut off ----

std::string Help(const char* flag) {
    char program[] = "mediameta";
    std::string asked = flag;
    char* argv[] = {program, asked.data()};
    TypedOptions typed;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ParseCommandLine(2, argv, &typed), 0);
    return testing::internal::GetCapturedStdout();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The help's own prose, not the option list, the examples or a heading: lines
// that start at the margin and are not "Input:" or "Usage: ...".
bool IsProse(const std::string& line) {
    return !line.empty() && line[0] != ' ' && !std::regex_match(line, std::regex(R"([A-Z][A-Za-z -]*:)")) &&
           line.rfind("Usage:", 0) != 0;
}

// Sentences end at ".", "!" or "?" before a space; a paragraph's lines are joined.
std::vector<std::string> Sentences(const std::string& text) {
    const std::string flat = std::regex_replace(text, std::regex(R"(\s+)"), " ");
    std::vector<std::string> sentences;
    const std::regex end(R"([.!?] )");
    size_t from = 0;
    for (std::sregex_iterator it(flat.begin(), flat.end(), end), last; it != last; ++it) {
        sentences.push_back(flat.substr(from, it->position() + 1 - from));
        from = it->position() + 2;
    }
    if (from < flat.size()) sentences.push_back(flat.substr(from));
    return sentences;
}

TEST(HelpProseTest, NoLineOrSentenceIsSaidTwice) {
    for (const char* flag : {"-h", "--help"}) {
        const std::string help = Help(flag);
        std::map<std::string, int> lines, sentences;
        for (const std::string& line : Lines(help))
            if (IsProse(line)) ++lines[line];
        for (const std::string& sentence : Sentences(help))
            if (std::count(sentence.begin(), sentence.end(), ' ') >= 3) ++sentences[sentence];
        for (const auto& [line, times] : lines) EXPECT_EQ(times, 1) << flag << ": line said twice: " << line;
        for (const auto& [sentence, times] : sentences)
            EXPECT_EQ(times, 1) << flag << ": sentence said twice: " << sentence;
    }
}

// A paragraph ends with a full stop (or a colon before a list); a line that
// stops mid-sentence runs on into the next line, which then starts with no
// capitalised word ("A", "The", "With"); each sentence starts with a capital,
// a digit, an option or a quote, never with a lower-case word that lost its start.
TEST(HelpProseTest, NoSentenceIsCutOffOrLosesItsStart) {
    for (const char* flag : {"-h", "--help"}) {
        const std::vector<std::string> lines = Lines(Help(flag));
        std::string paragraph;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!IsProse(lines[i])) continue;
            paragraph += lines[i] + "\n";
            const bool ends = lines[i].find_last_of(".:") == lines[i].size() - 1;
            const bool last = i + 1 == lines.size() || !IsProse(lines[i + 1]);
            if (last) {
                EXPECT_TRUE(ends) << flag << ": paragraph ends without a full stop: " << lines[i];
                for (const std::string& sentence : Sentences(paragraph))
                    EXPECT_TRUE(std::regex_search(sentence, std::regex(R"(^([A-Z0-9"(~$]|-))")))
                        << flag << ": sentence starts without its start: " << sentence;
                paragraph.clear();
            } else if (!ends && std::regex_search(lines[i + 1], std::regex(R"(^(A|[A-Z][a-z]+)\b)"))) {
                ADD_FAILURE() << flag << ": sentence cut off: \"" << lines[i] << "\" then \"" << lines[i + 1] << '"';
            }
        }
    }
}

}  // namespace
