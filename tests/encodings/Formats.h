// The requested pixel formats the decoder tests use: the client's 8- and 16-bit true
// colour, packed 24-bit, and 32-bit in both byte orders of the colours; and a rectangle
// header built from ints.
#pragma once

#include <cstdint>

#include "encodings/Decoder.h"
#include "encodings/PixelFormat.h"

namespace qvtest {

inline PixelFormat Format(int bpp, int rm, int gm, int bm, int rs, int gs, int bs) {
    PixelFormat f;
    f.bitsPerPixel = static_cast<std::uint8_t>(bpp);
    f.depth = static_cast<std::uint8_t>(bpp);
    f.trueColour = 1;
    f.redMax = static_cast<std::uint16_t>(rm);
    f.greenMax = static_cast<std::uint16_t>(gm);
    f.blueMax = static_cast<std::uint16_t>(bm);
    f.redShift = static_cast<std::uint8_t>(rs);
    f.greenShift = static_cast<std::uint8_t>(gs);
    f.blueShift = static_cast<std::uint8_t>(bs);
    return f;
}

inline const PixelFormat k8 = Format(8, 7, 7, 3, 0, 3, 6);
inline const PixelFormat k16 = Format(16, 63, 31, 31, 0, 6, 11);
inline const PixelFormat k24 = Format(24, 255, 255, 255, 0, 8, 16);
inline const PixelFormat k32 = Format(32, 255, 255, 255, 16, 8, 0);
inline const PixelFormat k32Bgr = Format(32, 255, 255, 255, 0, 8, 16);

inline encodings::RectHeader Header(int x, int y, int w, int h, int encoding) {
    encodings::RectHeader r;
    r.x = static_cast<std::uint16_t>(x);
    r.y = static_cast<std::uint16_t>(y);
    r.w = static_cast<std::uint16_t>(w);
    r.h = static_cast<std::uint16_t>(h);
    r.encoding = encoding;
    return r;
}

}  // namespace qvtest
