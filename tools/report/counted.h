#pragma once

#include <cstddef>
#include <string>

// Every noun the command counts in its words, with its plural: "1 file", "2 files".
#define COUNTED_NOUNS(X)                                   \
    X(kFile, "file", "files")                              \
    X(kPicture, "picture", "pictures")                     \
    X(kFolder, "folder", "folders")                        \
    X(kFailureRecord, "failure record", "failure records") \
    X(kTime, "time", "times")

enum class Noun {
#define COUNTED_NOUN_ENUM(name, one, many) name,
    COUNTED_NOUNS(COUNTED_NOUN_ENUM)
#undef COUNTED_NOUN_ENUM
};

// "1 file", "0 files", "12 files".
std::string Counted(size_t count, Noun noun);
