#pragma once

// The records GNOME's thumbnail factory keeps of files no thumbnailer could
// draw ($XDG_CACHE_HOME/thumbnails/fail/gnome-thumbnail-factory/*.png, each
// naming its file in Thumb::URI): while one is current the factory never
// tries that file again, whichever thumbnailer now draws its type.
#include <string>
#include <vector>

// True when the file `uri` names is video or audio by its name (the shared
// MIME database's guess from the name alone; the file is not read), or of one
// of `alsoTypes`.
bool IsVideoOrAudioName(const std::string& uri, const std::vector<std::string>& alsoTypes);

struct ClearedFailures {
    size_t cleared = 0;  // records of video and audio files removed
    size_t kept = 0;     // records of other files, left alone
    std::string folder;  // where they were looked for
    std::string error;   // empty: every record was looked at
};

// Removes the factory's records of video and audio files below `cacheHome`
// ($XDG_CACHE_HOME). Folders are entered without following links.
ClearedFailures ClearVideoAndAudioFailures(const std::string& cacheHome, const std::vector<std::string>& alsoTypes);
