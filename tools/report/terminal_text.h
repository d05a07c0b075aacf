#pragma once

#include <string>

// `text` as it may reach a terminal: C0 controls, DEL and bytes that are not
// UTF-8 as \xNN (newline and tab as \n and \t), C1 controls as \u00NN.
// Everything else, printable UTF-8 included, is kept.
std::string TerminalSafe(const std::string& text);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(const std::string& text);

// `text` with each byte that is not part of well-formed UTF-8 as \xNN and each
// backslash doubled: what a JSON string cannot hold, kept recoverable
// (Python: codecs.escape_decode(value.encode())[0]).
std::string EscapedBytes(const std::string& text);
