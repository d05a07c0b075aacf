/*
 * Checks what the logging functions print by capturing standard output around each call. They
 * write through the global activeLogger, which one test sets to null and puts back, while a copy
 * taken during static initialisation shows that a logger is installed before main.
 */
#include <gtest/gtest.h>

#include "log/logger.h"

namespace {

// The text goes in as an argument, so a percent sign in it would not be read as a format. The
// flush moves buffered output into the capture before it is read.
std::string CaptureLog(void (*log)(const char*, ...), const char* text) {
    testing::internal::CaptureStdout();
    log("%s", text);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Logger, PrintsExactlyTheTextAtEveryLevel) {
    const char* line = "Cannot initialize the conversion context\n";
    EXPECT_EQ(CaptureLog(LogError, line), line);
    EXPECT_EQ(CaptureLog(LogMessage, line), line);
    EXPECT_EQ(CaptureLog(LogWarning, line), line);
}

TEST(Logger, FormatsLikePrintf) {
    testing::internal::CaptureStdout();
    LogMessage("MetadataExtractor::GetLength(): %i %i\n", -1, 5);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MetadataExtractor::GetLength(): -1 5\n");
}

TEST(Logger, IsSilentWithoutActiveLogger) {
    Logger* saved = activeLogger;
    activeLogger = nullptr;
    std::string output = CaptureLog(LogError, "lost\n") + CaptureLog(LogMessage, "lost\n") +
                         CaptureLog(LogWarning, "lost\n");
    // Restored before the check, so later tests log again whatever the result.
    activeLogger = saved;
    EXPECT_EQ(output, "");
}

// Taken while this file's statics are initialised, which is before main and,
// in link order, before the library's own (its load-time bind among them).
Logger* const loggerAtStaticInitialisation = activeLogger;

TEST(Logger, ConsoleLoggerIsInstalledBeforeAnything) {
    EXPECT_NE(dynamic_cast<ConsoleLogger*>(loggerAtStaticInitialisation), nullptr);
}

}  // namespace
