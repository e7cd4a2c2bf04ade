// Arbitrary bytes as one RRE, CoRRE or Hextile rectangle (or a run of them), decoded
// into a small surface: no input may write outside the surface, read past the data,
// hang or allocate without bound.
//
// Input: byte 0 picks the pixel format (bits 0-1: 8, 16, 32 or 24 bits per pixel; bit
// 2: a palette display; bit 3: draw pixel by pixel); then repeated rectangles, each 1 byte choosing
// the decoder (RRE, CoRRE or Hextile), 8 bytes of x, y, w, h (big-endian) and its data.
#include <cstdint>
#include <cstring>

#include "encodings/Decoder.h"
#include "encodings/DecoderTable.h"
#include "encodings/PixelConverter.h"
#include "platform/Surface.h"

namespace {

PixelFormat FormatFor(std::uint8_t choice) {
    PixelFormat f;
    f.trueColour = 1;
    switch (choice & 3) {
        case 0:
            f.bitsPerPixel = 8, f.depth = 8;
            f.redMax = 7, f.greenMax = 7, f.blueMax = 3;
            f.redShift = 0, f.greenShift = 3, f.blueShift = 6;
            break;
        case 1:
            f.bitsPerPixel = 16, f.depth = 16;
            f.redMax = 63, f.greenMax = 31, f.blueMax = 31;
            f.redShift = 0, f.greenShift = 6, f.blueShift = 11;
            break;
        case 2:
            f.bitsPerPixel = 32, f.depth = 24;
            f.redMax = f.greenMax = f.blueMax = 255;
            f.redShift = 16, f.greenShift = 8, f.blueShift = 0;
            break;
        default:
            f.bitsPerPixel = 24, f.depth = 24;
            f.redMax = f.greenMax = f.blueMax = 255;
            f.redShift = 0, f.greenShift = 8, f.blueShift = 16;
            break;
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    encodings::PixelConverter pixels(FormatFor(data[0]), (data[0] & 4) != 0);
    platform::Surface image(48, 40);
    encodings::SurfaceTarget target(image, pixels);
    target.SetRowsOffered((data[0] & 8) == 0);
    encodings::BufferReader in(data + 1, size - 1);
    encodings::DecoderSet decoders;
    encodings::DiscardLog log;
    try {
        for (int i = 0; i < 64 && in.Remaining() > 0; ++i) {
            const std::uint8_t which = in.U8();
            encodings::RectHeader rect;
            rect.x = in.U16();
            rect.y = in.U16();
            rect.w = in.U16();
            rect.h = in.U16();
            static constexpr std::int32_t kEncodings[] = {2, 4, 5};
            rect.encoding = kEncodings[which % 3];
            decoders.Find(rect.encoding)->Decode(in, target, rect, log);
        }
    } catch (const encodings::DecodeError&) {
    }
    // Every pixel written keeps the surface's top byte clear.
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            if (image.Row(y)[x] >> 24) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
