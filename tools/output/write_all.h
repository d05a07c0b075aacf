#pragma once

#include <cstddef>

// Writes all `size` bytes to `fd`, retrying writes a signal interrupted.
// False, with errno set, when the descriptor takes no more.
bool WriteAll(int fd, const void* data, size_t size);
