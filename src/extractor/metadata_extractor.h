#pragma once

#include <cstddef>
#include <cstdint>

#include "binding/media_entry_points.h"
#include "extractor/frame_rendering.h"

// Metadata sources of EnumMetadata.
enum MetadataSource { kContainerMetadata = 0, kVideoMetadata = 1, kAudioMetadata = 2 };

// The object behind the host's handle. One thread at a time.
class MetadataExtractor {
public:
    virtual ~MetadataExtractor();

    bool Open(const char* path);
    void Close();

    bool IsVideoPresent() const { return videoStreamIndex >= 0; }
    bool IsAudioPresent() const { return audioStreamIndex >= 0; }
    void GetVideoSize(int32_t* width, int32_t* height) const;
    int64_t GetLength() const;
    bool GetFormat(char* name) const;

    void EnumMetadata(int source);
    bool GetNextMetadata(char* key, char* value);

    bool GetThumbnail(uint8_t* buffer, int64_t seconds, int width, int height);

    AVFormatContext* formatContext = nullptr;
    AVCodecContext* videoCodecContext = nullptr;
    SwsContext* scaleContext = nullptr;
    AVFrame* frame = nullptr;
    int32_t videoStreamIndex = -1;
    int32_t audioStreamIndex = -1;
    AVDictionary* metadataDictionary = nullptr;
    AVDictionaryEntry* metadataEntry = nullptr;
    int32_t metadataCount = 0;
    ScratchPicture scratchPicture;

private:
    bool OpenThumbnailContext();
    void ClearEnumeration();
    int DecodeFirstPicture(AVPacket* packet);
};

// Copies text into a host buffer of MEDIAMETA_TEXT_SIZE bytes: at most 49 bytes,
// never splitting a UTF-8 sequence, then zero bytes up to the last one.
void CopyText(char* destination, const char* text);
