#include "encodings/PixelConverter.h"

namespace encodings {
namespace {

std::vector<std::uint8_t> ComponentTable(unsigned max, unsigned shift, bool palette) {
    std::vector<std::uint8_t> table;
    if (max == 0 || shift >= 32) {
        return table;
    }
    table.resize(std::size_t{max} + 1);
    for (unsigned v = 0; v <= max; ++v) {
        unsigned c = v * 255u / max;
        table[v] = palette ? PaletteLevel(c) : static_cast<std::uint8_t>(c);
    }
    return table;
}

}  // namespace

PixelConverter::PixelConverter(const PixelFormat& format, bool palette)
    : format_(format), palette_(palette) {
    red_ = ComponentTable(format.redMax, format.redShift, palette);
    green_ = ComponentTable(format.greenMax, format.greenShift, palette);
    blue_ = ComponentTable(format.blueMax, format.blueShift, palette);
    surfaceLayout_ = !palette && format.bitsPerPixel == 32 && format.redMax == 255 &&
                     format.greenMax == 255 && format.blueMax == 255 && format.redShift == 16 &&
                     format.greenShift == 8 && format.blueShift == 0;
    if (format.bitsPerPixel == 8 || format.bitsPerPixel == 16) {
        const std::uint32_t size = format.bitsPerPixel == 8 ? 256 : 65536;
        std::vector<Colour> table(size);
        for (std::uint32_t p = 0; p < size; ++p) {
            table[p] = (Component(red_, format.redShift, format.redMax, p) << 16) |
                       (Component(green_, format.greenShift, format.greenMax, p) << 8) |
                       Component(blue_, format.blueShift, format.blueMax, p);
        }
        whole_ = std::move(table);
    }
}

Colour PixelConverter::Display(Colour colour) const {
    if (!palette_) {
        return colour & 0xFFFFFFu;
    }
    return (Colour{PaletteLevel((colour >> 16) & 0xFFu)} << 16) |
           (Colour{PaletteLevel((colour >> 8) & 0xFFu)} << 8) | PaletteLevel(colour & 0xFFu);
}

}  // namespace encodings
