// The floor of a recorded session: the work no viewer can avoid on the same bytes. The
// server's stream is walked from ServerInit to its end, message by message, only far
// enough to find each rectangle's compressed data; the zlib data is inflated (Zlib and
// Tight keep their streams from one rectangle to the next, as a viewer must) and the
// JPEG data decoded with libjpeg-turbo. Nothing is drawn. The transport's share is
// measured apart: one recv loop taking the whole stream over loopback.
//
// The walk also checks the recording: it must end on a message boundary and hold only
// messages and encodings it knows, and it counts what it saw.
//
// Threads: a FloorWalk runs on the calling thread; MeasureRecv uses one sender thread of
// its own and joins it before it returns.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace wholebench {

struct PixelLayout {
    int bitsPerPixel = 32;
    int depth = 24;
    bool trueColour = true;
    int redMax = 255, greenMax = 255, blueMax = 255;
};

struct WalkResult {
    bool ok = false;
    std::string error;  // where the walk stopped, when !ok
    std::uint64_t updates = 0;
    std::uint64_t rects = 0;
    std::uint64_t zlibBytes = 0;      // compressed bytes inflated
    std::uint64_t inflatedBytes = 0;  // what they gave
    std::uint64_t jpegBytes = 0;
    std::uint64_t jpegPixels = 0;
    std::uint64_t rawPixelBytes = 0;  // pixel data sent as is (Raw, Hextile raw tiles...)
    int width = 0;                    // the framebuffer's, from ServerInit
    int height = 0;
    // Every rectangle's area (x, y, w, h), for the store below.
    std::vector<std::array<std::uint16_t, 4>> areas;
};

// The client's pixel format: the last SetPixelFormat in the viewer's messages, else the
// server's own from ServerInit.
PixelLayout LayoutOf(const std::string& serverStream, const std::string& clientStream);

// Walks serverStream (ServerInit first) doing the library work; the CPU it takes is the
// caller's to measure.
WalkResult WalkAndDecode(const std::string& serverStream, const PixelLayout& layout);

// CPU seconds (user + system) of making a 32-bit image of the framebuffer's size (as the
// viewer makes its own, so the first touch of its pages counts) and writing every
// rectangle of the walk into it once: the least any viewer that keeps an image pays,
// whatever the encoding. Not part of the floor, which has no drawing; shown beside it.
double MeasureStore(const WalkResult& walk);

// CPU seconds (user + system) of the receiving thread taking `bytes` through one loopback
// connection with large recv calls; negative on a socket error.
double MeasureRecv(const std::string& bytes);

// CPU seconds (user + system) of the calling thread so far.
double ThreadCpuSeconds();

}  // namespace wholebench
