// Shared by the library's and the command's GoogleTest files.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// Names a parameterised case after what PrintTo says of it, in the characters
// test names allow: "tagged.mkv at -5 s" becomes tagged_mkv_at_minus5_s.
struct PrintedName {
    template <typename Param>
    std::string operator()(const testing::TestParamInfo<Param>& info) const {
        const std::string printed = testing::PrintToString(info.param);
        std::string name;
        for (size_t i = 0; i < printed.size(); ++i) {
            const auto isAlnum = [&](size_t at) { return std::isalnum(static_cast<unsigned char>(printed[at])) != 0; };
            if (isAlnum(i))
                name += printed[i];
            else if (printed[i] == '-' && i + 1 < printed.size() &&
                     std::isdigit(static_cast<unsigned char>(printed[i + 1])) &&
                     (i == 0 || !isAlnum(i - 1) || printed[i - 1] == 'x'))
                name += "minus";
            else if (!name.empty() && name.back() != '_')
                name += '_';
        }
        while (!name.empty() && name.back() == '_') name.pop_back();
        return name;
    }
};

// A typed text as a test name, every character kept apart: "0:59.5" becomes
// 0colon59dot5, "#AbC" hashAbC, " 3x4" space3x4; an empty text is "empty".
inline std::string SpelledName(const std::string& text) {
    static const char* const kSpellings[][2] = {{".", "dot"},  {":", "colon"}, {"%", "pct"},  {" ", "space"},
                                                {"+", "plus"}, {"-", "minus"}, {"#", "hash"}, {"/", "slash"}};
    std::string name;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            name += c;
            continue;
        }
        const char* spelled = "char";
        for (const auto& spelling : kSpellings)
            if (spelling[0][0] == c) spelled = spelling[1];
        name += spelled;
    }
    return name.empty() ? "empty" : name;
}
