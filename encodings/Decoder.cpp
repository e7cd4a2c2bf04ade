/*
 * Clips blocks to an area in 64-bit arithmetic and implements SurfaceTarget over a platform
 * surface. Fills and single pixels are clipped to the surface, and copies are clipped on source
 * and destination together. Row and Rows hand out surface rows only while rows are offered, so
 * decoders otherwise fall back to SetPixel. DecodeLog's Print formats into a fixed buffer and
 * passes the text to the subclass's Line.
 */
#include "encodings/Decoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace encodings {

// A negative w or h counts as 0, and the 64-bit sums keep x + w from wrapping before the compare;
// for example x = -5, w = 20 in a width of 10 gives left 0 and right min(15, 10) = 10.
platform::Rect ClipToArea(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, int width,
                          int height) {
    platform::Rect r;
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    const std::int64_t right = std::min<std::int64_t>(x + std::max<std::int64_t>(w, 0), width);
    const std::int64_t bottom = std::min<std::int64_t>(y + std::max<std::int64_t>(h, 0), height);
    // The empty case returns the default Rect untouched.
    if (right <= left || bottom <= top) {
        return r;
    }
    r.left = static_cast<int>(left);
    r.top = static_cast<int>(top);
    r.right = static_cast<int>(right);
    r.bottom = static_cast<int>(bottom);
    return r;
}

void SurfaceTarget::FillRect(int x, int y, int w, int h, Colour colour) {
    const platform::Rect r = ClipToArea(x, y, w, h, Width(), Height());
    for (int row = r.top; row < r.bottom; ++row) {
        Colour* line = surface_.Row(row);
        std::fill(line + r.left, line + r.right, colour);
    }
}

void SurfaceTarget::SetPixel(int x, int y, Colour colour) {
    if (x >= 0 && y >= 0 && x < Width() && y < Height()) {
        surface_.Row(y)[x] = colour;
    }
}

void SurfaceTarget::CopyRect(int dstX, int dstY, int w, int h, int srcX, int srcY) {
    // Clip both blocks together so that every copied pixel has its source inside.
    const std::int64_t W = Width();
    const std::int64_t H = Height();
    // Columns [c0, c1) and rows [r0, r1) are relative to the block; for example width 100, dstX
    // 90, srcX 10 and w 30 give c0 0 and c1 min(30, 10, 90) = 10, so ten columns are copied.
    std::int64_t c0 = std::max<std::int64_t>({0, -std::int64_t{dstX}, -std::int64_t{srcX}});
    std::int64_t r0 = std::max<std::int64_t>({0, -std::int64_t{dstY}, -std::int64_t{srcY}});
    std::int64_t c1 = std::min<std::int64_t>({w, W - dstX, W - srcX});
    std::int64_t r1 = std::min<std::int64_t>({h, H - dstY, H - srcY});
    if (c1 <= c0 || r1 <= r0) {
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(c1 - c0) * sizeof(Colour);
    // memmove is used because source and destination may share a row when dstY == srcY and the
    // blocks overlap horizontally.
    auto copyRow = [&](std::int64_t r) {
        std::memmove(surface_.Row(static_cast<int>(dstY + r)) + dstX + c0,
                     surface_.Row(static_cast<int>(srcY + r)) + srcX + c0, bytes);
    };
    // Rows in the order that never reads a row already overwritten.
    if (dstY > srcY) {
        // A downward copy goes bottom-up so each source row is read before a lower destination row
        // replaces it.
        for (std::int64_t r = r1 - 1; r >= r0; --r) {
            copyRow(r);
        }
    } else {
        for (std::int64_t r = r0; r < r1; ++r) {
            copyRow(r);
        }
    }
}

Colour* SurfaceTarget::Row(int y) {
    return rowsOffered_ ? surface_.Row(y) : nullptr;
}

// stride is set on both paths; a null result with stride 0 tells the decoder to draw through
// SetPixel.
Colour* SurfaceTarget::Rows(int y, std::ptrdiff_t& stride) {
    stride = rowsOffered_ ? surface_.Width() : 0;
    return rowsOffered_ ? surface_.Row(y) : nullptr;
}

// Output longer than 1023 characters is cut off by vsnprintf, which still terminates the buffer.
void DecodeLog::Print(int level, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Line(level, text);
}

void DecodeLog::Clipped(const RectHeader& rect, const DrawTarget& target) {
    Print(3,
          "Rectangle %dx%d at %d,%d (encoding %d) reaches beyond the %dx%d framebuffer; only "
          "the part inside is drawn\n",
          rect.w, rect.h, rect.x, rect.y, rect.encoding, target.Width(), target.Height());
}

}  // namespace encodings
