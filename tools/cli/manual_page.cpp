// Writes the manual page: the template with its @OPTIONS@ line replaced by
// each option's long help, its @EXIT_STATUS@ line by the exit statuses, and
// @VERSION@ by the version.
// Usage: mediameta_manual_page TEMPLATE VERSION OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/option_help.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s TEMPLATE VERSION OUTPUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    std::ostringstream page;
    bool placed = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "@OPTIONS@") {
            page << ManualPageOptions();
            placed = true;
            continue;
        }
        if (line == "@EXIT_STATUS@") {
            page << ManualPageExitStatuses();
            continue;
        }
        for (size_t at; (at = line.find("@VERSION@")) != std::string::npos;) line.replace(at, 9, argv[2]);
        page << line << '\n';
    }
    if (!in.eof() || !placed) {
        std::fprintf(stderr, "%s: cannot read %s, or it has no @OPTIONS@ line\n", argv[0], argv[1]);
        return 1;
    }
    std::ofstream out(argv[3]);
    out << page.str();
    return out.flush() ? 0 : 1;
}
