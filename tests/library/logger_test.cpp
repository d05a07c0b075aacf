// The log layer alone: the console sink, its installation, silence without one.
#include "log/logger.h"

#include <gtest/gtest.h>

#include "log/diagnostic_lines.h"

namespace {

std::string CaptureLine(const char* text) {
    testing::internal::CaptureStdout();
    PrintLine("%s", text);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Logger, PrintsExactlyTheText) {
    const char* line = diagnostic_lines::kNoConversionContext;
    EXPECT_EQ(CaptureLine(line), line);
}

TEST(Logger, FormatsLikePrintf) {
    testing::internal::CaptureStdout();
    PrintLine(diagnostic_lines::kLength, -1, 5);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MetadataExtractor::GetLength(): -1 5\n");
}

TEST(Logger, IsSilentWithoutActiveLogger) {
    Logger* saved = activeLogger;
    activeLogger = nullptr;
    std::string output = CaptureLine("lost\n");
    activeLogger = saved;
    EXPECT_EQ(output, "");
}

// Hosts match these texts: they stay as they are.
TEST(DiagnosticLines, AreTheTextsHostsMatch) {
    EXPECT_STREQ(diagnostic_lines::kNoVideoStream, "MetadataExtractor::OpenThumbnailContext(): no video stream\n");
    EXPECT_STREQ(diagnostic_lines::kLength, "MetadataExtractor::GetLength(): %i %i\n");
    EXPECT_STREQ(diagnostic_lines::kReadFailed, "GetThumbnail: av_read_frame fail\n");
    EXPECT_STREQ(diagnostic_lines::kDecodeFailed, "GetThumbnail: avcodec_decode_video2 fail\n");
    EXPECT_STREQ(diagnostic_lines::kNoConversionContext, "Cannot initialize the conversion context\n");
}

// Taken while this file's statics are initialised, which is before main and,
// in link order, before the library's own (its load-time bind among them).
Logger* const loggerAtStaticInitialisation = activeLogger;

TEST(Logger, ConsoleLoggerIsInstalledBeforeAnything) {
    EXPECT_NE(dynamic_cast<ConsoleLogger*>(loggerAtStaticInitialisation), nullptr);
}

}  // namespace
