// The Zlib and ZlibHex decoders on arbitrary bytes, with their inflate streams and the
// ZlibHex registers carried from one input to the next as a connection carries them.
//
// Input: byte 0 picks the pixel format (low two bits: 8-bit, 16-bit, 32-bit in the
// surface's layout, 24-bit packed) and, with bit 7, fresh streams (a broken stream stays
// broken, which would hide everything after it); bytes 1 and 2 the target's size
// (1..64 each). Then rectangles until the data ends: x, y, w, h (u16 each), one byte
// whose low bit picks Zlib or ZlibHex, and the body.
#include <cstdint>
#include <memory>

#include "encodings/DecoderTable.h"
#include "platform/Surface.h"

namespace {

PixelFormat Format(int pick) {
    PixelFormat f;
    f.trueColour = 1;
    switch (pick) {
        case 0:
            f.bitsPerPixel = 8;
            f.redMax = 7, f.greenMax = 7, f.blueMax = 3;
            f.redShift = 0, f.greenShift = 3, f.blueShift = 6;
            break;
        case 1:
            f.bitsPerPixel = 16;
            f.redMax = 63, f.greenMax = 31, f.blueMax = 31;
            f.redShift = 0, f.greenShift = 6, f.blueShift = 11;
            break;
        default:
            f.bitsPerPixel = pick == 2 ? 32 : 24;
            f.redMax = f.greenMax = f.blueMax = 255;
            f.redShift = 16, f.greenShift = 8, f.blueShift = 0;
            break;
    }
    f.depth = f.bitsPerPixel;
    return f;
}

// The decoders hold the streams, as a session's do.
std::unique_ptr<encodings::DecoderSet> gDecoders;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    if (!gDecoders || (data[0] & 0x80) != 0) {
        gDecoders = std::make_unique<encodings::DecoderSet>();
    }
    encodings::DiscardLog log;
    const encodings::PixelConverter converter(Format(data[0] & 3), (data[0] & 0x40) != 0);
    platform::Surface surface;
    surface.Resize(1 + data[1] % 64, 1 + data[2] % 64);
    encodings::SurfaceTarget target(surface, converter);
    target.SetRowsOffered((data[0] & 0x20) == 0);
    encodings::BufferReader in(data + 3, size - 3);
    try {
        while (in.Remaining() > 0) {
            encodings::RectHeader rect;
            rect.x = in.U16();
            rect.y = in.U16();
            rect.w = in.U16();
            rect.h = in.U16();
            rect.encoding = (in.U8() & 1) == 0 ? 6 : 8;
            gDecoders->Find(rect.encoding)->Decode(in, target, rect, log);
        }
    } catch (encodings::DecodeError&) {
    }
    return 0;
}
