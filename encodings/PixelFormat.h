// The 16-byte RFB pixel format and its wire form. It lives with the decoders, which
// read pixels in it; the session includes it from here.
#pragma once

#include <cstdint>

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
    f.redMax = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    f.greenMax = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
    f.blueMax = static_cast<std::uint16_t>((b[8] << 8) | b[9]);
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
    b[4] = static_cast<std::uint8_t>(redMax >> 8);
    b[5] = static_cast<std::uint8_t>(redMax);
    b[6] = static_cast<std::uint8_t>(greenMax >> 8);
    b[7] = static_cast<std::uint8_t>(greenMax);
    b[8] = static_cast<std::uint8_t>(blueMax >> 8);
    b[9] = static_cast<std::uint8_t>(blueMax);
    b[10] = redShift;
    b[11] = greenShift;
    b[12] = blueShift;
    b[13] = b[14] = b[15] = 0;
}
