// The local mouse pointer shown over the drawing window while the server's pointer is
// drawn as a soft cursor: the class cursor of the drawing window, chosen by the option
// localCursor when the window class is registered. The images are the program's own
// data; a presenter shows them.
//
// Pure data; any thread.
#pragma once

#include <cstdint>
#include <vector>

struct LocalPointer {
    int resource = 0;          // the cursor resource; 0 with systemArrow
    bool systemArrow = false;  // the system's arrow instead of a resource
    int hotX = 0;
    int hotY = 0;
};

// 0: resource 153 (empty); 1 (the default, and any unknown value): resource 105, a dot;
// 2: the system arrow; 3: resource 164 (empty).
inline LocalPointer LocalPointerFor(int localCursor) {
    switch (localCursor) {
        case 0:
            return {153, false, 0, 0};
        case 2:
            return {0, true, 0, 0};
        case 3:
            return {164, false, 0, 0};
        default:
            return {105, false, 15, 15};
    }
}

constexpr int kLocalPointerSize = 32;

// A pointer resource as 32 x 32 pixels 0xAARRGGBB (alpha 0: transparent). Resource 105
// is a black 3 x 3 square with a white outline centred on (15, 15); 153 and 164 and any
// other number are fully transparent.
inline std::vector<std::uint32_t> LocalPointerImage(int resource) {
    std::vector<std::uint32_t> pixels(kLocalPointerSize * kLocalPointerSize, 0);
    if (resource == 105) {
        for (int y = 13; y <= 17; ++y) {
            for (int x = 13; x <= 17; ++x) {
                const bool inner = x >= 14 && x <= 16 && y >= 14 && y <= 16;
                pixels[y * kLocalPointerSize + x] = inner ? 0xFF000000u : 0xFFFFFFFFu;
            }
        }
    }
    return pixels;
}
