#include "log/logger.h"

#include <cstdio>

void ConsoleLogger::Log(int, const char* format, va_list arguments) { vprintf(format, arguments); }

Logger* activeLogger = nullptr;

namespace {
// Runs before the load-time bind (default priority), so the sink exists first.
// The logger is never freed: it must outlive every other destructor.
struct InstallConsoleLogger {
    InstallConsoleLogger() { activeLogger = new ConsoleLogger(); }
} installConsoleLogger __attribute__((init_priority(101)));

void LogAtLevel(int level, const char* format, va_list arguments) {
    if (activeLogger != nullptr) activeLogger->Log(level, format, arguments);
}
}  // namespace

#define DEFINE_LOG_FUNCTION(name, level)     \
    void name(const char* format, ...) {     \
        va_list arguments;                   \
        va_start(arguments, format);         \
        LogAtLevel(level, format, arguments); \
        va_end(arguments);                   \
    }

DEFINE_LOG_FUNCTION(LogMessage, kLogMessage)
DEFINE_LOG_FUNCTION(LogWarning, kLogWarning)
DEFINE_LOG_FUNCTION(LogError, kLogError)
