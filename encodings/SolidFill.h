// Small drawing helpers shared by the solid-block decoders (RRE, CoRRE, Hextile and the
// tile format of ZlibHex): pixel reading with the surface-layout shortcut, and fills
// through one row pointer and stride fetched per rectangle or tile rather than per block.
//
// Threads: whatever thread draws; callers hold the target's drawing scope while using
// the row pointers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "encodings/Decoder.h"

namespace encodings {

// One wire pixel of `bpp` bytes (1 to 4) as a surface colour.
inline Colour ReadColour(const PixelConverter& pixels, const std::uint8_t* p, int bpp) {
    if (pixels.IsSurfaceLayout()) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v & 0xFFFFFFu;
    }
    switch (bpp) {
        case 1:
            return pixels.ToColour(p[0]);
        case 2:
            return pixels.ToColour(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8));
        default:
            return pixels.ToColour(pixels.ReadPixel(p));
    }
}

// ReadColour with the choice of path made once, for loops over many pixels.
class ColourReader {
public:
    ColourReader(const PixelConverter& pixels, int bpp)
        : pixels_(pixels), bpp_(bpp), table_(pixels.Table()), surface_(pixels.IsSurfaceLayout()) {}

    Colour operator()(const std::uint8_t* p) const {
        if (surface_) {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return v & 0xFFFFFFu;
        }
        if (table_ != nullptr) {
            return bpp_ == 1 ? table_[p[0]]
                             : table_[std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8)];
        }
        return ReadColour(pixels_, p, bpp_);
    }

private:
    const PixelConverter& pixels_;
    int bpp_;
    const Colour* table_;
    bool surface_;
};

// n pixels of one colour, two at a time: most runs here are short (a tile is 16 wide),
// where a plain element loop is left unvectorised at the default optimisation level.
inline void FillRun(Colour* p, std::size_t n, Colour colour) {
    const std::uint64_t pair = colour | (std::uint64_t{colour} << 32);
    for (; n >= 4; n -= 4, p += 4) {
        std::memcpy(p, &pair, 8);
        std::memcpy(p + 2, &pair, 8);
    }
    for (; n > 0; --n) {
        *p++ = colour;
    }
}

// Solid fills clipped to `area` (which lies inside the target), written through the
// target's row pointer and stride, or FillRect when the target offers no rows.
class SolidFill {
public:
    SolidFill(DrawTarget& target, const platform::Rect& area) : target_(target), area_(area) {
        if (!area.Empty()) {
            base_ = target.Rows(area.top, stride_);
        }
    }

    void Fill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Colour colour) {
        const std::int64_t left = std::max<std::int64_t>(x, area_.left);
        const std::int64_t top = std::max<std::int64_t>(y, area_.top);
        const std::int64_t right = std::min<std::int64_t>(x + w, area_.right);
        const std::int64_t bottom = std::min<std::int64_t>(y + h, area_.bottom);
        if (right <= left || bottom <= top) {
            return;
        }
        if (base_ == nullptr) {
            target_.FillRect(static_cast<int>(left), static_cast<int>(top),
                             static_cast<int>(right - left), static_cast<int>(bottom - top),
                             colour);
            return;
        }
        Colour* p = base_ + (top - area_.top) * stride_ + left;
        const std::size_t n = static_cast<std::size_t>(right - left);
        if (n == 1) {
            // Single pixels and one-pixel lines: much of text and of photo-like areas.
            for (std::int64_t row = top; row < bottom; ++row, p += stride_) {
                *p = colour;
            }
            return;
        }
        for (std::int64_t row = top; row < bottom; ++row, p += stride_) {
            FillRun(p, n, colour);
        }
    }

    // Row y of the area, or null when the target offers none.
    Colour* Row(int y) const {
        return base_ == nullptr ? nullptr
                                : base_ + static_cast<std::ptrdiff_t>(y - area_.top) * stride_;
    }

    // Pixels from one row to the next (0 when the target offers no rows).
    std::ptrdiff_t Stride() const { return stride_; }

private:
    DrawTarget& target_;
    platform::Rect area_;
    Colour* base_ = nullptr;  // row area_.top
    std::ptrdiff_t stride_ = 0;
};

}  // namespace encodings
