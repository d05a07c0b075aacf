/*
 * Resolves a moment against a file's length.
 */
#include "job/moment.h"

#include <cmath>

int64_t Moment::SecondsInto(int64_t length) const {
    if (!percent) return static_cast<int64_t>(value);
    // Rounds down: 25% of 10 gives 2.
    return static_cast<int64_t>(std::floor(static_cast<double>(length) * value / 100.0));
}
