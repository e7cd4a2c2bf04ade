// printf-style formatting into a std::string of whatever length the text needs, for the
// log lines of this layer.
//
// Threads: callable from any thread.
#pragma once

#include <cstdarg>
#include <string>

// Formats into `text`; false (and `text` untouched) when the format cannot be applied.
// `args` is consumed.
bool VFormatText(std::string& text, const char* format, va_list args);
