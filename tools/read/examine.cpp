#include "read/examine.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "read/animated.h"
#include "read/cache_fill.h"
#include "read/contact_sheet.h"
#include "read/picture_choice.h"
#include "read/previews.h"

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_drawNothingMore{false};

void ReadTags(const Extractor& extractor, FileReport* report) {
    for (int source = 0; source < kTagSourceCount; ++source) {
        char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
        // Selects the source whose pairs the loop below then takes one by one until
        // GetNextMetadata returns zero.
        EnumMetadata(extractor.get(), source);
        while (GetNextMetadata(extractor.get(), key, value)) report->tags[source].push_back({key, value});
    }
}

constexpr char kPermissionDenied[] = "permission denied";

// What OpenMetadataExtractor's errno says in words, when it says more than
// "not media FFmpeg reads" (which FFmpeg's own line explains); null then.
const char* OpenRefusal(int reason) {
    switch (reason) {
        case EACCES:
        case EPERM:
            return kPermissionDenied;
        case ENOENT:
            return "not found";
        case EISDIR:
            return "a folder (--recursive reads one)";
        case ENOTSUP:
            return "a playlist: it opens other files, which mediameta refuses";
        default:
            return nullptr;
    }
}

}  // namespace

void DrawNothingMore() { g_drawNothingMore.store(true); }

FileReport Examine(const Extractor& extractor, const Job& job, const RunSettings& settings, int pictureFd) {
    FileReport report;
    report.path = job.input;
    std::error_code error;
    // A walk reads no link: one planted since the walk saw the name is not followed either.
    const fs::file_status status = job.walked ? fs::symlink_status(job.input, error) : fs::status(job.input, error);
    if (fs::is_symlink(status)) {
        report.Error(Issue::kNotReadable, "is a symbolic link, not followed");
        return report;
    }
    if (!fs::exists(status)) {
        // A folder on the way that may not be searched hides what is below it.
        report.Error(Issue::kNotReadable, error == std::errc::permission_denied ? kPermissionDenied : "not found");
        return report;
    }
    if (fs::is_directory(status)) {
        report.Error(Issue::kNotReadable, "a folder (--recursive reads one)");
        return report;
    }
    // A FIFO would block the read forever, a device read without end; so do
    // the kernel's files (/proc/kmsg), regular as they look.
    struct statfs filesystem {};
    if (!fs::is_regular_file(status) || (statfs(job.input.c_str(), &filesystem) == 0 &&
                                         (filesystem.f_type == PROC_SUPER_MAGIC || filesystem.f_type == SYSFS_MAGIC))) {
        report.Error(Issue::kNotReadable, "not a regular file");
        return report;
    }
    std::optional<CacheSource> source;
    if (settings.cache) {
        std::string problem;
        source = StatSource(job.input, &problem);
        if (!source) {
            report.Error(Issue::kNotReadable, problem);
            return report;
        }
        if (CacheIsCurrent(settings, *source, &report)) return report;
    }
    MetadataExtractor* handle = extractor.get();
    if (!OpenMetadataExtractor(handle, job.input.c_str())) {
        // The library's errno says why; the file may have changed since it was looked at.
        const int reason = errno;
        if (const char* text = OpenRefusal(reason)) {
            report.Error(Issue::kNotReadable, text);
            // A playlist stays one; a file that may not be read now may be readable later, with the same time.
            if (source && reason == ENOTSUP) RecordCacheFailure(settings, *source, &report);
            return report;
        }
        // FFmpeg takes an empty file for whatever its name says and reports that missing.
        if (fs::file_size(job.input, error) == 0 && !error)
            report.Error(Issue::kEmptyFile, std::string(kCouldNotOpen) + ": empty file");
        else
            report.Error(Issue::kNotOpened, kCouldNotOpen);
        if (source) RecordCacheFailure(settings, *source, &report);
        return report;
    }
    report.opened = true;
    report.bytes = fs::file_size(job.input, error);
    if (error) report.bytes = 0;

    char format[MEDIAMETA_TEXT_SIZE] = "";
    if (GetFormat(handle, format)) report.format = format;
    report.video = IsVideoPresent(handle) != 0;
    report.audio = IsAudioPresent(handle) != 0;
    int32_t width = 0, height = 0;
    GetVideoSize(handle, &width, &height);
    report.width = width;
    report.height = height;
    report.length = std::max<int64_t>(0, GetLengthMetadataExtractor(handle));
    ReadTags(extractor, &report);

    const auto more = [] { return !g_drawNothingMore.load(); };
    if (!job.thumbnail.empty()) DrawThumbnail(extractor, job, settings, pictureFd, &report);
    if (!job.sheet.empty() && more()) DrawSheet(extractor, job, settings, pictureFd, &report);
    if (!job.previews.empty() && more()) {
        // A gallery's thumbnails and animations take --size; its seek bars keep small pictures.
        RunSettings seekBar = settings;
        if (!settings.gallery.empty()) seekBar.size = {kGallerySeekBarSide, kGallerySeekBarSide};
        DrawPreviews(extractor, job, seekBar, &report);
    }
    if (!job.animated.empty() && more()) DrawAnimated(extractor, job, settings, pictureFd, &report);
    if (source && more()) FillCache(extractor, settings, *source, &report);
    CloseMetadataExtractor(handle);
    return report;
}
