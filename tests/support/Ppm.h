// Images as tests compare them: 32-bit 0x00RRGGBB pixels, row-major, with one extra value,
// `kUnknownPixel`, for pixels whose content a test cannot know (the client's loading text)
// and which every comparison skips. Binary PPM (P6) files, the form in which a session dumps
// its local image when QORVIEW_DUMP_IMAGE names a file, are read and written here.
//
// Threads: plain values and free functions; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Surface;
}

namespace qvtest {

// Not a colour (colours have a zero top byte): "anything goes here".
constexpr std::uint32_t kUnknownPixel = 0xFF000000u;

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // width * height, row-major

    Image() = default;
    Image(int w, int h, std::uint32_t fill = 0);
    bool Empty() const { return width <= 0 || height <= 0; }
    // 0 outside the image.
    std::uint32_t At(int x, int y) const;
    // Ignored outside the image.
    void Set(int x, int y, std::uint32_t colour);
};

// A copy of a surface's pixels (for comparing a session's local image in-process).
Image ImageFromSurface(const platform::Surface& surface);

// Reads a binary P6 file with maxval 255 (comments allowed in the header). Empty optional
// when the file is missing, malformed, or its size is out of reason (over 16384 per side);
// `error` then says why.
std::optional<Image> ReadPpm(const std::string& path, std::string* error = nullptr);
// Writes P6; unknown pixels are written as magenta. False when the file cannot be written.
bool WritePpm(const std::string& path, const Image& image);

struct ImageDiff {
    bool sameSize = true;
    std::size_t mismatches = 0;  // pixels whose largest channel difference exceeds tolerance
    std::size_t compared = 0;    // pixels compared (known in `expected`)
    int firstX = -1, firstY = -1;
    std::uint32_t firstExpected = 0, firstActual = 0;
    int maxChannelDifference = 0;

    bool Equal() const { return sameSize && mismatches == 0; }
    // One line for a test failure: sizes, count, the first differing pixel.
    std::string Describe() const;
};

// Compares channel by channel; `tolerance` is the largest allowed difference of any of red,
// green, blue (0: exact; lossy encodings later allow more). Pixels of `expected` that are
// kUnknownPixel are skipped.
ImageDiff CompareImages(const Image& expected, const Image& actual, int tolerance = 0);

}  // namespace qvtest
