// Drives one extractor through every export over one file and records what
// each call answered, so that runs can be compared (threads) or just survived
// (fuzzing, leak checks). Uses the public header only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mediameta.h"

struct ThumbnailRequest {
    int64_t seconds;
    int32_t width;
    int32_t height;
};

struct ThumbnailAnswer {
    int32_t result;
    std::vector<uint8_t> canvas;
    bool operator==(const ThumbnailAnswer& other) const { return result == other.result && canvas == other.canvas; }
};

using Tags = std::vector<std::pair<std::string, std::string>>;

// Walks one tag source of the open file from its first tag to its last.
inline Tags ReadTags(MetadataExtractor* extractor, int32_t source) {
    Tags tags;
    char key[MEDIAMETA_TEXT_SIZE];
    char value[MEDIAMETA_TEXT_SIZE];
    EnumMetadata(extractor, source);
    while (GetNextMetadata(extractor, key, value)) tags.emplace_back(key, value);
    return tags;
}

struct ExtractorAnswers {
    int32_t opened = 0;
    int32_t video = 0;
    int32_t audio = 0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t length = 0;
    int32_t formatResult = 0;
    std::string format;
    Tags tags[4];  // container, video, audio, and a source that does not exist
    std::vector<ThumbnailAnswer> thumbnails;

    bool operator==(const ExtractorAnswers& other) const;
};

// The thumbnails to ask for, chosen once the file's length is known.
using ThumbnailPlan = std::function<std::vector<ThumbnailRequest>(int64_t length)>;

// Opens `path` on `extractor`, asks every query, every tag source and the
// planned thumbnails, then closes. The canvas of each thumbnail is exactly
// width × height × 4 bytes (4 bytes for a non-positive side), so a sanitizer
// sees any write past it.
ExtractorAnswers AskEverything(MetadataExtractor* extractor, const std::string& path, const ThumbnailPlan& plan);

// Every regular file directly in `directory`, sorted, hidden files left out.
std::vector<std::string> FilesIn(const std::string& directory);
