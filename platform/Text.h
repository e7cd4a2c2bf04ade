// Small text helpers shared by the readers of the platform's text files (profile and
// registry files).
#pragma once

#include <cctype>
#include <string>

namespace platform {

// The text without leading and trailing white space.
inline std::string Trim(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    std::string::size_type b = s.find_first_not_of(ws);
    if (b == std::string::npos) {
        return std::string();
    }
    std::string::size_type e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Equal when compared without letter case (ASCII).
inline bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::string::size_type i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace platform
