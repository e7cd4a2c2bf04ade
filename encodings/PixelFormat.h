// The 16-byte RFB pixel format and its wire form. It lives with the decoders, which
// read pixels in it; the session includes it from here.
#pragma once

#include <cstdint>

#include "platform/ByteReader.h"

// Holds the RFB pixel format fields and converts them to and from the 16-byte wire form. FromWire
// and ToWire share one layout: bytes 0 to 3 hold the single-byte fields, the three maxima are
// big-endian 16-bit values at offsets 4, 6 and 8, and the shifts sit at 10 to 12. ToWire zeroes
// bytes 13 to 15. Both expect at least kWireSize bytes at the pointer.
struct PixelFormat {
    std::uint8_t bitsPerPixel = 0;
    std::uint8_t depth = 0;
    std::uint8_t bigEndian = 0;
    std::uint8_t trueColour = 0;
    std::uint16_t redMax = 0;
    std::uint16_t greenMax = 0;
    std::uint16_t blueMax = 0;
    std::uint8_t redShift = 0;
    std::uint8_t greenShift = 0;
    std::uint8_t blueShift = 0;

    static constexpr int kWireSize = 16;
    static PixelFormat FromWire(const std::uint8_t* bytes);
    void ToWire(std::uint8_t* bytes) const;
};

inline PixelFormat PixelFormat::FromWire(const std::uint8_t* b) {
    PixelFormat f;
    f.bitsPerPixel = b[0];
    f.depth = b[1];
    f.bigEndian = b[2];
    f.trueColour = b[3];
    f.redMax = platform::LoadBE16(b + 4);
    f.greenMax = platform::LoadBE16(b + 6);
    f.blueMax = platform::LoadBE16(b + 8);
    f.redShift = b[10];
    f.greenShift = b[11];
    f.blueShift = b[12];
    return f;
}

inline void PixelFormat::ToWire(std::uint8_t* b) const {
    b[0] = bitsPerPixel;
    b[1] = depth;
    b[2] = bigEndian;
    b[3] = trueColour;
    platform::StoreBE16(b + 4, redMax);
    platform::StoreBE16(b + 6, greenMax);
    platform::StoreBE16(b + 8, blueMax);
    b[10] = redShift;
    b[11] = greenShift;
    b[12] = blueShift;
    b[13] = b[14] = b[15] = 0;
}
