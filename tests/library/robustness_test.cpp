// Hostile files, bad arguments, many threads and the packet budget: nothing
// crashes or hangs, and each case gets the answer the header promises.
// Layer: the exports, as a host calls them.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "exercise.h"
#include "log/diagnostic_lines.h"
#include "log/logger.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const char* const kNoContextLine = diagnostic_lines::kNoConversionContext;
const char kSecret[] = "SECRET-7f3a: this text must never reach a host";
constexpr uint8_t kUntouched = 0xA5;  // what AskEverything fills each canvas with

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Accepts TCP connections on a loopback port and never answers: a playlist
// that points here shows whether the library let FFmpeg make a request.
class LoopbackListener {
public:
    LoopbackListener() {
        socket_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(socket_, 8) != 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { close(socket_); }
    int Port() const { return port_; }
    bool WasCalled() const {
        int connection = accept(socket_, nullptr, nullptr);
        if (connection < 0) return false;
        close(connection);
        return true;
    }

private:
    int socket_ = -1;
    int port_ = 0;
};

// Each maker writes its file (or folder) into `dir` and returns the path to open.
using FileMaker = std::function<std::string(const fs::path& dir, int port)>;

std::string Truncated(const fs::path& dir, const char* fixture) {
    const std::string bytes = ReadAll(Fixture(fixture));
    const fs::path path = dir / (std::string("half-") + fixture);
    WriteAll(path, bytes.substr(0, bytes.size() / 2));
    return path.string();
}

std::string Written(const fs::path& path, const std::string& bytes) {
    WriteAll(path, bytes);
    return path.string();
}

// A playlist beside a text file that holds the secret.
std::string Playlist(const fs::path& dir, const char* name, const std::string& text) {
    WriteAll(dir / "notes.txt", std::string(kSecret) + "\n" + kSecret + "\n");
    return Written(dir / name, text);
}

std::string Hls(const std::string& segment) {
    return "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + segment + "\n#EXT-X-ENDLIST\n";
}

std::string HttpAddress(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/clip.ts"; }

// Directories of 200-byte names down to `length` bytes of path.
fs::path DeepDirectory(const fs::path& dir, size_t length) {
    fs::path deep = dir;
    while (deep.string().size() + 201 < length) deep /= std::string(200, 'd');
    fs::create_directories(deep);
    return deep;
}

struct HostileFile {
    const char* name;
    FileMaker make;
    int32_t opened, video, audio, width, height;
    int64_t length;
    // GetThumbnail at 0 s, at half the length and at the length.
    int32_t thumbnails[3];
};

void PrintTo(const HostileFile& file, std::ostream* out) { *out << file.name; }

const HostileFile kHostileFiles[] = {
    {"EmptyFile", [](const fs::path& d, int) { return Written(d / "empty.mp4", ""); }, 0, 0, 0, 0, 0, 0, {0, 0, 0}},
    {"RandomBytes",
     [](const fs::path& d, int) {
         std::mt19937 random(7);
         std::string bytes(64 * 1024, '\0');
         for (char& byte : bytes) byte = static_cast<char>(random());
         return Written(d / "random.bin", bytes);
     },
     0,
     0,
     0,
     0,
     0,
     0,
     {0, 0, 0}},
    // The index comes last in this file: half of it has none.
    {"TruncatedMp4", [](const fs::path& d, int) { return Truncated(d, "cif.mp4"); }, 0, 0, 0, 0, 0, 0, {0, 0, 0}},
    // The index comes first and points past the end, where the last picture was.
    {"TruncatedFaststartMp4",
     [](const fs::path& d, int) { return Truncated(d, "faststart.mp4"); },
     1,
     1,
     1,
     320,
     180,
     5,
     {1, 1, 0}},
    {"TruncatedMkv",
     [](const fs::path& d, int) { return Truncated(d, "tagged.mkv"); },
     1,
     1,
     1,
     320,
     180,
     5,
     {1, 1, 1}},
    {"TruncatedTs", [](const fs::path& d, int) { return Truncated(d, "clip.ts"); }, 1, 1, 0, 320, 180, 1, {1, 1, 1}},
    {"Directory",
     [](const fs::path& d, int) {
         fs::create_directory(d / "folder.mkv");
         return (d / "folder.mkv").string();
     },
     0,
     0,
     0,
     0,
     0,
     0,
     {0, 0, 0}},
    {"SpacesAndNonAscii",
     [](const fs::path& d, int) {
         const fs::path folder = d / "with spaces ünïcødé €";
         fs::create_directory(folder);
         fs::copy_file(Fixture("tagged.mkv"), folder / "café au lait — 日本.mkv");
         return (folder / "café au lait — 日本.mkv").string();
     },
     1,
     1,
     1,
     320,
     180,
     5,
     {1, 1, 1}},
    {"LongPath",
     [](const fs::path& d, int) {
         const fs::path path = DeepDirectory(d, 4000) / "tagged.mkv";
         fs::copy_file(Fixture("tagged.mkv"), path);
         return path.string();
     },
     1,
     1,
     1,
     320,
     180,
     5,
     {1, 1, 1}},
    // The file is there, but its path is longer than the system takes.
    {"PathBeyondPathMax",
     [](const fs::path& d, int) {
         const fs::path deep = DeepDirectory(d, 4000);
         fs::copy_file(Fixture("tagged.mkv"), deep / "tagged.mkv");
         std::string path = deep.string();
         while (path.size() < 5000) path += "/.";
         return path + "/tagged.mkv";
     },
     0,
     0,
     0,
     0,
     0,
     0,
     {0, 0, 0}},
    // 16000 x 16000 passes FFmpeg's size check; the one picture is 4 KiB, not 384 MB.
    {"HugeDeclaredPicture",
     [](const fs::path& d, int) {
         return Written(d / "huge.y4m",
                        "YUV4MPEG2 W16000 H16000 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(4096, '\x80'));
     },
     1,
     1,
     0,
     16000,
     16000,
     0,
     {0, 0, 0}},
    {"SizeBeyondFfmpegsLimit",
     [](const fs::path& d, int) {
         return Written(d / "huger.y4m",
                        "YUV4MPEG2 W60000 H60000 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(4096, '\x80'));
     },
     0,
     0,
     0,
     0,
     0,
     0,
     {0, 0, 0}},
    {"HlsToHttp",
     [](const fs::path& d, int port) { return Playlist(d, "remote.m3u8", Hls(HttpAddress(port))); },
     0,
     0,
     0,
     0,
     0,
     0,
     {0, 0, 0}},
    {"HlsToLocalText",
     [](const fs::path& d, int) { return Playlist(d, "notes.m3u8", Hls("notes.txt")); },
     0,
     0,
     0,
     0,
     0,
     0,
     {0, 0, 0}},
    {"HlsToAbsoluteText",
     [](const fs::path& d, int) { return Playlist(d, "absolute.m3u8", Hls("file:" + (d / "notes.txt").string())); },
     0,
     0,
     0,
     0,
     0,
     0,
     {0, 0, 0}},
    {"ConcatToHttp",
     [](const fs::path& d, int port) {
         return Playlist(d, "remote.ffconcat", "ffconcat version 1.0\nfile " + HttpAddress(port) + "\n");
     },
     0,
     0,
     0,
     0,
     0,
     0,
     {0, 0, 0}},
    {"ConcatToLocalText",
     [](const fs::path& d, int) { return Playlist(d, "notes.ffconcat", "ffconcat version 1.0\nfile notes.txt\n"); },
     0,
     0,
     0,
     0,
     0,
     0,
     {0, 0, 0}},
};

class HostileFiles : public testing::TestWithParam<HostileFile> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("mediameta-hostile-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(HostileFiles, GetTheirAnswerAndNothingElse) {
    const HostileFile& file = GetParam();
    LoopbackListener listener;
    const std::string path = file.make(dir_, listener.Port());
    ExtractorPtr extractor = NewExtractor();
    ExtractorAnswers answers;
    const std::string output = StdoutOf([&] {
        answers = AskEverything(extractor.get(), path, [](int64_t length) {
            return std::vector<ThumbnailRequest>{{0, 160, 120}, {length / 2, 160, 120}, {length, 160, 120}};
        });
    });
    EXPECT_EQ(answers.opened, file.opened);
    EXPECT_EQ(answers.video, file.video);
    EXPECT_EQ(answers.audio, file.audio);
    EXPECT_EQ(answers.width, file.width);
    EXPECT_EQ(answers.height, file.height);
    EXPECT_EQ(answers.length, file.length);
    for (int i = 0; i < 3; ++i) {
        const ThumbnailAnswer& thumbnail = answers.thumbnails[i];
        EXPECT_EQ(thumbnail.result, file.thumbnails[i]) << "thumbnail " << i;
        if (thumbnail.result == 0)
            EXPECT_EQ(std::count(thumbnail.canvas.begin(), thumbnail.canvas.end(), kUntouched),
                      ptrdiff_t(thumbnail.canvas.size()))
                << "thumbnail " << i << " wrote into a canvas it refused";
    }

    EXPECT_FALSE(listener.WasCalled()) << "a request reached the loopback listener";
    // Not a byte of the secret text: no tag, no format name, no line printed.
    const std::string secretStart(kSecret, 8);
    for (const Tags& tags : answers.tags)
        for (const auto& [key, value] : tags) {
            EXPECT_EQ(key.find(secretStart), std::string::npos);
            EXPECT_EQ(value.find(secretStart), std::string::npos);
        }
    EXPECT_EQ(answers.format.find(secretStart), std::string::npos);
    EXPECT_EQ(output.find(secretStart), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFiles, testing::ValuesIn(kHostileFiles),
                         [](const testing::TestParamInfo<HostileFile>& info) { return info.param.name; });

// ---- Paths are local files and nothing else

// Each name, given as a path relative to the working folder, is a local copy of
// tagged.mkv; FFmpeg would read it as a URL. Beside it lie files a URL would
// reach instead (audio only).
struct ProtocolName {
    const char* name;
    std::string (*fileName)(int port);
};

void PrintTo(const ProtocolName& c, std::ostream* out) { *out << c.name; }

const ProtocolName kProtocolNames[] = {
    {"Http", [](int port) { return "http:127.0.0.1:" + std::to_string(port); }},
    {"Pipe", [](int) { return std::string("pipe:0"); }},
    {"Concat", [](int) { return std::string("concat:a.m4a|b.m4a"); }},
    {"Subfile", [](int) { return std::string("subfile:,start,0,end,0,,:a.m4a"); }},
    {"Data", [](int) { return std::string("data:,hello"); }},
    {"File", [](int) { return std::string("file:a.m4a"); }},
};

class ProtocolNames : public testing::TestWithParam<ProtocolName> {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("mediameta-names-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const char* other : {"a.m4a", "b.m4a"}) fs::copy_file(Fixture("audio.m4a"), dir_ / other);
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    fs::path previous_, dir_;
};

TEST_P(ProtocolNames, OpenTheLocalFileOfThatName) {
    const ThumbnailPlan plan = [](int64_t) { return std::vector<ThumbnailRequest>{{1, 64, 48}}; };
    ExtractorPtr extractor = NewExtractor();
    const ExtractorAnswers expected = AskEverything(extractor.get(), Fixture("tagged.mkv"), plan);
    LoopbackListener listener;
    const std::string name = GetParam().fileName(listener.Port());
    fs::copy_file(Fixture("tagged.mkv"), dir_ / name);
    EXPECT_TRUE(AskEverything(extractor.get(), name, plan) == expected) << name;
    EXPECT_FALSE(listener.WasCalled());
}

INSTANTIATE_TEST_SUITE_P(Names, ProtocolNames, testing::ValuesIn(kProtocolNames),
                         [](const testing::TestParamInfo<ProtocolName>& info) { return info.param.name; });

// Files that are not regular files: opening a named pipe without a writer would
// block for ever. Each gives 0 at once.
struct SpecialFile {
    const char* name;
    // Returns a descriptor to close when done, or -1.
    int (*make)(const fs::path& path);
};

void PrintTo(const SpecialFile& c, std::ostream* out) { *out << c.name; }

const SpecialFile kSpecialFiles[] = {
    {"NamedPipe",
     [](const fs::path& path) {
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
         return -1;
     }},
    {"UnixSocket",
     [](const fs::path& path) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         EXPECT_LT(path.string().size(), sizeof address.sun_path);
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
         EXPECT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         listen(listening, 1);
         return listening;
     }},
};

class SpecialFiles : public testing::TestWithParam<SpecialFile> {};

TEST_P(SpecialFiles, AreRefusedAtOnce) {
    const fs::path path = fs::temp_directory_path() / ("mediameta-special-" + std::to_string(getpid()) + ".mkv");
    fs::remove(path);
    const int descriptor = GetParam().make(path);
    ExtractorPtr extractor = NewExtractor();
    auto opened = std::async(std::launch::async, [&] { return OpenMetadataExtractor(extractor.get(), path.c_str()); });
    if (opened.wait_for(std::chrono::seconds(1)) == std::future_status::timeout) {
        ADD_FAILURE() << "the open still blocks after a second";
        // A writer that goes away at once lets a blocked open of a named pipe return.
        close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_EQ(opened.get(), 0);
    if (descriptor >= 0) close(descriptor);
    fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFiles, testing::ValuesIn(kSpecialFiles),
                         [](const testing::TestParamInfo<SpecialFile>& info) { return info.param.name; });

// ---- A file opens nothing but itself

// Records which names in one folder were opened while it watched (inotify,
// whoever opened them, through whatever path or link), each with the most
// descriptors that held it open at once. Reads are watched too: inotify merges
// an event into an unread one just like it, and two opens of one name follow
// each other only with a read between them.
class OpenWatch {
public:
    explicit OpenWatch(const fs::path& dir) : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (inotify_ < 0 || inotify_add_watch(inotify_, dir.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE) < 0)
            ADD_FAILURE() << "no inotify watch: " << std::strerror(errno);
    }
    ~OpenWatch() { close(inotify_); }
    std::map<std::string, int> MostHeldOpen() const {
        std::map<std::string, int> held, most;
        alignas(inotify_event) char events[64 * 1024];
        ssize_t got;
        while ((got = read(inotify_, events, sizeof events)) > 0)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && (event->mask & IN_OPEN) != 0)
                    most[event->name] = std::max(most[event->name], ++held[event->name]);
                if (event->len > 0 && (event->mask & IN_CLOSE) != 0) --held[event->name];
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        return most;
    }

private:
    int inotify_;
};

// Tells whether anything opened a named pipe for reading, and lets that open
// return at once (a writer that comes and goes), so a fault fails the test
// instead of hanging it.
class PipeSentinel {
public:
    explicit PipeSentinel(fs::path pipe) : pipe_(std::move(pipe)), watcher_([this] { Watch(); }) {}
    ~PipeSentinel() {
        stop_ = true;
        watcher_.join();
    }
    bool WasOpened() const { return opened_; }

private:
    void Watch() {
        while (!stop_) {
            const int writer = open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO while no one reads
            if (writer >= 0) {
                opened_ = true;
                close(writer);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    fs::path pipe_;
    std::atomic<bool> stop_{false}, opened_{false};
    std::thread watcher_;
};

// A file that names another (`target`, beside it) as part of itself.
struct NamingFile {
    const char* name;
    const char* target;
    const char* targetFixture;                 // what the target holds when it is a file
    std::string (*make)(const fs::path& dir);  // writes the file, returns its path
    int32_t opened, width, thumbnail;          // what the file alone gives
};

void PrintTo(const NamingFile& file, std::ostream* out) { *out << file.name; }

std::string Dash(const std::string& baseUrl) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011"
     type="static" mediaPresentationDuration="PT1S" minBufferTime="PT1S">
 <Period><AdaptationSet mimeType="video/mp4">
  <Representation id="v" bandwidth="100000" width="352" height="288" codecs="avc1.64000d">
   <BaseURL>)" +
           baseUrl + R"(</BaseURL>
  </Representation>
 </AdaptationSet></Period>
</MPD>
)";
}

const NamingFile kNamingFiles[] = {
    {"HlsSegment", "private.mp4", "cif.mp4",
     [](const fs::path& d) { return Written(d / "list.m3u8", Hls("private.mp4")); }, 0, 0, 0},
    // Its one segment is the playlist itself: only the key lies elsewhere.
    {"HlsKey", "private.aac", "cif.mp4",
     [](const fs::path& d) {
         return Written(d / "list.m3u8",
                        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"private.aac\"\n"
                        "#EXTINF:2,\nlist.m3u8\n#EXT-X-ENDLIST\n");
     },
     0, 0, 0},
    // Its one segment is the playlist itself, opened already: the guard refuses
    // it as a second stream, and the private file beside it stays unread.
    {"HlsSelf", "private.mp4", "cif.mp4", [](const fs::path& d) { return Written(d / "list.m3u8", Hls("list.m3u8")); },
     0, 0, 0},
    {"ConcatList", "private.mp4", "cif.mp4",
     [](const fs::path& d) { return Written(d / "list.ffconcat", "ffconcat version 1.0\nfile private.mp4\n"); }, 0, 0,
     0},
    {"DashManifest", "private.mp4", "cif.mp4",
     [](const fs::path& d) { return Written(d / "list.mpd", Dash("private.mp4")); }, 0, 0, 0},
    // The video's samples lie in the file the alias names: the movie opens
    // with no picture to draw.
    {"MovieReference", "private.mp4", "cif.mp4",
     [](const fs::path& d) {
         fs::copy_file(Fixture("reference.mov"), d / "reference.mov");
         return (d / "reference.mov").string();
     },
     1, 160, 0},
    // The name is the picture itself, not a numbered sequence.
    {"ImageSequencePattern", "frame001.png", "cover.png",
     [](const fs::path& d) {
         fs::copy_file(Fixture("wide.png"), d / "frame%03d.png");
         return (d / "frame%03d.png").string();
     },
     1, 96, 1},
};

// What the named file is: a private media file, a named pipe that blocks any
// reader, or a link to a /proc file that reopens a private file.
enum class Target { kPrivateFile, kNamedPipe, kProcLink };

void PrintTo(Target target, std::ostream* out) {
    *out << (target == Target::kPrivateFile ? "PrivateFile" : target == Target::kNamedPipe ? "NamedPipe" : "ProcLink");
}

class NamingFiles : public testing::TestWithParam<std::tuple<NamingFile, Target>> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("mediameta-naming-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (held_ >= 0) close(held_);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    int held_ = -1;
};

TEST_P(NamingFiles, OpenWithoutReachingWhatTheyName) {
    const auto& [file, target] = GetParam();
    const fs::path targetPath = dir_ / file.target;
    switch (target) {
        case Target::kPrivateFile:
            fs::copy_file(Fixture(file.targetFixture), targetPath);
            break;
        case Target::kNamedPipe:
            ASSERT_EQ(mkfifo(targetPath.c_str(), 0600), 0);
            break;
        case Target::kProcLink:
            fs::copy_file(Fixture(file.targetFixture), dir_ / "held");
            held_ = open((dir_ / "held").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(held_, 0);
            fs::create_symlink("/proc/self/fd/" + std::to_string(held_), targetPath);
            break;
    }
    const std::string path = file.make(dir_);
    const std::string ownName = fs::path(path).filename().string();

    ExtractorPtr extractor = NewExtractor();
    ExtractorAnswers answers;
    std::map<std::string, int> opened;
    bool pipeOpened = false;
    {
        OpenWatch watch(dir_);
        std::unique_ptr<PipeSentinel> sentinel;
        if (target == Target::kNamedPipe) sentinel = std::make_unique<PipeSentinel>(targetPath);
        StdoutOf([&] {
            answers = AskEverything(extractor.get(), path, [](int64_t) {
                return std::vector<ThumbnailRequest>{{0, 64, 48}};
            });
        });
        opened = watch.MostHeldOpen();
        if (sentinel) pipeOpened = sentinel->WasOpened();
    }
    // A demuxer that names its own file (HlsSelf) is refused by the guard, before the file is opened again.
    EXPECT_EQ(opened, (std::map<std::string, int>{{ownName, 1}}))
        << "opened in the folder besides the file itself, or the file twice at once";
    EXPECT_FALSE(pipeOpened) << "the named pipe was opened";
    EXPECT_EQ(answers.opened, file.opened);
    EXPECT_EQ(answers.width, file.width);
    EXPECT_EQ(answers.thumbnails[0].result, file.thumbnail);
}

INSTANTIATE_TEST_SUITE_P(Files, NamingFiles,
                         testing::Combine(testing::ValuesIn(kNamingFiles),
                                          testing::Values(Target::kPrivateFile, Target::kNamedPipe, Target::kProcLink)),
                         PrintedName());

// ---- Arguments no host should pass, on a null handle and on an open file

struct BadCall {
    const char* name;
    // Runs the call on `extractor` (null or tagged.mkv open) and returns its result.
    std::function<int64_t(MetadataExtractor* extractor)> call;
    int64_t onNullHandle, onOpenFile;
    const char* linesOnOpenFile;
};

void PrintTo(const BadCall& call, std::ostream* out) { *out << call.name; }

uint8_t guardCanvas[64];

int64_t Thumbnail(MetadataExtractor* extractor, int64_t seconds, int32_t width, int32_t height) {
    return GetThumbnail(extractor, guardCanvas, seconds, width, height);
}

// Runs a walk over `source` and counts what it yields.
int64_t TagsOf(MetadataExtractor* extractor, int32_t source) { return int64_t(ReadTags(extractor, source).size()); }

const BadCall kBadCalls[] = {
    {"OpenNullPath", [](MetadataExtractor* e) { return OpenMetadataExtractor(e, nullptr); }, 0, 0, ""},
    {"OpenEmptyPath", [](MetadataExtractor* e) { return OpenMetadataExtractor(e, ""); }, 0, 0, ""},
    {"VideoSizeIntoNullPointers",
     [](MetadataExtractor* e) {
         GetVideoSize(e, nullptr, nullptr);
         int32_t width = -1, height = -1;
         GetVideoSize(e, &width, nullptr);
         GetVideoSize(e, nullptr, &height);
         return int64_t{width} * 1000 + height;
     },
     0, 320180, ""},
    {"FormatIntoNull", [](MetadataExtractor* e) { return GetFormat(e, nullptr); }, 0, 0, ""},
    // The other buffer still gets its zero byte.
    {"NextTagIntoNullKey",
     [](MetadataExtractor* e) {
         EnumMetadata(e, 0);
         char value[MEDIAMETA_TEXT_SIZE] = "unchanged";
         return GetNextMetadata(e, nullptr, value) * 10 + (value[0] == '\0');
     },
     1, 1, ""},
    {"NextTagIntoNullValue",
     [](MetadataExtractor* e) {
         EnumMetadata(e, 0);
         char key[MEDIAMETA_TEXT_SIZE] = "unchanged";
         return GetNextMetadata(e, key, nullptr) * 10 + (key[0] == '\0');
     },
     1, 1, ""},
    {"NextTagIntoNullBoth",
     [](MetadataExtractor* e) {
         EnumMetadata(e, 0);
         return GetNextMetadata(e, nullptr, nullptr);
     },
     0, 0, ""},
    {"TagSourceMinusOne", [](MetadataExtractor* e) { return TagsOf(e, -1); }, 0, 0, ""},
    {"TagSourceThree", [](MetadataExtractor* e) { return TagsOf(e, 3); }, 0, 0, ""},
    {"TagSourceInt32Min", [](MetadataExtractor* e) { return TagsOf(e, INT32_MIN); }, 0, 0, ""},
    {"TagSourceInt32Max", [](MetadataExtractor* e) { return TagsOf(e, INT32_MAX); }, 0, 0, ""},
    {"ThumbnailIntoNull", [](MetadataExtractor* e) { return GetThumbnail(e, nullptr, 0, 160, 120); }, 0, 0, ""},
    {"ThumbnailAtInt64Min", [](MetadataExtractor* e) { return Thumbnail(e, INT64_MIN, 4, 4); }, 0, 0, ""},
    {"ThumbnailAtInt64Max", [](MetadataExtractor* e) { return Thumbnail(e, INT64_MAX, 4, 4); }, 0, 0, ""},
    {"ThumbnailZeroBox", [](MetadataExtractor* e) { return Thumbnail(e, 0, 0, 0); }, 0, 0, kNoContextLine},
    {"ThumbnailNegativeBox", [](MetadataExtractor* e) { return Thumbnail(e, 0, -4, -4); }, 0, 0, kNoContextLine},
    {"ThumbnailInt32MinBox", [](MetadataExtractor* e) { return Thumbnail(e, 0, INT32_MIN, INT32_MIN); }, 0, 0,
     kNoContextLine},
    // Rows fit in an int, but the canvas is 40 GB and 4 TB: far beyond what FFmpeg allocates.
    {"ThumbnailBoxOf40GB", [](MetadataExtractor* e) { return Thumbnail(e, 0, 100000, 100000); }, 0, 0, kNoContextLine},
    {"ThumbnailBoxOf4TB", [](MetadataExtractor* e) { return Thumbnail(e, 0, 1 << 20, 1 << 20); }, 0, 0, kNoContextLine},
    // A legal canvas of 8 GB, but the picture fitted in it is 1 x 0 pixels.
    {"ThumbnailTallBox", [](MetadataExtractor* e) { return Thumbnail(e, 0, 1, INT32_MAX); }, 0, 0, kNoContextLine},
};

class BadCalls : public testing::TestWithParam<BadCall> {};

TEST_P(BadCalls, AreAnsweredWithoutHarm) {
    const BadCall& bad = GetParam();
    std::memset(guardCanvas, kUntouched, sizeof guardCanvas);
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(bad.call(nullptr), bad.onNullHandle) << "null handle"; }), "");

    ExtractorPtr extractor = OpenFixture("tagged.mkv");
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(bad.call(extractor.get()), bad.onOpenFile) << "open file"; }),
              bad.linesOnOpenFile);
    EXPECT_EQ(std::count(std::begin(guardCanvas), std::end(guardCanvas), kUntouched), ptrdiff_t(sizeof guardCanvas));
    // The extractor still works: the bad call broke nothing.
    OpenMetadataExtractor(extractor.get(), Fixture("tagged.mkv").c_str());
    std::vector<uint8_t> canvas(80 * 60 * 4);
    EXPECT_EQ(GetThumbnail(extractor.get(), canvas.data(), 1, 80, 60), 1);
}

INSTANTIATE_TEST_SUITE_P(Calls, BadCalls, testing::ValuesIn(kBadCalls),
                         [](const testing::TestParamInfo<BadCall>& info) { return info.param.name; });

// ---- The packet budget: 100 video packets

// The other streams' packets do not count: audiorun100.avi's first picture comes
// after 100 packets of audio.
TEST(PacketBudget, IsSpentOnVideoAlone) {
    for (const char* file : {"audiorun96.avi", "audiorun100.avi"}) {
        std::vector<uint8_t> canvas(80 * 60 * 4, kUntouched);
        ExtractorPtr extractor = OpenFixture(file);
        PacketCounter packets;
        EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(GetThumbnail(extractor.get(), canvas.data(), 0, 80, 60), 1) << file; }), "");
        EXPECT_EQ(packets.Read(), 1) << file;
    }
}

// sparsekeys.ts has a key frame every 8 s and a seek lands between them: from
// 2 s the next one is beyond the budget, from 8 s within it. Giving up reads
// no further (which would print the read-fail line).
TEST(PacketBudget, GivesUpAfterAHundredVideoPacketsWithoutAPicture) {
    ExtractorPtr extractor = OpenFixture("sparsekeys.ts");
    std::vector<uint8_t> canvas(80 * 60 * 4, kUntouched);
    PacketCounter packets;
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(GetThumbnail(extractor.get(), canvas.data(), 2, 80, 60), 0); }), "");
    EXPECT_EQ(packets.Read(), 100);
    EXPECT_EQ(std::count(canvas.begin(), canvas.end(), kUntouched), ptrdiff_t(canvas.size()));
    packets.Reset();
    EXPECT_EQ(GetThumbnail(extractor.get(), canvas.data(), 8, 80, 60), 1);
    EXPECT_LE(packets.Read(), 100);
}

// ---- Threads

ThumbnailPlan StressPlan() {
    return [](int64_t length) { return std::vector<ThumbnailRequest>{{0, 160, 120}, {length / 2, 96, 64}}; };
}

// Sixteen threads, each with its own extractor, walk every fixture from a
// different starting point, round after round: every answer must be the one
// a lone thread got.
TEST(Threads, SixteenExtractorsAnswerAsOneDoes) {
    constexpr int kThreads = 16;
    constexpr int kRounds = 3;
    const std::vector<std::string> files = FilesIn(MEDIAMETA_FIXTURES);
    ASSERT_GT(files.size(), 20u);
    Logger* const logger = activeLogger;
    activeLogger = nullptr;  // sixteen threads of diagnostic lines say nothing here

    std::vector<ExtractorAnswers> expected;
    {
        ExtractorPtr extractor = NewExtractor();
        for (const std::string& file : files) expected.push_back(AskEverything(extractor.get(), file, StressPlan()));
    }

    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::string> firstMismatch(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ExtractorPtr extractor = NewExtractor();
            for (int round = 0; round < kRounds; ++round)
                for (size_t i = 0; i < files.size(); ++i) {
                    const size_t file = (i + size_t(t) * 7 + size_t(round)) % files.size();
                    if (AskEverything(extractor.get(), files[file], StressPlan()) == expected[file]) continue;
                    if (mismatches[t]++ == 0) firstMismatch[t] = files[file];
                }
        });
    for (std::thread& thread : threads) thread.join();
    activeLogger = logger;

    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t << ", first on " << firstMismatch[t];
}

}  // namespace
