#pragma once

#include <cstdint>
#include <string>

// h:mm:ss, hours unbounded.
std::string FormatLength(int64_t seconds);
