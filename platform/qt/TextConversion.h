// Text crossing between the program and the desktop: the program's texts are Latin-1
// bytes, the desktop's are UTF-8. Plain C++, so that it is tested without a display.
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <string>

namespace platform::qt {

// Every byte is one character (U+0000 to U+00FF), written as UTF-8.
std::string Utf8FromLatin1(const std::string& latin1);
// Characters outside Latin-1, and bytes that are not well-formed UTF-8, become '?'. At
// most maxBytes bytes come out (the rest of the text is dropped).
std::string Latin1FromUtf8(const std::string& utf8, std::size_t maxBytes);

}  // namespace platform::qt
