// The library's answers timed next to the work no thumbnailer can avoid, the
// latter done here with direct FFmpeg calls. Runs on the set that
// scripts/make-bench-media.sh makes:
//   mediameta_bench --media=DIR [--benchmark_... flags]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "binding/media_entry_points.h"
#include "direct_thumbnailer.h"
#include "extractor/frame_colour.h"
#include "extractor/frame_rendering.h"
#include "log/logger.h"
#include "mediameta.h"

// Looks inside the series it was built for (MEDIA_SERIES_ID).
using namespace MEDIA_SERIES_NAMESPACE;

namespace {

using benchmark::State;

// The benchmarks pass totals over a whole run; kAvgIterations divides them by the iteration count,
// so the figures read as work per call. With 300 packets read in 100 iterations, "packets" shows
// 3.
void ReportWork(State& state, const Work& work) {
    using benchmark::Counter;
    state.counters["packets"] = Counter(double(work.packetsRead), Counter::kAvgIterations);
    state.counters["decoded"] = Counter(double(work.packetsDecoded), Counter::kAvgIterations);
    state.counters["pictures"] = Counter(double(work.pictures), Counter::kAvgIterations);
}

// The library's calls are counted by wrapping its table entries, so the
// library itself stays as it ships.
Work libraryWork;
// These hold the table's former entries, which the counting functions below forward to. They are
// null until InstallCounters fills them, so no counting function may run earlier. Taking the types
// from MediaEntryPoints keeps them in step with the table's own signatures.
decltype(MediaEntryPoints::av_read_frame) realReadFrame;
decltype(MediaEntryPoints::avcodec_send_packet) realSendPacket;
decltype(MediaEntryPoints::avcodec_receive_frame) realReceiveFrame;

// Counts the call before making it, so a read that reports the end of the file is counted too. The
// counters are plain integers: the benchmarks here run on one thread, and the library makes its
// FFmpeg calls on its caller's thread.
int CountedReadFrame(AVFormatContext* context, AVPacket* packet) {
    ++libraryWork.packetsRead;
    return realReadFrame(context, packet);
}

int CountedSendPacket(AVCodecContext* context, const AVPacket* packet) {
    // A null packet carries no data; it tells the decoder to drain the pictures it still holds.
    // Leaving it out matches DirectThumbnailer, which does not count its own drain call.
    if (packet != nullptr) ++libraryWork.packetsDecoded;
    return realSendPacket(context, packet);
}

int CountedReceiveFrame(AVCodecContext* context, AVFrame* frame) {
    const int result = realReceiveFrame(context, frame);
    // Zero means a picture was delivered. "Needs more input" and "end of stream" come back as
    // negative codes and must not count as pictures.
    if (result == 0) ++libraryWork.pictures;
    return result;
}

// The real entries must be saved before they are replaced. Call this once, with the table already
// bound: a second call would save the counting functions as the real ones, and they would then
// call themselves without end.
void InstallCounters() {
    realReadFrame = ffmpeg.av_read_frame;
    realSendPacket = ffmpeg.avcodec_send_packet;
    realReceiveFrame = ffmpeg.avcodec_receive_frame;
    ffmpeg.av_read_frame = CountedReadFrame;
    ffmpeg.avcodec_send_packet = CountedSendPacket;
    ffmpeg.avcodec_receive_frame = CountedReceiveFrame;
}

// The canvas size asked for, in pixels. The picture fitted inside it may be smaller along one
// side.
struct Box {
    int width;
    int height;
};

std::string BoxName(Box box) { return std::to_string(box.width) + "x" + std::to_string(box.height); }

// An extractor opened on one file for a whole benchmark.
class OpenExtractor {
public:
    // A failure is remembered instead of reported, because a benchmark can only report it through
    // its State. A null handle short-circuits the open and leaves opened_ false.
    explicit OpenExtractor(const std::string& path) : handle_(CreateMetadataExtractor()) {
        opened_ = handle_ != nullptr && OpenMetadataExtractor(handle_, path.c_str()) != 0;
    }
    // Deleting also closes the open file, and a null handle is accepted, so a failed constructor
    // needs no special case.
    ~OpenExtractor() { DeleteMetadataExtractor(handle_); }
    // The object owns its handle; a copy would delete it a second time.
    OpenExtractor(const OpenExtractor&) = delete;
    OpenExtractor& operator=(const OpenExtractor&) = delete;

    bool opened() const { return opened_; }
    MetadataExtractor* handle() const { return handle_; }

private:
    MetadataExtractor* handle_;
    bool opened_;
};

// Scaled to the size the library would fit into the box.
bool ScaleToFit(DirectThumbnailer* direct, Box box) {
    // Needs a decoded picture, since the size comes from the current frame: call it after
    // DecodeFirstPicture has succeeded. A 1920 x 1080 picture in a 160 x 120 box takes the full
    // width and becomes 160 x 90; the 30 rows left over are not drawn here.
    const FittedRectangle fit = FitRectangle(box.width, box.height, direct->pictureWidth(), direct->pictureHeight());
    return direct->Scale(fit.fitWidth, fit.fitHeight);
}

// Each benchmark measures wall and process CPU time: the decoder's threads
// count as much as the caller's.
template <typename Function, typename... Arguments>
benchmark::internal::Benchmark* Register(const std::string& name, Function function, Arguments... arguments) {
    // The arguments are copied into the registered benchmark, so callers may pass locals that are
    // gone by the time it runs. The returned pointer lets a caller change a setting afterwards, as
    // the microsecond benchmarks do with the unit.
    return benchmark::RegisterBenchmark(name.c_str(), function, arguments...)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
}

// The extractor is created and deleted outside the loop, so the time covers opening and closing a
// file alone.
void OursOpen(State& state, std::string path) {
    MetadataExtractor* extractor = CreateMetadataExtractor();
    for (auto _ : state) {
        if (!OpenMetadataExtractor(extractor, path.c_str())) {
            // SkipWithError does not leave the loop by itself; the break must follow it. A failed
            // open leaves no file open, so there is nothing to close on this path.
            state.SkipWithError("cannot open");
            break;
        }
        CloseMetadataExtractor(extractor);
    }
    DeleteMetadataExtractor(extractor);
}

// Opening and probing only. The library's open also sets up a video decoder, which is not part of
// this lower bound.
void LimitOpen(State& state, std::string path) {
    for (auto _ : state) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0) {
            // Serves both failures: a failed open has already freed the context and left the
            // pointer null, which this call accepts, while a failed probe leaves the file open and
            // it must be closed.
            avformat_close_input(&format);
            state.SkipWithError("cannot open");
            break;
        }
        avformat_close_input(&format);
    }
}

// The file is opened once, before timing, so the library can reuse its decoder, scaler and kept
// picture from one call to the next. OursColdThumbnail pays for the open as well.
void OursThumbnail(State& state, std::string path, int64_t seconds, Box box) {
    OpenExtractor extractor(path);
    std::vector<uint8_t> canvas(size_t(box.width) * size_t(box.height) * 4);
    // The counters are shared by all benchmarks of the library, and the framework may run this
    // function several times while it settles on an iteration count. Clearing them here, after the
    // open, leaves just the loop's own work.
    libraryWork = {};
    for (auto _ : state) {
        if (!extractor.opened() || !GetThumbnail(extractor.handle(), canvas.data(), seconds, box.width, box.height)) {
            state.SkipWithError("no thumbnail");
            break;
        }
    }
    ReportWork(state, libraryWork);
}

// The counterpart of OursThumbnail. The seek flushes the decoder, so an iteration does not start
// with pictures left from the one before, and the scaler context is kept while picture and box
// sizes stay the same.
void LimitThumbnail(State& state, std::string path, int64_t seconds, Box box) {
    DirectThumbnailer direct;
    const bool opened = direct.Open(path, Threading::kSliceAuto);
    Work work;
    for (auto _ : state) {
        if (!opened || !direct.Seek(seconds) || !direct.DecodeFirstPicture(&work) || !ScaleToFit(&direct, box)) {
            state.SkipWithError("no thumbnail");
            break;
        }
    }
    ReportWork(state, work);
}

void OursColdThumbnail(State& state, std::string path, int64_t seconds, Box box) {
    MetadataExtractor* extractor = CreateMetadataExtractor();
    std::vector<uint8_t> canvas(size_t(box.width) * size_t(box.height) * 4);
    libraryWork = {};
    for (auto _ : state) {
        // The outcome is stored so that the close below runs on success and failure alike and
        // stays inside the timed part.
        const bool drawn = OpenMetadataExtractor(extractor, path.c_str()) &&
                           GetThumbnail(extractor, canvas.data(), seconds, box.width, box.height);
        CloseMetadataExtractor(extractor);
        if (!drawn) {
            state.SkipWithError("no thumbnail");
            break;
        }
    }
    ReportWork(state, libraryWork);
    DeleteMetadataExtractor(extractor);
}

void LimitColdThumbnail(State& state, std::string path, int64_t seconds, Box box) {
    Work work;
    for (auto _ : state) {
        // Built inside the loop so that its destructor closes file and decoder within the timed
        // iteration, as the library's close does. The work totals live outside and survive it.
        DirectThumbnailer direct;
        if (!direct.Open(path, Threading::kSliceAuto) || !direct.Seek(seconds) || !direct.DecodeFirstPicture(&work) ||
            !ScaleToFit(&direct, box)) {
            state.SkipWithError("no thumbnail");
            break;
        }
    }
    ReportWork(state, work);
}

// Boxes of one fitted size keep the scaler context; alternating sizes rebuild
// it on every call.
void OursBoxSequence(State& state, std::string path, std::vector<Box> boxes) {
    OpenExtractor extractor(path);
    size_t largest = 0;
    // One canvas serves the whole sequence, so it takes the largest box: for 320 x 240 and 336 x
    // 252 that is 336 * 252 * 4 = 338688 bytes.
    for (Box box : boxes) largest = std::max(largest, size_t(box.width) * size_t(box.height) * 4);
    std::vector<uint8_t> canvas(largest);
    libraryWork = {};
    size_t call = 0;
    for (auto _ : state) {
        // Cycles through the list: with two boxes, calls 0, 1, 2 and 3 use boxes 0, 1, 0 and 1;
        // with one box the size never changes. The list must not be empty, as the remainder would
        // divide by zero.
        const Box box = boxes[call++ % boxes.size()];
        if (!extractor.opened() || !GetThumbnail(extractor.handle(), canvas.data(), 0, box.width, box.height)) {
            state.SkipWithError("no thumbnail");
            break;
        }
    }
    ReportWork(state, libraryWork);
}

void OursTags(State& state, std::string path) {
    OpenExtractor extractor(path);
    char key[MEDIAMETA_TEXT_SIZE];
    char value[MEDIAMETA_TEXT_SIZE];
    int64_t tags = 0;
    for (auto _ : state) {
        if (!extractor.opened()) {
            state.SkipWithError("cannot open");
            break;
        }
        // Sources 0, 1 and 2 are the container, the video stream and the audio stream. A stream
        // the file lacks gives an empty walk, so no check is needed, and EnumMetadata restarts the
        // walk, so every iteration reads the same tags again.
        for (int source = 0; source < 3; ++source) {
            EnumMetadata(extractor.handle(), source);
            while (GetNextMetadata(extractor.handle(), key, value)) ++tags;
        }
    }
    state.counters["tags"] = benchmark::Counter(double(tags), benchmark::Counter::kAvgIterations);
}

// The first picture after a seek, by decoder threading; the decoder stays open.
void FirstPictureByThreading(State& state, std::string path, int64_t seconds, Threading threading) {
    DirectThumbnailer direct;
    const bool opened = direct.Open(path, threading);
    Work work;
    for (auto _ : state) {
        if (!opened || !direct.Seek(seconds) || !direct.DecodeFirstPicture(&work)) {
            state.SkipWithError("no picture");
            break;
        }
    }
    ReportWork(state, work);
    // Read after the decoder has opened, so for the automatic settings it is the number FFmpeg
    // chose. After a failed open the codec context may be null, hence the test.
    if (opened) state.counters["threads"] = direct.codec()->thread_count;
}

// The colour kernel alone over a fitted picture of 16-bit RGB, as a wide-gamut
// or HDR thumbnail passes through it after the scaler: what tone mapping adds
// to one thumbnail. The picture is gradients over most of the code range, a
// fifth of it outside BT.709 once in BT.709's primaries.
void ColourKernel(State& state, AVColorTransferCharacteristic transfer, int width, int height) {
    // This frame only describes the colours and holds no pixels. Its size is separate from width
    // and height, which give the fitted picture the kernel converts.
    AVFrame frame{};
    frame.width = 1920;
    frame.height = 1080;
    frame.color_trc = transfer;
    frame.color_primaries = AVCOL_PRI_BT2020;
    const PictureColour colour = DescribePictureColour(&frame, 1000);
    const size_t pixels = size_t(width) * height;
    std::vector<uint16_t> planes(pixels * 3);  // green, blue, red
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = size_t(y) * width + x;
            // Multiplying before dividing keeps the gradient; the other order would give 0
            // everywhere. For width 1280, x = 640 gives 30000 and the last column 59953, so the
            // values fit 16 bits. The 32-bit product holds for sides up to about 71000 pixels.
            const uint32_t red = 60000u * x / width, green = 60000u * y / height;
            planes[at] = uint16_t(green);
            planes[pixels + at] = uint16_t((red + green) / 2);
            planes[2 * pixels + at] = uint16_t(red);
        }
    std::vector<uint8_t> destination(pixels * 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(planes.data());
    // Offsets here are in bytes, with two per sample. At 160 x 90 a plane is 14400 samples or
    // 28800 bytes, so blue starts at 28800 and red at 57600, and a row is 320 bytes.
    const WidePicture source{{bytes, bytes + pixels * 2, bytes + pixels * 4}, ptrdiff_t(width) * 2};
    for (auto _ : state) {
        ConvertToBgra(colour, source, destination.data(), ptrdiff_t(width) * 4, width, height);
        // Nothing reads the result, so without this the compiler would be free to drop work whose
        // output is unused.
        benchmark::DoNotOptimize(destination.data());
    }
}

// The set scripts/make-bench-media.sh makes; the MP3's picture is its cover.
const char* const kMediaSet[] = {"h264_1080p.mp4", "vp9_720p.webm",   "hevc_1080p.mkv", "mpeg2_576p.ts",
                                 "cover.mp3",      "hdr10_1080p.mkv", "hdr10_2160p.mkv"};
// Must equal an entry of kMediaSet exactly; RegisterAll compares the names, and without a match
// the threading benchmarks are silently not registered.
const char kThreadingFile[] = "h264_1080p.mp4";
const Box kBoxes[] = {{160, 120}, {1280, 720}};

// Returns -1 when the file does not open. 0 is a valid answer, given for an unknown duration or
// one under a second.
int64_t LengthOf(const std::string& path) {
    OpenExtractor extractor(path);
    return extractor.opened() ? GetLengthMetadataExtractor(extractor.handle()) : -1;
}

// Opens each file once before registering its benchmarks, because the seek times depend on its
// length. The first file that fails ends the registration, and main then exits without running
// anything.
bool RegisterAll(const std::string& media) {
    for (const std::string name : kMediaSet) {
        const std::string path = media + "/" + name;
        const int64_t length = LengthOf(path);
        if (length < 0) {
            std::fprintf(stderr, "mediameta_bench: cannot open %s (make it with scripts/make-bench-media.sh)\n",
                         path.c_str());
            return false;
        }
        Register("open/ours/" + name, OursOpen, path);
        Register("open/limit/" + name, LimitOpen, path);
        Register("tags/ours/" + name, OursTags, path)->Unit(benchmark::kMicrosecond);
        // The start and the middle of the file: a length of 30 gives 0 and 15. The explicit
        // int64_t gives both list elements one type, which the braced list needs.
        for (int64_t seconds : {int64_t{0}, length / 2}) {
            for (Box box : kBoxes) {
                const std::string where = name + "/" + std::to_string(seconds) + "s/" + BoxName(box);
                Register("thumb/ours/" + where, OursThumbnail, path, seconds, box);
                Register("thumb/limit/" + where, LimitThumbnail, path, seconds, box);
                Register("cold/ours/" + where, OursColdThumbnail, path, seconds, box);
                Register("cold/limit/" + where, LimitColdThumbnail, path, seconds, box);
            }
        }
        // 320x240 and 336x252 fit 16:9 pictures to different sizes of nearly the same area.
        Register("scaler/same/" + name, OursBoxSequence, path, std::vector<Box>{{320, 240}});
        Register("scaler/alternating/" + name, OursBoxSequence, path, std::vector<Box>{{320, 240}, {336, 252}});
        if (name == kThreadingFile) {
            for (int64_t seconds : {int64_t{0}, length / 2}) {
                const std::string where = name + "/" + std::to_string(seconds) + "s";
                Register("threads/slice/" + where, FirstPictureByThreading, path, seconds, Threading::kSliceAuto);
                Register("threads/frame/" + where, FirstPictureByThreading, path, seconds, Threading::kFrameAuto);
                Register("threads/single/" + where, FirstPictureByThreading, path, seconds, Threading::kSingle);
            }
        }
    }
    // These need no media file: the kernel works on a generated picture. Three curves at two sizes
    // make six benchmarks, and the short names become part of the benchmark names.
    const struct {
        const char* name;
        AVColorTransferCharacteristic transfer;
    } kTransfers[] = {{"pq", AVCOL_TRC_SMPTE2084}, {"hlg", AVCOL_TRC_ARIB_STD_B67}, {"bt2020", AVCOL_TRC_BT2020_10}};
    for (const auto& transfer : kTransfers)
        for (Box box : {Box{160, 90}, Box{1280, 720}})
            Register(std::string("colour/") + transfer.name + "/" + BoxName(box), ColourKernel, transfer.transfer,
                     box.width, box.height)
                ->Unit(benchmark::kMicrosecond);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string media;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // This option is taken out before the benchmark library sees the arguments, since it would
        // be reported as unrecognised. The 8 is the length of "--media="; if the option is
        // repeated, the last one wins. The program name stays in the list as its first entry.
        if (std::strncmp(argv[i], "--media=", 8) == 0)
            media = argv[i] + 8;
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    // Removes the flags it knows and lowers restCount to match, so whatever remains after the
    // program name is an unknown argument.
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;
    if (media.empty()) {
        std::fprintf(stderr, "usage: %s --media=DIR [benchmark flags]\n", argv[0]);
        return 2;
    }
    // Must come before InstallCounters, which copies entries out of the bound table. On Linux the
    // library loads even when no FFmpeg series is complete, so this is where that shows.
    if (!IsMediaBound()) {
        std::fprintf(stderr, "mediameta_bench: FFmpeg 5.1 could not be loaded\n");
        return 1;
    }
    activeLogger = nullptr;
    av_log_set_level(AV_LOG_QUIET);
    // Comes after the binding check and before any benchmark runs, so that the library's reads and
    // decodes go through the counting functions.
    InstallCounters();
    if (!RegisterAll(media)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
