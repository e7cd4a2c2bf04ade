// Turns pixels of a requested pixel format into surface colours (0x00RRGGBB).
//
// Every component is ((pixel >> shift) & max) * 255 / max, taken from tables built
// once per format. A maximum of 0 or a shift beyond the pixel gives the component 0,
// so a server's odd format can never divide by zero or shift out of range. On a
// palette display each component is then rounded to the nearest level of the
// 216-entry colour cube (0, 51, ..., 255), which is the entry the display realises.
//
// Threads: built on the GUI thread before the reader starts (or on the reader thread
// while it holds the image lock); read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encodings/PixelFormat.h"
#include "platform/Surface.h"

namespace encodings {

using platform::Colour;

// The nearest level of the palette cube for one 8-bit component.
constexpr std::uint8_t PaletteLevel(unsigned component) {
    return static_cast<std::uint8_t>((component + 25) / 51 * 51);
}

class PixelConverter {
public:
    PixelConverter() = default;
    PixelConverter(const PixelFormat& format, bool palette);

    const PixelFormat& Format() const { return format_; }
    bool Palette() const { return palette_; }
    int BitsPerPixel() const { return format_.bitsPerPixel; }
    // (bits + 7) / 8: 0 for a zero-bit format, up to 32.
    int BytesPerPixel() const { return (format_.bitsPerPixel + 7) / 8; }
    // True when 32-bit little-endian pixels are already 0x??RRGGBB and no palette
    // rounding applies: rows can then be copied with a mask.
    bool IsSurfaceLayout() const { return surfaceLayout_; }

    Colour ToColour(std::uint32_t pixel) const {
        if (!whole_.empty()) {
            return whole_[pixel & (whole_.size() - 1)];
        }
        return (Component(red_, format_.redShift, format_.redMax, pixel) << 16) |
               (Component(green_, format_.greenShift, format_.greenMax, pixel) << 8) |
               Component(blue_, format_.blueShift, format_.blueMax, pixel);
    }
    // The colour of every pixel value of an 8- or 16-bit format (256 or 65536 entries,
    // indexed by the value read from 1 or 2 bytes), or null for other formats.
    const Colour* Table() const { return whole_.empty() ? nullptr : whole_.data(); }
    // n pixels of an 8- or 16-bit format (1 or 2 bytes each, little-endian) into
    // colours, each exactly ToColour's. Plain true-colour formats take vector arithmetic
    // (a row of an 8 MB image is written faster than a table can be read per pixel);
    // others use the table.
    void ConvertRun(const std::uint8_t* p, Colour* out, std::size_t n) const;
    // A colour given directly (cursor colours, fills of the program's own) as the
    // display shows it.
    Colour Display(Colour colour) const;

    // A pixel of BytesPerPixel() bytes, little-endian; bytes beyond the fourth are
    // not part of the value.
    std::uint32_t ReadPixel(const std::uint8_t* p) const {
        switch (BytesPerPixel()) {
            case 1:
                return p[0];
            case 2:
                return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8);
            case 3:
                return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                       (std::uint32_t{p[2]} << 16);
            case 0:
                return 0;
            default:
                return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                       (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
        }
    }

private:
    static std::uint32_t Component(const std::vector<std::uint8_t>& table, unsigned shift,
                                   unsigned max, std::uint32_t pixel) {
        if (table.empty()) {
            return 0;
        }
        return table[(pixel >> shift) & max];
    }

    PixelFormat format_;
    bool palette_ = false;
    bool surfaceLayout_ = false;
    // Indexed by the masked component; empty when the component is always 0.
    std::vector<std::uint8_t> red_, green_, blue_;
    // Whole-pixel table for 8- and 16-bit formats (whose pixels are read from 1 or 2
    // bytes, so masking loses nothing).
    std::vector<Colour> whole_;
    // For ConvertRun: per component (red, green, blue), the 16-bit lane shift and mask,
    // and the multiplier whole part and 1/65536ths whose product with the masked value,
    // floored, is the table's entry for every value. Valid when `arithmetic_`.
    bool arithmetic_ = false;
    std::uint16_t laneShift_[3] = {};
    std::uint16_t laneMask_[3] = {};
    std::uint16_t mulWhole_[3] = {};
    std::uint16_t mulFraction_[3] = {};
    // 8-bit formats whose components have at most 16 values: per component the mask
    // of its bits in place, its shift, and its 16 colour bytes, for byte shuffles.
    // Valid when `nibbles_`.
    bool nibbles_ = false;
    std::uint8_t nibbleMask_[3] = {};
    std::uint8_t nibbleShift_[3] = {};
    std::uint8_t nibbleTable_[3][16] = {};
};

}  // namespace encodings
