#pragma once

#include <cstdarg>
#include <cstdio>

// mingw's vprintf may be its own (C99) or msvcrt's; check formats against the
// one ConsoleLogger really calls.
#if defined(__MINGW_PRINTF_FORMAT)
#define LOG_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define LOG_PRINTF_FORMAT printf
#endif

class Logger {
public:
    virtual ~Logger() = default;
    virtual void Log(const char* format, va_list arguments) = 0;
};

// Prints each line to standard output exactly as vprintf formats it.
class ConsoleLogger : public Logger {
public:
    void Log(const char* format, va_list arguments) override;
};

// The process-wide sink; null silences the library.
extern Logger* activeLogger;

// Prints one of the lines of log/diagnostic_lines.h through the active sink.
void PrintLine(const char* format, ...) __attribute__((format(LOG_PRINTF_FORMAT, 1, 2)));
