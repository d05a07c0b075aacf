// The object behind the host's handle, as the exports see it: the same for
// every FFmpeg series. Each series' code derives its own (series_extractor.h).
#pragma once

#include <cstdint>

// Metadata sources of EnumMetadata.
enum MetadataSource { kContainerMetadata = 0, kVideoMetadata = 1, kAudioMetadata = 2 };

// One thread at a time.
class MetadataExtractor {
public:
    virtual ~MetadataExtractor() = default;

    virtual bool Open(const char* path) = 0;
    virtual void Close() = 0;

    virtual bool IsVideoPresent() const = 0;
    virtual bool IsAudioPresent() const = 0;
    virtual void GetVideoSize(int32_t* width, int32_t* height) const = 0;
    virtual int64_t GetLength() const = 0;
    virtual bool GetFormat(char* name) const = 0;

    virtual void EnumMetadata(int source) = 0;
    virtual bool GetNextMetadata(char* key, char* value) = 0;

    virtual bool GetThumbnail(uint8_t* buffer, int64_t seconds, int width, int height) = 0;
};

// Copies text into a host buffer of MEDIAMETA_TEXT_SIZE bytes: at most 49 bytes,
// never splitting a UTF-8 sequence, then zero bytes up to the last one.
void CopyText(char* destination, const char* text);
