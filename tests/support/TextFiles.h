// Small text helpers the tests share: a whole file as text, and how often a text occurs.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace qvtest {

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Occurrences of `what` in `text`, overlapping ones included.
inline int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

}  // namespace qvtest
