// Integer division rounded down and up, for the block arithmetic of layout and
// painting (positions may be negative once scrolled, where C++ division truncates).
//
// Threads: pure functions.
#pragma once

namespace viewer {

// b > 0.
inline long long FloorDiv(long long a, long long b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// b > 0.
inline long long CeilDiv(long long a, long long b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

}  // namespace viewer
