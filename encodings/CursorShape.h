// The cursor-shape pseudo-encodings: XCursor (-240, two colours and a source bitmap)
// and RichCursor (-239, pixels in the target format), each followed by a mask bitmap.
// The rectangle header's x and y are the hot spot, w and h the shape's size.
#pragma once

#include <cstdint>
#include <vector>

#include "encodings/Decoder.h"

namespace encodings {

constexpr std::int32_t kXCursor = -240;
constexpr std::int32_t kRichCursor = -239;

struct CursorShape {
    int width = 0;
    int height = 0;
    std::vector<Colour> colours;     // width x height, row-major, as the display shows them
    std::vector<std::uint8_t> mask;  // width x height, 1 where the pixel belongs to the cursor
};

// Bytes of one bitmap of the shape: height rows of (width + 7) / 8 bytes.
std::uint64_t CursorBitmapBytes(int width, int height);
// Bytes of the whole body after the header (0 for an empty shape).
std::uint64_t CursorBodyBytes(std::int32_t encoding, int width, int height, int bytesPerPixel);

// Reads the body of a non-empty shape. The storage grows as rows arrive, so a header
// that promises more than is sent costs only what was sent. Throws DecodeError before
// reading when width x height exceeds maxPixels.
CursorShape ReadCursorShape(ByteReader& in, const PixelConverter& pixels, const RectHeader& rect,
                            std::uint64_t maxPixels);

}  // namespace encodings
