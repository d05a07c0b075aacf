// Layer: the exports only (see exercise.h).
#include "exercise.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

// Runs one extractor through open, queries, tag walks, thumbnails and close, and gathers the
// answers in a record that compares by value. The length answered after the open goes to the plan,
// which picks the thumbnail requests, and each request is drawn into a canvas of its own. The
// directory listing is sorted, so runs meet the files in the same order.
ThumbnailAnswer AskThumbnail(MetadataExtractor* extractor, const ThumbnailRequest& request) {
    const bool drawable = request.width > 0 && request.height > 0;
    ThumbnailAnswer answer;
    // The fixed fill keeps bytes that the library leaves alone equal between runs, so whole
    // canvases can be compared. A 2x3 request gets 24 bytes; the casts widen the sides before they
    // are multiplied.
    answer.canvas.assign(drawable ? size_t(request.width) * size_t(request.height) * 4 : 4, 0xA5);
    answer.result = GetThumbnail(extractor, answer.canvas.data(), request.seconds, request.width, request.height);
    return answer;
}

}  // namespace

bool ExtractorAnswers::operator==(const ExtractorAnswers& other) const {
    return opened == other.opened && video == other.video && audio == other.audio && width == other.width &&
           height == other.height && length == other.length && formatResult == other.formatResult &&
           format == other.format && std::equal(std::begin(tags), std::end(tags), std::begin(other.tags)) &&
           thumbnails == other.thumbnails;
}

ExtractorAnswers AskEverything(MetadataExtractor* extractor, const std::string& path, const ThumbnailPlan& plan) {
    ExtractorAnswers answers;
    answers.opened = OpenMetadataExtractor(extractor, path.c_str());
    answers.video = IsVideoPresent(extractor);
    answers.audio = IsAudioPresent(extractor);
    GetVideoSize(extractor, &answers.width, &answers.height);
    answers.length = GetLengthMetadataExtractor(extractor);
    char format[MEDIAMETA_TEXT_SIZE] = "";
    answers.formatResult = GetFormat(extractor, format);
    // The bounded length stops at the buffer's end even if no terminator was written.
    answers.format.assign(format, strnlen(format, sizeof format));
    const int32_t sources[] = {0, 1, 2, 7};
    for (int i = 0; i < 4; ++i) answers.tags[i] = ReadTags(extractor, sources[i]);
    for (const ThumbnailRequest& request : plan(answers.length))
        answers.thumbnails.push_back(AskThumbnail(extractor, request));
    CloseMetadataExtractor(extractor);
    return answers;
}

std::vector<std::string> FilesIn(const std::string& directory) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path().string());
    // Directory iteration has no specified order.
    std::sort(files.begin(), files.end());
    return files;
}
