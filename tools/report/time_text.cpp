/*
 * Splits seconds by division and remainder, padding minutes and seconds to two digits: 3725 gives
 * 1:02:05.
 */
#include "report/time_text.h"

#include <cstdio>

std::string FormatLength(int64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}
