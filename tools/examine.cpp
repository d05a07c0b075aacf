#include "examine.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "contact_sheet.h"
#include "picture_choice.h"

namespace fs = std::filesystem;

namespace {

void ReadTags(const Extractor& extractor, FileReport* report) {
    for (int source = 0; source < kTagSourceCount; ++source) {
        char key[MEDIAMETA_TEXT_SIZE], value[MEDIAMETA_TEXT_SIZE];
        EnumMetadata(extractor.get(), source);
        while (GetNextMetadata(extractor.get(), key, value)) report->tags[source].push_back({key, value});
    }
}

}  // namespace

FileReport Examine(const Extractor& extractor, const Job& job, const Options& options) {
    FileReport report;
    report.path = job.input;
    std::error_code error;
    const fs::file_status status = fs::status(job.input, error);
    if (!fs::exists(status)) {
        report.errors.push_back("not found");
        return report;
    }
    if (fs::is_directory(status)) {
        report.errors.push_back("is a directory (--recursive reads one)");
        return report;
    }
    MetadataExtractor* handle = extractor.get();
    if (!OpenMetadataExtractor(handle, job.input.c_str())) {
        report.errors.push_back("could not open");
        return report;
    }
    report.opened = true;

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

    if (!job.thumbnail.empty()) DrawThumbnail(extractor, job, options, &report);
    if (!job.sheet.empty()) DrawSheet(extractor, job, options, &report);
    CloseMetadataExtractor(handle);
    return report;
}
