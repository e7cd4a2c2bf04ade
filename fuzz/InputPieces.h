// Fuzz inputs that carry several messages of a peer, one after another, separated by a
// mark that the messages themselves are unlikely to hold.
//
// Threads: pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The pieces of `input` from `at` on between the marks, at most `most` of them (the last
// one runs to the end of the input).
inline std::vector<std::string> PiecesBetweenMarks(const std::string& input, std::size_t at,
                                                   const std::string& mark, std::size_t most) {
    std::vector<std::string> pieces;
    while (pieces.size() < most) {
        const std::size_t found = input.find(mark, at);
        pieces.push_back(input.substr(at, found == std::string::npos ? found : found - at));
        if (found == std::string::npos) {
            break;
        }
        at = found + mark.size();
    }
    return pieces;
}
