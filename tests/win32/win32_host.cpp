// A Windows host, run under Wine: loads mediameta.dll by name, finds the
// twelve functions by their exported names (decorated in the 32-bit DLL, bare
// in the 64-bit one) and checks what they answer. One source for both builds.
//   win32_host FIXTURES TAGS   the whole library on the generated fixtures
//   win32_host --bind-fails    loading must fail, leaving no FFmpeg DLL loaded
#define NOMINMAX  // windows.h would shadow std::min and std::max
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "binding/entry_point_list.h"
#include "export_list.h"  // MEDIAMETA_EXPORTS(X), generated from the .def
#include "mediameta.h"

namespace {

// 32-bit stdcall names carry the bytes of arguments each function pops.
#ifdef _WIN64
#define EXPORT_NAME(function, bytes) #function
#else
// The preprocessor joins the pieces into one literal: a function that takes a single 32-bit
// pointer, such as CloseMetadataExtractor, is looked up as "_CloseMetadataExtractor@4".
#define EXPORT_NAME(function, bytes) "_" #function "@" #bytes
#endif

// One function pointer per export, each named like its function. The types come from mediameta.h,
// so signature and calling convention follow the header. The pointers are valid only while the DLL
// stays loaded.
struct Library {
// The leading :: is needed because the field takes the same name as the function. decltype does
// not evaluate its operand, so the program needs no import library for these names.
#define EXPORT_FIELD(function, bytes) decltype(&::function) function;
    MEDIAMETA_EXPORTS(EXPORT_FIELD)
#undef EXPORT_FIELD
};

// Every series' DLL names, from the library's own list.
std::vector<std::string> FfmpegDlls() {
#define LIBRARY_STEM(library, stem) stem,
    // The order of this array matters: SERIES_DLLS walks it by position, so it has to match the
    // order swresample, avcodec, swscale, avformat, avutil in the loop there.
    const char* const stems[] = {MEDIA_LIBRARIES(LIBRARY_STEM)};
#undef LIBRARY_STEM
    std::vector<std::string> dlls;
// Expands to one block per series, pairing each major version with the stem at the same position.
// A stem "avutil" with major 57, for example, gives "avutil-57.dll".
#define SERIES_DLLS(series, release, swresample, avcodec, swscale, avformat, avutil)               \
    {                                                                                              \
        int position = 0;                                                                          \
        for (int major : {swresample, avcodec, swscale, avformat, avutil})                         \
            dlls.push_back(std::string(stems[position++]) + "-" + std::to_string(major) + ".dll"); \
    }
    MEDIA_SERIES(SERIES_DLLS)
#undef SERIES_DLLS
    return dlls;
}

// State shared by the whole run: BeginCase clears caseFailed, Check sets it, and EndCase turns it
// into one of the two totals. Cases therefore cannot be nested.
int passedCases = 0, failedCases = 0;
bool caseFailed = false;
const char* caseName = "";

void BeginCase(const char* name) {
    caseName = name;
    caseFailed = false;
}

void EndCase() {
    // The conditional picks which counter to increment, so a case counts once however many of its
    // checks failed.
    ++(caseFailed ? failedCases : passedCases);
    printf("%s %s\n", caseFailed ? "FAIL" : "ok  ", caseName);
    fflush(stdout);
}

// Does not stop the case on failure; it hands the result back so that a caller can print details
// or skip steps that depend on it.
bool Check(bool ok, const char* what, int line) {
    if (!ok) {
        printf("  %s: line %d: %s\n", caseName, line, what);
        caseFailed = true;
    }
    return ok;
}
#define CHECK(condition) Check((condition), #condition, __LINE__)

int Finish() {
    printf("%d passed, %d failed\n", passedCases, failedCases);
    return failedCases == 0 ? 0 : 1;
}

// Captures what the DLL writes to standard output: both share msvcrt's stdout.
template <typename Action>
std::string StdoutOf(Action action) {
    // Text still buffered from before belongs to the real output and must leave before descriptor
    // 1 is redirected.
    fflush(stdout);
    int pipe[2];
    // Binary mode keeps a line end as a single \n, so expected lines compare exactly. The pipe is
    // read only after the action has returned, so what it prints has to fit into these 65536
    // bytes. Without a pipe the action does not run, and callers see the start values of their
    // variables.
    if (_pipe(pipe, 1 << 16, _O_BINARY) != 0) return "(no pipe)";
    int saved = _dup(1);
    _dup2(pipe[1], 1);
    action();
    // The action's output may still sit in the stdio buffer; it has to be flushed while descriptor
    // 1 still leads to the pipe.
    fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    // Together with the _dup2 above this closes the last write end. While one stays open, the read
    // loop below never sees the end and waits forever.
    _close(pipe[1]);
    std::string output;
    char chunk[4096];
    int got;
    while ((got = _read(pipe[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(got));
    _close(pipe[0]);
    return output;
}

bool AnyFfmpegDllLoaded() {
    // GetModuleHandleA neither loads a DLL nor adds a reference, so asking does not change what is
    // being tested. The names of every series are tried, whichever one the library chose.
    for (const std::string& dll : FfmpegDlls())
        if (GetModuleHandleA(dll.c_str()) != nullptr) return true;
    return false;
}

bool Resolve(HMODULE module, Library& library) {
    bool all = true;
// Uses &= and not a short-circuiting &&, so that one run reports every missing export by its exact
// name.
#define EXPORT_RESOLVE(function, bytes)                                                 \
    library.function = reinterpret_cast<decltype(library.function)>(                    \
        reinterpret_cast<void*>(GetProcAddress(module, EXPORT_NAME(function, bytes)))); \
    all &= Check(library.function != nullptr, "GetProcAddress(" EXPORT_NAME(function, bytes) ")", __LINE__);
    MEDIAMETA_EXPORTS(EXPORT_RESOLVE)
#undef EXPORT_RESOLVE
    return all;
}

struct Tag {
    std::string file, key, value;
    int source;
};

// Each line holds file, source number, key and value, separated by tabs. The value takes the rest
// of the line and may contain tabs itself. std::stoi throws when the second column is not a
// number, blank lines included. A file that cannot be read gives an empty list, which Tags reports
// as a failure.
std::vector<Tag> ReadExpectedTags(const char* path) {
    std::vector<Tag> tags;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Tag tag;
        std::string source;
        std::getline(fields, tag.file, '\t');
        std::getline(fields, source, '\t');
        std::getline(fields, tag.key, '\t');
        std::getline(fields, tag.value);
        tag.source = std::stoi(source);
        tags.push_back(tag);
    }
    return tags;
}

// Holds one method per test case, each of which begins and ends its own case and deletes the
// extractors it creates. They call the DLL only through the resolved pointers.
class Host {
public:
    Host(const Library& library, std::string fixtures) : api(library), fixtures(std::move(fixtures)) {}

    std::string Fixture(const char* name) const { return fixtures + "\\" + name; }

    // Returns the extractor even when opening failed, so the caller has to delete it either way.
    // It is null only when creation itself failed.
    MetadataExtractor* Open(const std::string& path) {
        MetadataExtractor* extractor = api.CreateMetadataExtractor();
        CHECK(extractor != nullptr);
        if (extractor != nullptr) CHECK(api.OpenMetadataExtractor(extractor, path.c_str()) == 1);
        return extractor;
    }

    void TaggedVideoQueries() {
        BeginCase("tagged.mkv: presence, size, length, format");
        MetadataExtractor* extractor = Open(Fixture("tagged.mkv"));
        CHECK(api.IsVideoPresent(extractor) == 1);
        CHECK(api.IsAudioPresent(extractor) == 1);
        // Starting from -1 shows that the call wrote both values.
        int32_t width = -1, height = -1;
        api.GetVideoSize(extractor, &width, &height);
        CHECK(width == 320 && height == 180);
        int64_t length = -1;
        std::string line = StdoutOf([&] { length = api.GetLengthMetadataExtractor(extractor); });
        CHECK(length == 5);
        CHECK(line == "MetadataExtractor::GetLength(): 0 5\n");
        char name[MEDIAMETA_TEXT_SIZE];
        // With every byte set beforehand, the comparison of the full buffer also proves that the
        // rest is zeroed: "matroska,webm" takes 13 of the 50 bytes, and the other 37 must be 0, as
        // they are in kFormat.
        std::memset(name, 'x', sizeof name);
        CHECK(api.GetFormat(extractor, name) == 1);
        static const char kFormat[MEDIAMETA_TEXT_SIZE] = "matroska,webm";
        CHECK(std::memcmp(name, kFormat, sizeof name) == 0);
        api.CloseMetadataExtractor(extractor);
        api.DeleteMetadataExtractor(extractor);
        EndCase();
    }

    // Every source of every file yields ffprobe's tags in its order, long
    // values cut inside the 50-byte buffer.
    void Tags(const std::vector<Tag>& expected) {
        BeginCase("tags of every source");
        CHECK(!expected.empty());
        for (const char* file : {"tagged.mkv", "audio.m4a"}) {
            MetadataExtractor* extractor = api.CreateMetadataExtractor();
            int opened = 0;
            StdoutOf([&] { opened = api.OpenMetadataExtractor(extractor, Fixture(file).c_str()); });  // no-video line
            CHECK(opened == 1);
            for (int source = 0; source < 3; ++source) {
                std::vector<const Tag*> wanted;
                for (const Tag& tag : expected)
                    if (tag.file == file && tag.source == source) wanted.push_back(&tag);
                api.EnumMetadata(extractor, source);
                char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
                size_t count = 0;
                // Allowing count to reach wanted.size() lets one surplus tag be counted and then
                // stops, so an enumeration that never ends still fails. With two wanted tags the
                // count ends at 3.
                while (api.GetNextMetadata(extractor, key, value) == 1 && count <= wanted.size()) {
                    if (count < wanted.size()) {
                        const Tag& tag = *wanted[count];
                        // The buffer has to hold a terminator, so at most 49 bytes fit and a value
                        // of 50 or more must be cut. A cut value passes when it is 46 to 49 bytes
                        // long and the expected value begins with it.
                        bool cut = tag.value.size() >= MEDIAMETA_TEXT_SIZE;
                        bool same = key == tag.key && (cut ? std::strlen(value) >= MEDIAMETA_TEXT_SIZE - 4 &&
                                                                 tag.value.rfind(value, 0) == 0
                                                           : value == tag.value);
                        if (!same)
                            printf("  %s source %d: got %s=%s, want %s=%s\n", file, source, key, value, tag.key.c_str(),
                                   tag.value.c_str());
                        CHECK(same);
                    }
                    ++count;
                }
                if (count != wanted.size())
                    printf("  %s source %d: %zu tags, want %zu\n", file, source, count, wanted.size());
                CHECK(count == wanted.size());
            }
            api.DeleteMetadataExtractor(extractor);
        }
        EndCase();
    }

    // The picture fills its fitted rectangle, opaque, and the bands around it
    // stay zero; nothing is written past the canvas; mid-file is another
    // picture than the start. AV1 comes through the dav1d that avcodec carries.
    void Thumbnails() {
        BeginCase("thumbnails in a 160x120 box: H.264, AV1 in MP4 and WebM, AVIF");
        struct Case {
            const char* file;
            std::vector<int64_t> seconds;  // drawn one after the other by one extractor
            int x, y, width, height;
        };
        const Case cases[] = {{"tagged.mkv", {0, 2}, 0, 15, 160, 90},
                              {"av1.mp4", {0, 2}, 0, 15, 160, 90},
                              {"av1.webm", {0, 2}, 0, 15, 160, 90},
                              {"image.avif", {0}, 35, 0, 90, 120}};
        const int width = 160, height = 120, guard = 64;
        const size_t bytes = size_t(width) * height * 4;
        for (const Case& c : cases) {
            MetadataExtractor* extractor = Open(Fixture(c.file));
            std::vector<uint8_t> previous;
            for (int64_t seconds : c.seconds) {
                // The guard lies directly behind the 160 * 120 * 4 = 76800 bytes that the library
                // may write. Bands must be written as zero, since leaving them alone would keep
                // 0x5A.
                std::vector<uint8_t> canvas(bytes + guard, 0x5A);
                int drawn = 0;
                StdoutOf([&] { drawn = api.GetThumbnail(extractor, canvas.data(), seconds, width, height); });
                int strayBandBytes = 0, clearInside = 0, coloured = 0;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        const uint8_t* pixel = &canvas[(size_t(y) * width + x) * 4];
                        bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
                        if (!inside) {
                            for (int i = 0; i < 4; ++i) strayBandBytes += pixel[i] != 0;
                        } else {
                            clearInside += pixel[3] != 0xFF;
                            // At least one pixel must not be black; otherwise an opaque but empty
                            // rectangle would pass.
                            coloured += (pixel[0] | pixel[1] | pixel[2]) != 0;
                        }
                    }
                bool guardKept = true;
                for (int i = 0; i < guard; ++i) guardKept &= canvas[bytes + i] == 0x5A;
                bool fitted = drawn == 1 && strayBandBytes == 0 && clearInside == 0 && coloured > 0 && guardKept;
                if (!fitted)
                    printf("  %s at %lld s: drawn %d, %d band bytes set, %d clear inside, %d coloured, guard %s\n",
                           c.file, static_cast<long long>(seconds), drawn, strayBandBytes, clearInside, coloured,
                           guardKept ? "kept" : "overwritten");
                CHECK(fitted);
                // A later time must give a later picture: the seek took place.
                if (!previous.empty() && !CHECK(canvas != previous)) printf("  %s: the same picture\n", c.file);
                previous = canvas;
            }
            api.DeleteMetadataExtractor(extractor);
        }
        EndCase();
    }

    // Display matrix and sample aspect ratio reach the 32-bit build through
    // side data and AVRational returns: the picture lands where a player puts it.
    void TurnedAndWidened() {
        BeginCase("rotate90.mp4 and anamorphic.mp4: picture bounds in a 160x120 box");
        struct Case {
            const char* file;
            int x, y, width, height;
        };
        // 67x120 is what a 9:16 picture gives: 120 * 9 / 16 = 67.5, cut to 67, with (160 - 67) / 2
        // = 46 on the left. For the 88 rows of the other file, (120 - 88) / 2 = 16 lie above.
        const Case cases[] = {{"rotate90.mp4", 46, 0, 67, 120}, {"anamorphic.mp4", 0, 16, 160, 88}};
        const int width = 160, height = 120;
        for (const Case& c : cases) {
            MetadataExtractor* extractor = Open(Fixture(c.file));
            std::vector<uint8_t> canvas(size_t(width) * height * 4, 0x5A);
            CHECK(api.GetThumbnail(extractor, canvas.data(), 0, width, height) == 1);
            // The bounds start inside out, so the first pixel found sets them all. If none is
            // found, the width comes to -1 - 160 + 1 = -160 and cannot match.
            int left = width, top = height, right = -1, bottom = -1;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t* pixel = &canvas[(size_t(y) * width + x) * 4];
                    // Alpha is included, so an opaque black pixel belongs to the picture. A band
                    // left at 0x5A would widen the bounds and fail the case.
                    if ((pixel[0] | pixel[1] | pixel[2] | pixel[3]) == 0) continue;
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
            bool fitted = left == c.x && top == c.y && right - left + 1 == c.width && bottom - top + 1 == c.height;
            if (!fitted)
                printf("  %s: picture %dx%d at %d,%d, want %dx%d at %d,%d\n", c.file, right - left + 1,
                       bottom - top + 1, left, top, c.width, c.height, c.x, c.y);
            CHECK(fitted);
            api.DeleteMetadataExtractor(extractor);
        }
        EndCase();
    }

    void AudioOnly() {
        BeginCase("audio.m4a: no video, no format, no thumbnail");
        MetadataExtractor* extractor = api.CreateMetadataExtractor();
        std::string line =
            StdoutOf([&] { CHECK(api.OpenMetadataExtractor(extractor, Fixture("audio.m4a").c_str()) == 1); });
        // The missing video stream is reported while the file opens, and opening still succeeds
        // because the audio can be queried.
        CHECK(line == "MetadataExtractor::OpenThumbnailContext(): no video stream\n");
        CHECK(api.IsVideoPresent(extractor) == 0);
        CHECK(api.IsAudioPresent(extractor) == 1);
        int32_t width = -1, height = -1;
        api.GetVideoSize(extractor, &width, &height);
        CHECK(width == 0 && height == 0);
        // GetFormat must leave the caller's buffer alone when it returns 0, unlike GetVideoSize,
        // which writes zeros.
        char name[MEDIAMETA_TEXT_SIZE] = "unchanged";
        CHECK(api.GetFormat(extractor, name) == 0);
        CHECK(std::strcmp(name, "unchanged") == 0);
        uint8_t canvas[16 * 16 * 4];
        CHECK(api.GetThumbnail(extractor, canvas, 0, 16, 16) == 0);
        api.DeleteMetadataExtractor(extractor);
        EndCase();
    }

    void MissingFile() {
        BeginCase("missing file");
        MetadataExtractor* extractor = api.CreateMetadataExtractor();
        CHECK(api.OpenMetadataExtractor(extractor, Fixture("missing.mkv").c_str()) == 0);
        // An extractor whose open failed must still answer queries and be deletable.
        CHECK(api.IsVideoPresent(extractor) == 0);
        api.DeleteMetadataExtractor(extractor);
        EndCase();
    }

    // Hosts pass the ANSI code page; a UTF-8 name must open as well.
    void NonAsciiPath() {
        BeginCase("non-ASCII path in code page 1252 and in UTF-8");
        // The byte E9 stands for é only in this code page; under another, the first name below
        // would mean a different file.
        CHECK(GetACP() == 1252);
        char temp[MAX_PATH];
        DWORD length = GetTempPathA(sizeof temp, temp);
        // When the buffer is too small, GetTempPathA returns the size it needs, so a length below
        // the buffer's size is the sign of success.
        CHECK(length > 0 && length < sizeof temp);
        std::string directory(temp, length);
        std::wstring wideDirectory(directory.begin(), directory.end());  // ASCII in the test prefix
        std::string source = Fixture("tagged.mkv");
        std::wstring wideSource(source.begin(), source.end());
        // The copy is created by its wide name, independent of any code page. Both byte spellings
        // below, E9 and C3 A9, must then reach this one file.
        std::wstring wideCopy = wideDirectory + L"t\u00e9st.mkv";
        CHECK(CopyFileW(wideSource.c_str(), wideCopy.c_str(), FALSE) != 0);
        for (const char* name : {"t\xe9st.mkv", "t\xc3\xa9st.mkv"}) {
            MetadataExtractor* extractor = Open(directory + name);
            int32_t width = -1, height = -1;
            api.GetVideoSize(extractor, &width, &height);
            CHECK(width == 320 && height == 180);
            api.DeleteMetadataExtractor(extractor);
        }
        DeleteFileW(wideCopy.c_str());
        EndCase();
    }

    // Each names private.mp4 or frame001.png beside it: a playlist that read it
    // would open with its 352x288 video, a sequence would show the 64x64 cover.
    void NamingFiles() {
        BeginCase("playlists and a sequence name get only what they hold");
        char temp[MAX_PATH];
        DWORD length = GetTempPathA(sizeof temp, temp);
        CHECK(length > 0 && length < sizeof temp);
        const std::string directory = std::string(temp, length) + "mediameta-naming\\";
        // A folder left over from an earlier run is no obstacle: the result is not checked, and
        // the copies below overwrite existing files.
        CreateDirectoryA(directory.c_str(), nullptr);
        CHECK(CopyFileA(Fixture("cif.mp4").c_str(), (directory + "private.mp4").c_str(), FALSE) != 0);
        CHECK(CopyFileA(Fixture("cover.png").c_str(), (directory + "frame001.png").c_str(), FALSE) != 0);
        CHECK(CopyFileA(Fixture("wide.png").c_str(), (directory + "frame%03d.png").c_str(), FALSE) != 0);
        const struct {
            const char* name;
            const char* text;  // null: a copy made above
            int32_t opened, width;
        } files[] = {
            {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nprivate.mp4\n#EXT-X-ENDLIST\n", 0, 0},
            {"list.ffconcat", "ffconcat version 1.0\nfile private.mp4\n", 0, 0},
            {"frame%03d.png", nullptr, 1, 96},
        };
        for (const auto& file : files) {
            const std::string path = directory + file.name;
            // The temporary stream is closed at the end of this statement, so the text is on disk
            // before the library opens the file.
            if (file.text != nullptr) std::ofstream(path, std::ios::binary) << file.text;
            MetadataExtractor* extractor = api.CreateMetadataExtractor();
            int32_t opened = -1;
            StdoutOf([&] { opened = api.OpenMetadataExtractor(extractor, path.c_str()); });
            CHECK(opened == file.opened);
            int32_t width = -1, height = -1;
            api.GetVideoSize(extractor, &width, &height);
            // The width tells which file was read: 96 comes from the copy of wide.png that really
            // bears this name, 64 would come from frame001.png, and 0 goes with a file that did
            // not open.
            CHECK(width == file.width);
            api.DeleteMetadataExtractor(extractor);
            DeleteFileA(path.c_str());
        }
        DeleteFileA((directory + "private.mp4").c_str());
        DeleteFileA((directory + "frame001.png").c_str());
        // Removes only an empty folder, so every file in it has to be deleted first.
        RemoveDirectoryA(directory.c_str());
        EndCase();
    }

private:
    // Only a reference: the Library must outlive the Host, and no method may be called once the
    // module is freed.
    const Library& api;
    std::string fixtures;
};

std::string FullPath(const char* path) {
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path, sizeof full, full, nullptr);
    // On success the length excludes the terminator; when the buffer is too small it is the size
    // required. Failure and excess length both fall back to the path as given.
    return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

int RunLibrary(const char* fixtures, const char* tagsFile) {
    BeginCase("load mediameta.dll and find the twelve exports");
    HMODULE module = LoadLibraryA("mediameta.dll");
    if (!CHECK(module != nullptr)) printf("  LoadLibraryA error %lu\n", GetLastError());
    Library library{};
    // Nothing can be looked up without a module. A single missing export ends the run here, before
    // a null pointer could be called.
    bool resolved = module != nullptr && Resolve(module, library);
    EndCase();
    if (!resolved) return Finish();

    Host host(library, FullPath(fixtures));
    host.TaggedVideoQueries();
    host.Tags(ReadExpectedTags(tagsFile));
    host.Thumbnails();
    host.TurnedAndWidened();
    host.AudioOnly();
    host.MissingFile();
    host.NonAsciiPath();
    host.NamingFiles();

    BeginCase("unloading releases the FFmpeg DLLs");
    // Shows first that FFmpeg really was loaded; without this, the check after unloading would
    // also pass if the DLLs had never been there.
    CHECK(AnyFfmpegDllLoaded());
    // Drops the one reference that LoadLibraryA took above, so the DLL is unloaded at once.
    CHECK(FreeLibrary(module) != 0);
    CHECK(GetModuleHandleA("mediameta.dll") == nullptr);
    CHECK(!AnyFfmpegDllLoaded());
    EndCase();
    return Finish();
}

// Run beside an FFmpeg set with a DLL or an entry missing.
int RunBindFailure() {
    BeginCase("loading fails and leaves no FFmpeg DLL loaded");
    HMODULE module = LoadLibraryA("mediameta.dll");
    // Read straight after the load, because later calls may overwrite the thread's last error.
    DWORD error = GetLastError();
    CHECK(module == nullptr);
    // This code means that mediameta.dll was found but its initialisation refused. A missing
    // mediameta.dll would give a different error and fail the case.
    CHECK(error == ERROR_DLL_INIT_FAILED);
    CHECK(GetModuleHandleA("mediameta.dll") == nullptr);
    CHECK(!AnyFfmpegDllLoaded());
    EndCase();
    return Finish();
}

}  // namespace

int main(int argc, char** argv) {
    // A missing DLL must come back as an error, never as a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // The flag is tested before the two-argument form. The exit code is 0 when every case passed,
    // 1 when one failed, and 2 for wrong usage.
    if (argc == 2 && std::strcmp(argv[1], "--bind-fails") == 0) return RunBindFailure();
    if (argc == 3) return RunLibrary(argv[1], argv[2]);
    fprintf(stderr, "usage: win32_host FIXTURES TAGS | win32_host --bind-fails\n");
    return 2;
}
