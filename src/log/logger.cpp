#include "log/logger.h"

#include <cstdio>

void ConsoleLogger::Log(const char* format, va_list arguments) { vprintf(format, arguments); }

Logger* activeLogger = nullptr;

namespace {
// Runs before the load-time bind (default priority), so the sink exists first.
// The logger is never freed: it must outlive every other destructor.
struct InstallConsoleLogger {
    InstallConsoleLogger() { activeLogger = new ConsoleLogger(); }
} installConsoleLogger __attribute__((init_priority(101)));
}  // namespace

void PrintLine(const char* format, ...) {
    if (activeLogger == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    activeLogger->Log(format, arguments);
    va_end(arguments);
}
