#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "binding/media_entry_points.h"
#include "extractor/frame_rendering.h"
#include "extractor/metadata_extractor.h"
#include "extractor/own_file_access.h"

namespace MEDIA_SERIES_NAMESPACE {

struct ExtractorInternals;

// The extractor of this series. One thread at a time.
class SeriesExtractor final : public ::MetadataExtractor {
public:
    ~SeriesExtractor() override;

    bool Open(const char* path) override;
    void Close() override;

    bool IsVideoPresent() const override { return videoStreamIndex >= 0; }
    bool IsAudioPresent() const override { return audioStreamIndex >= 0; }
    void GetVideoSize(int32_t* width, int32_t* height) const override;
    int64_t GetLength() const override;
    bool GetFormat(char* name) const override;

    void EnumMetadata(int source) override;
    bool GetNextMetadata(char* key, char* value) override;

    bool GetThumbnail(uint8_t* buffer, int64_t seconds, int width, int height) override;

private:
    // The tests' one look inside (tests/library/test_support.h).
    friend struct ExtractorInternals;

    // What reading on from the demuxer's position gave.
    enum class Reading { kPicture, kNoPicture, kNothingToRead };

    bool ProbeStreamsAndOpenDecoder();
    void ClearEnumeration();
    AVDictionary* SourceDictionary() const;
    Reading DecodeFirstPicture(AVFormatContext* demuxer, AVFrame* frame, bool quietWhenNothingToRead);
    Reading DecodeFirstPictureOfReopenedFile(AVFrame* frame);

    AVFormatContext* formatContext = nullptr;
    AVCodecContext* videoCodecContext = nullptr;
    SwsContext* scaleContext = nullptr;
    int32_t videoStreamIndex = -1;
    int32_t audioStreamIndex = -1;
    ScratchPicture scratchPicture;
    // The open file's URL and what its demuxer may open; also opens the file again.
    OwnFileAccess fileAccess;
    // The walk goes by position: a thumbnail may make the demuxer replace the
    // dictionary (chained Ogg does), and the next tag is then looked up afresh.
    int32_t metadataSource = -1;
    int32_t metadataCount = 0;
    const AVDictionaryEntry* metadataEntry = nullptr;  // the last one yielded, until the file is read on
};

}  // namespace MEDIA_SERIES_NAMESPACE
