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
