#include "encodings/Decoder.h"

#include <algorithm>
#include <cstring>

namespace encodings {

void ByteReader::Skip(std::uint64_t n) {
    std::uint8_t scratch[16384];
    while (n > 0) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
        ReadExact(scratch, piece);
        n -= piece;
    }
}

std::uint8_t ByteReader::U8() {
    std::uint8_t b;
    ReadExact(&b, 1);
    return b;
}

std::uint16_t ByteReader::U16() {
    std::uint8_t b[2];
    ReadExact(b, 2);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t ByteReader::U32() {
    std::uint8_t b[4];
    ReadExact(b, 4);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

void BufferReader::ReadExact(void* buffer, std::size_t n) {
    if (n > size_ - pos_) {
        pos_ = size_;
        throw ShortRead();
    }
    if (n > 0) {
        std::memcpy(buffer, data_ + pos_, n);
    }
    pos_ += n;
}

platform::Rect ClipToArea(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, int width,
                          int height) {
    platform::Rect r;
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    const std::int64_t right = std::min<std::int64_t>(x + std::max<std::int64_t>(w, 0), width);
    const std::int64_t bottom = std::min<std::int64_t>(y + std::max<std::int64_t>(h, 0), height);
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
    std::int64_t c0 = std::max<std::int64_t>({0, -std::int64_t{dstX}, -std::int64_t{srcX}});
    std::int64_t r0 = std::max<std::int64_t>({0, -std::int64_t{dstY}, -std::int64_t{srcY}});
    std::int64_t c1 = std::min<std::int64_t>({w, W - dstX, W - srcX});
    std::int64_t r1 = std::min<std::int64_t>({h, H - dstY, H - srcY});
    if (c1 <= c0 || r1 <= r0) {
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(c1 - c0) * sizeof(Colour);
    auto copyRow = [&](std::int64_t r) {
        std::memmove(surface_.Row(static_cast<int>(dstY + r)) + dstX + c0,
                     surface_.Row(static_cast<int>(srcY + r)) + srcX + c0, bytes);
    };
    // Rows in the order that never reads a row already overwritten.
    if (dstY > srcY) {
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

Colour* SurfaceTarget::Rows(int y, std::ptrdiff_t& stride) {
    stride = rowsOffered_ ? surface_.Width() : 0;
    return rowsOffered_ ? surface_.Row(y) : nullptr;
}

}  // namespace encodings
