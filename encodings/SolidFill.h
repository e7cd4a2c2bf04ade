// Small drawing helpers shared by the solid-block decoders (RRE, CoRRE, Hextile and the
// tile format of ZlibHex): pixel reading with the surface-layout shortcut, and fills
// into row pointers fetched once per rectangle or tile rather than once per block.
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
        return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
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

// Solid fills clipped to `area` (which lies inside the target). `rows[i]` is row
// area.top + i, or the whole array is unused when the target offers no rows.
class SolidFill {
public:
    // `rows` must hold area.Height() pointers.
    SolidFill(DrawTarget& target, const platform::Rect& area, Colour** rows)
        : target_(target), area_(area), rows_(rows) {
        if (!area.Empty() && target.Row(area.top) == nullptr) {
            rows_ = nullptr;
        }
        if (rows_ != nullptr) {
            for (int y = area.top; y < area.bottom; ++y) {
                rows_[y - area.top] = target.Row(y);
            }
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
        if (rows_ == nullptr) {
            target_.FillRect(static_cast<int>(left), static_cast<int>(top),
                             static_cast<int>(right - left), static_cast<int>(bottom - top),
                             colour);
            return;
        }
        for (std::int64_t row = top - area_.top; row < bottom - area_.top; ++row) {
            FillRun(rows_[row] + left, static_cast<std::size_t>(right - left), colour);
        }
    }

    // Row y of the area, or null when the target offers none.
    Colour* Row(int y) const { return rows_ == nullptr ? nullptr : rows_[y - area_.top]; }

private:
    DrawTarget& target_;
    platform::Rect area_;
    Colour** rows_;
};

}  // namespace encodings
