/*
 * Loops read(2) and write(2) until the whole count has moved, retrying after EINTR. Any other
 * error, or a read or write of zero bytes, ends with false. Bytes moved before a failure are not
 * reported to the caller.
 */
#include "platform/Descriptors.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

bool ReadAll(int fd, void* buffer, std::size_t size) {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::read(fd, at, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 is end of file: the other end closed before size bytes came.
        if (n <= 0) {
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace platform
