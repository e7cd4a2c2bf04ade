/*
 * Formats printf-style text into a std::string by measuring its length first, then writing into a
 * buffer of exactly that size.
 */
#include "net/FormatText.h"

#include <cstdio>
#include <vector>

bool VFormatText(std::string& text, const char* format, va_list args) {
    va_list copy;
    // The length is measured with a copy because vsnprintf consumes the list, and the write below
    // still needs `args` unread.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) {
        return false;
    }
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text = buffer.data();
    return true;
}
