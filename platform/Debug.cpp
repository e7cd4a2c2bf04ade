#include "platform/Debug.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {

bool DebugOutputEnabled() {
    const char* v = std::getenv("QORVIEW_DEBUG_OUTPUT");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

void OutputDebugString(const std::string& text) {
    if (!DebugOutputEnabled() || text.empty()) {
        return;
    }
    // One write call keeps a line from interleaving with another thread's.
    ssize_t r = ::write(STDERR_FILENO, text.data(), text.size());
    (void)r;
}

}  // namespace platform
