// Whole reads and writes on a file descriptor (a file, a pipe, a socket), carrying on
// after short transfers and interrupted calls.
//
// Threads: any thread; the caller owns the descriptor.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Reads exactly `size` bytes; false at an error or when the other end closes first.
bool ReadAll(int fd, void* buffer, std::size_t size);

// Writes all of `bytes`; false at an error.
bool WriteAll(int fd, const std::string& bytes);

}  // namespace platform
