// Zlib (encoding 6): a big-endian u32 length, then that many bytes of the connection's
// one Zlib stream, which inflate to the rectangle's pixels, row by row, in the target's
// format.
//
// The data is read and inflated in bounded pieces and drawn a whole row at a time, so a
// rectangle of any size (up to 65535 x 65535) needs a few hundred kilobytes at most,
// whatever length the server claims. All of the claimed length is always read, so the
// message stream stays in step whatever the data holds, and all of it is inflated (what
// comes out past the pixels is dropped), so the Zlib stream stays in step with the
// server's until the data is found corrupt.
#pragma once

#include <memory>

#include "encodings/Decoder.h"
#include "encodings/ZlibStreams.h"

namespace encodings {

struct ZlibOutcome : DecodeOutcome {
    bool initFailed = false;     // the stream could not be created: nothing drawn
    bool inflateFailed = false;  // corrupt data: rows before the fault are drawn
    int code = 0;                // zlib's code for either failure
    // Bytes the pixels need and bytes the stream gave for them. Fewer leaves the pixels
    // after the last whole one inflated as they were.
    std::uint64_t expectedBytes = 0;
    std::uint64_t producedBytes = 0;
    // Bytes the data inflated to beyond the pixels (the server's fault): dropped.
    std::uint64_t surplusBytes = 0;
    // Nonzero when the output buffer had to grow, to this many bytes.
    std::size_t bufferGrownTo = 0;
};

// Draws 8, 16, 24 and 32 bits per pixel; any other depth reads past the data and draws
// nothing (outcome.unsupportedDepth), leaving the stream unused.
ZlibOutcome DecodeZlib(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                       ZlibStreams& streams);

// Draws `count` pixels of the target's format from `data` at (x, y) to the right,
// clipped to the target: whole-row writes when the target offers its rows. Shared with
// ZlibHex.
void DrawPixelRun(DrawTarget& target, const PixelConverter& pixels, const std::uint8_t* data,
                  std::int64_t x, std::int64_t y, int count, const Colour* table = nullptr);

// The table of colours for every pixel of an 8- or 16-bit format, kept in `streams`;
// null for other formats.
const Colour* ColourTable(const PixelConverter& pixels, ZlibStreams& streams);

// Log lines shared by the Zlib and ZlibHex decoder objects: a stream that failed, and a
// rectangle reaching beyond the target.
void ReportStreamFailure(DecodeLog& log, bool initFailed, int code);
void ReportClippedZlib(DecodeLog& log, const RectHeader& rect);

// The session's decoder object: Zlib with its own stream and buffers; failures and short data
// logged.
std::unique_ptr<Decoder> MakeZlibDecoder();

}  // namespace encodings
