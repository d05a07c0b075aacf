#pragma once

#include <string>
#include <vector>

// Each option's long help, written once: `mediameta --help` prints it as plain
// text and the manual page's OPTIONS are made from it at build time
// (cli/manual_page.cpp). The short help of `-h` stays beside each option's
// definition in command_line.cpp.
//
// The text is light markup: *DIR* is a placeholder (italic on the page),
// `png` a literal (bold), and option names such as --force are bold on the
// page by themselves.
struct OptionHelp {
    const char* names;  // as the option is defined: "-o,--thumbnail"
    const char* value;  // what follows the names: "*OUT*", or ""
    const char* text;
};

// Every option, in the manual page's order.
const std::vector<OptionHelp>& OptionHelps();

// The entry that holds `name` ("--json", "-q") among its names; nullptr if none.
const OptionHelp* FindOptionHelp(const std::string& name);

// The markup as a terminal shows it.
std::string PlainHelp(const std::string& markup);

// The markup as roff text, for a manual page.
std::string RoffHelp(const std::string& markup);

// Plain text filled into lines of at most `width` columns, each indented by `indent`.
std::string FillLines(const std::string& text, size_t indent, size_t width);

// The manual page's OPTIONS entries (.TP, the names and value, the text).
std::string ManualPageOptions();

// What each exit status of the command means, in the same light markup: --help,
// the manual page's EXIT STATUS and README's table say these.
struct ExitStatusHelp {
    int status;
    const char* text;
};
const std::vector<ExitStatusHelp>& ExitStatuses();

// "Exit status:" and the table, as --help ends.
std::string HelpExitStatuses();

// The manual page's EXIT STATUS entries.
std::string ManualPageExitStatuses();
