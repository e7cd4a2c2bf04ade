// Arbitrary bytes as a run of Tight rectangles: the decoder alone, drawing into a small
// surface, with one decoder kept across inputs so zlib stream state carries over the way
// it does across the rectangles of a session.
//
// Input: byte 0 picks the pixel format (8-bit, 16-bit, packed 32-bit, 32-bit of depth
// 32, or a 24-bit format the decoder must refuse) and whether rows are offered; then,
// repeatedly, an 8-byte rectangle header (x, y, w, h, big-endian) and the rectangle's
// body, until the bytes run out.
#include <cstdint>
#include <memory>

#include "encodings/Decoder.h"
#include "encodings/DecoderTable.h"
#include "platform/Surface.h"

namespace {

PixelFormat Format(int pick) {
    PixelFormat f;
    f.trueColour = 1;
    switch (pick) {
        case 0:
            f.bitsPerPixel = 8;
            f.depth = 8;
            f.redMax = 7;
            f.greenMax = 7;
            f.blueMax = 3;
            f.greenShift = 3;
            f.blueShift = 6;
            break;
        case 1:
            f.bitsPerPixel = 16;
            f.depth = 16;
            f.redMax = 63;
            f.greenMax = 31;
            f.blueMax = 31;
            f.greenShift = 6;
            f.blueShift = 11;
            break;
        default:
            f.bitsPerPixel = pick == 4 ? 24 : 32;
            f.depth = pick == 3 ? 32 : 24;
            f.redMax = f.greenMax = f.blueMax = 255;
            f.redShift = 16;
            f.greenShift = 8;
            break;
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static encodings::DecoderSet decoders;
    static encodings::Decoder* const decoder = decoders.Find(7);
    encodings::DiscardLog log;
    if (size < 1) {
        return 0;
    }
    const encodings::PixelConverter pixels(Format(data[0] % 5), (data[0] & 0x10) != 0);
    platform::Surface surface(48, 40);
    encodings::SurfaceTarget target(surface, pixels);
    target.SetRowsOffered((data[0] & 0x08) == 0);
    encodings::BufferReader in(data + 1, size - 1);
    try {
        while (in.Remaining() >= 8) {
            encodings::RectHeader rect;
            rect.x = in.U16();
            rect.y = in.U16();
            rect.w = in.U16();
            rect.h = in.U16();
            rect.encoding = 7;
            decoder->Decode(in, target, rect, log);
        }
    } catch (encodings::DecodeError&) {
        // Short data or a rectangle the decoder refuses: the session would end here.
    }
    return 0;
}
