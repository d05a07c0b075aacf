// The cli room's words: --help, the manual page and README name the same options.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

// ---- One source for the options: help, manual page and README agree ----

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
    const std::string page = ReadSource("tools/mediameta.1");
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

}  // namespace
