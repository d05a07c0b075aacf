#pragma once

#include <cstdint>

// A moment in a file: seconds from its start, or a percentage of its length.
struct Moment {
    double value = 0;
    bool percent = false;

    // Whole seconds, as the library seeks; a percentage of an unknown length is 0.
    int64_t SecondsInto(int64_t length) const;
};
