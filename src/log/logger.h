#pragma once

#include <cstdarg>

class Logger {
public:
    virtual ~Logger() = default;
    virtual void Log(int level, const char* format, va_list arguments) = 0;
};

// Prints each message to standard output exactly as vprintf formats it.
class ConsoleLogger : public Logger {
public:
    void Log(int level, const char* format, va_list arguments) override;
};

// The process-wide sink; null silences the library.
extern Logger* activeLogger;

enum LogLevel { kLogMessage = 1, kLogWarning = 2, kLogError = 3 };

void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
