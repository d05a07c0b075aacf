// libFuzzer target: the input is a media file. It goes through every export
// (open, queries, the three tag sources, thumbnails at 0 and mid-length) the
// way a host would call them; the box size comes from the input's last bytes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "binding/media_entry_points.h"
#include "exercise.h"
#include "log/logger.h"

// Looks inside the series it was built for (MEDIA_SERIES_ID).
using namespace MEDIA_SERIES_NAMESPACE;

namespace {

// Sides of -1024..1024: refused boxes included, at most 4 MiB of canvas.
constexpr int32_t kLargestSide = 1024;

// Some demuxers are picked by the file name alone.
const char* const kExtensions[] = {"", ".mp4", ".mkv", ".ts", ".m3u8", ".avi", ".h264", ".txt"};

std::string workDirectory;

// Formats every line (so bad arguments still show) and prints none of them.
class SilentLogger : public Logger {
public:
    void Log(const char* format, va_list arguments) override {
        char line[256];
        std::vsnprintf(line, sizeof line, format, arguments);
    }
};

SilentLogger silentLogger;
Logger* consoleLogger;  // kept, so the leak check still sees it referenced

int32_t SideFrom(const uint8_t* data, size_t size, size_t fromEnd) {
    if (size < fromEnd) return 160;
    const int16_t raw = static_cast<int16_t>(data[size - fromEnd] | data[size - fromEnd + 1] << 8);
    return raw % (kLargestSide + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Diagnostics would drown the fuzzer's own output.
    ffmpeg.av_log_set_level(AV_LOG_QUIET);
    consoleLogger = activeLogger;
    activeLogger = &silentLogger;
    char pattern[] = "/tmp/mediameta-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    workDirectory = pattern;
    std::atexit([] {
        for (const std::string& file : FilesIn(workDirectory)) unlink(file.c_str());
        rmdir(workDirectory.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* extension = size > 0 ? kExtensions[data[0] % (sizeof kExtensions / sizeof *kExtensions)] : "";
    const std::string path = workDirectory + "/input" + extension;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    const int32_t width = SideFrom(data, size, 4);
    const int32_t height = SideFrom(data, size, 2);
    MetadataExtractor* extractor = CreateMetadataExtractor();
    if (extractor == nullptr) std::abort();
    AskEverything(extractor, path, [&](int64_t length) {
        return std::vector<ThumbnailRequest>{{0, width, height}, {length / 2, width, height}};
    });
    DeleteMetadataExtractor(extractor);
    unlink(path.c_str());
    return 0;
}
