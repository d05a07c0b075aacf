/*
 * Parses option values strictly: the whole text must fit the form, or the answer is empty and the
 * caller words the error. ParseDimensions builds on ParseWhole and ParseMoment on ParseDecimal, so
 * signs, spaces and exponents are refused throughout.
 */
#include "cli/values.h"

#include <cmath>
#include <cstdlib>

namespace {

bool ParseDecimal(const std::string& text, double* value) {
    // strtod alone would also take "-5", "1e3", "0x10", "inf" and leading spaces.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // "1.2.3" passes the filter but strtod stops at the second dot, and a very long run of digits
    // becomes infinite.
    return end == text.c_str() + text.size() && std::isfinite(*value);
}

}  // namespace

std::optional<long long> ParseWhole(const std::string& text, long long most) {
    // Nine digits cannot overflow atoll and also fit the int that callers cast to.
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const long long value = std::atoll(text.c_str());
    if (value > most) return std::nullopt;
    return value;
}

std::optional<Dimensions> ParseDimensions(const std::string& text, int largest) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return std::nullopt;
    // "3x" leaves an empty side and "3x4x5" a side of "4x5"; ParseWhole refuses both.
    const auto width = ParseWhole(text.substr(0, x), largest), height = ParseWhole(text.substr(x + 1), largest);
    if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
    return Dimensions{static_cast<int>(*width), static_cast<int>(*height)};
}

std::optional<Moment> ParseMoment(const std::string& text) {
    Moment moment;
    if (!text.empty() && text.back() == '%') {
        moment.percent = true;
        if (!ParseDecimal(text.substr(0, text.size() - 1), &moment.value) || moment.value > 100) return std::nullopt;
        return moment;
    }
    moment.percent = false;
    // h:mm:ss, m:ss or plain seconds: each colon shifts what came before by 60.
    double seconds = 0;
    size_t start = 0;
    // "1:30:05.5" goes 1, then 1 * 60 + 30 = 90, then 90 * 60 + 5.5 = 5405.5. A fourth field is
    // refused.
    for (int field = 0;; ++field) {
        const size_t colon = text.find(':', start);
        const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        double value = 0;
        if (field > 2 || !ParseDecimal(part, &value)) return std::nullopt;
        if (colon == std::string::npos) {
            if (field > 0 && value >= 60) return std::nullopt;
            moment.value = seconds * 60 + value;
            return moment;
        }
        // Only the last field may have a fraction and only the first may reach 60: "90:00" is 5400
        // seconds, "1:90" is refused.
        if (part.find('.') != std::string::npos || (field > 0 && value >= 60)) return std::nullopt;
        seconds = seconds * 60 + value;
        start = colon + 1;
    }
}

std::optional<uint32_t> ParseColour(const std::string& text) {
    if (text == "white") return 0xffffff;
    if (text == "black") return 0x000000;
    if (text == "grey" || text == "gray") return 0x808080;
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    // With exactly six hex digits stoul cannot throw. The short form "#fff" is refused.
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    return static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
}
