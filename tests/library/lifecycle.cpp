// Layer: the shared library, linked as a host links it, through its header.
// A host's whole life with the library, over and over: create, open, every
// query, every tag source, several thumbnails, close, delete — for each file
// in a directory. Run under a leak checker: whatever one round leaks, the
// rounds multiply.
//
// Usage: lifecycle DIRECTORY ROUNDS
//
// Under AddressSanitizer it also compares the heap in use after the first
// round with that after the last: memory still referenced but never given
// back (a growing cache) escapes a leak checker, not this.
#include <cstdio>
#include <cstdlib>

#include "exercise.h"

#if defined(__SANITIZE_ADDRESS__)
// Declared here: GCC ships the runtime without its headers.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
constexpr bool kHeapIsMeasured = true;
size_t HeapInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
// Without AddressSanitizer there is no count of the heap in use: the rounds only run.
constexpr bool kHeapIsMeasured = false;
size_t HeapInUse() { return 0; }
#endif

namespace {

std::vector<ThumbnailRequest> SeveralThumbnails(int64_t length) {
    return {
        {0, 160, 120},            // the usual box
        {length / 2, 96, 96},     // mid-file, a new scaler size
        {length / 2, 96, 96},     // the same again: the scaler context is reused
        {length + 10, 160, 120},  // beyond the end
        {-1, 64, 48},
        {0, 0, 0},  // refused box: no scaler context
    };
}

void LiveOnce(const std::string& path, const std::string& other) {
    MetadataExtractor* extractor = CreateMetadataExtractor();
    if (extractor == nullptr) {
        std::fprintf(stderr, "lifecycle: no FFmpeg series could be bound\n");
        std::exit(1);
    }
    AskEverything(extractor, path, SeveralThumbnails);
    // Paths that release on their own: a failed open, an open over an open
    // file, and a delete with a file still open.
    OpenMetadataExtractor(extractor, (path + ".missing").c_str());
    OpenMetadataExtractor(extractor, path.c_str());
    OpenMetadataExtractor(extractor, other.c_str());
    uint8_t canvas[32 * 32 * 4];
    GetThumbnail(extractor, canvas, 0, 32, 32);
    DeleteMetadataExtractor(extractor);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIRECTORY ROUNDS\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> files = FilesIn(argv[1]);
    const int rounds = std::atoi(argv[2]);
    if (files.empty() || rounds <= 0) {
        std::fprintf(stderr, "lifecycle: no files in %s, or no rounds\n", argv[1]);
        return 2;
    }
    size_t afterFirstRound = 0;
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < files.size(); ++i) LiveOnce(files[i], files[(i + 1) % files.size()]);
        if (round == 0) afterFirstRound = HeapInUse();
    }
    if (!kHeapIsMeasured) {
        std::fprintf(
            stderr,
            "lifecycle: %zu files x %d rounds = %zu extractors; heap growth not measured (no AddressSanitizer)\n",
            files.size(), rounds, files.size() * size_t(rounds));
        return 0;
    }
    const size_t afterLastRound = HeapInUse();
    std::fprintf(stderr,
                 "lifecycle: %zu files x %d rounds = %zu extractors; heap in use %zu bytes after the first round, %zu "
                 "after the last\n",
                 files.size(), rounds, files.size() * size_t(rounds), afterFirstRound, afterLastRound);
    // Slack for buffers that FFmpeg or the C library may grow once more later on.
    if (afterLastRound > afterFirstRound + 16 * 1024) {
        std::fprintf(stderr, "lifecycle: the heap grew by %zu bytes over %d rounds\n", afterLastRound - afterFirstRound,
                     rounds - 1);
        return 1;
    }
    return 0;
}
