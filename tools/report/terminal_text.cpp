/*
 * Walks byte strings one UTF-8 sequence at a time, to check them or to rewrite what should not be
 * shown or stored raw. The three public functions rest on SequenceLength, which answers 0 where
 * the bytes are malformed. TerminalSafe and EscapedBytes then write that one byte as hex and try
 * again at the next, while IsUtf8 gives up at once.
 */
#include "report/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
size_t SequenceLength(const std::string& text, size_t at, uint32_t* point) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length;
    uint32_t value;
    uint32_t least;
    if (lead < 0x80) {
        *point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // C0 and C1 are not accepted as leads, since they could only begin overlong forms. `least`
        // is the smallest value that needs this length.
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // Keeps the loop inside the text; a sequence cut off by the end counts as malformed.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // E0 80 AF gives 0x2F, below 0x800, so it is overlong; ED A0 80 gives 0xD800, a surrogate.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *point = value;
    return length;
}

void AppendHex(std::string* out, const char* format, unsigned value) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, format, value);
    *out += escaped;
}

}  // namespace

std::string TerminalSafe(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t point = 0;
        const size_t length = SequenceLength(text, at, &point);
        if (length == 0) {
            AppendHex(&shown, "\\x%02x", static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (point == '\n') {
            shown += "\\n";
        } else if (point == '\t') {
            shown += "\\t";
        } else if (point < 0x20 || point == 0x7F) {
            AppendHex(&shown, "\\x%02x", point);
        } else if (point >= 0x80 && point <= 0x9F) {
            AppendHex(&shown, "\\u%04x", point);
        } else {
            shown.append(text, at, length);
        }
        at += length;
    }
    return shown;
}

bool IsUtf8(const std::string& text) {
    uint32_t point = 0;
    for (size_t at = 0, length; at < text.size(); at += length)
        if ((length = SequenceLength(text, at, &point)) == 0) return false;
    return true;
}

std::string EscapedBytes(const std::string& text) {
    std::string escaped;
    uint32_t point = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t length = SequenceLength(text, at, &point);
        if (length == 0) {
            AppendHex(&escaped, "\\x%02x", static_cast<unsigned char>(text[at++]));
        } else {
            // Doubling keeps a literal \x41 in the text apart from an escaped byte.
            escaped += point == '\\' ? std::string("\\\\") : text.substr(at, length);
            at += length;
        }
    }
    return escaped;
}
