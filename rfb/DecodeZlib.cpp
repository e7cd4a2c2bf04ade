// Zlib and ZlibHex at the session boundary: the decoders read from the socket and draw
// into the local image; what they report goes to the viewer's log here.
#include "encodings/Zlib.h"
#include "encodings/ZlibHex.h"
#include "log/ViewerLog.h"
#include "rfb/ClientConnection.h"
#include "rfb/SessionParts.h"

namespace {

// Every line in this file goes through the viewer's shared log.
ViewerLog& Log() {
    return TheViewerLog();
}

// Logged at level 3. Unlike the other decoders' clipping line, it carries only the rectangle's own
// size, position and encoding, not the framebuffer size.
void LogClipped(const RectHeader& rect) {
    Log().Print(3,
                "Rectangle %dx%d at %d,%d (encoding %d) reaches beyond the framebuffer; "
                "only the part inside is drawn\n",
                rect.w, rect.h, rect.x, rect.y, rect.encoding);
}

// initFailed picks which of the two stream messages is printed. code is printed unchanged, as
// zlib's return code.
void LogStreamFailure(bool initFailed, int code) {
    if (initFailed) {
        Log().Print(0, "zlib inflateInit error: %d\n", code);
    } else {
        Log().Print(0, "zlib inflate error: %d\n", code);
    }
}

}  // namespace

// The decoder reads the compressed data through SessionReader and draws through target.
// zlibStreams is passed in, so stream state carries from one rectangle to the next. Every
// shortfall is logged here and nothing is thrown.
void ClientConnection::DecodeZlib(const RectHeader& rect) {
    SessionReader reader(*this);
    const encodings::ZlibOutcome outcome =
        encodings::DecodeZlib(reader, *target, rect, zlibStreams);
    // Non-zero only when the decoder had to enlarge its buffer for this rectangle; logged at level
    // 4.
    if (outcome.bufferGrownTo != 0) {
        Log().Print(4, "zlibbufsize expanded to %d\n", static_cast<int>(outcome.bufferGrownTo));
    }
    // The early return means none of the later lines (stream failure, shortfall, surplus or
    // clipping) is logged for a rectangle at an unsupported depth.
    if (outcome.unsupportedDepth) {
        Log().Print(0, "Invalid number of bits per pixel: %d\n", requestedFormat.bitsPerPixel);
        return;
    }
    // A stream failure and a short inflate are reported as alternatives: a failed stream is logged
    // by its zlib code only, not also as missing bytes.
    if (outcome.initFailed || outcome.inflateFailed) {
        LogStreamFailure(outcome.initFailed, outcome.code);
    } else if (outcome.producedBytes < outcome.expectedBytes) {
        // Drawing the rest from whatever the buffer held before would show stale pixels.
        Log().Print(1,
                    "Zlib rectangle %dx%d at %d,%d inflated to %llu of its %llu bytes; "
                    "the rest is left as it was\n",
                    rect.w, rect.h, rect.x, rect.y,
                    static_cast<unsigned long long>(outcome.producedBytes),
                    static_cast<unsigned long long>(outcome.expectedBytes));
    }
    // Checked whatever happened above, so one rectangle can log both a stream problem and surplus
    // bytes.
    if (outcome.surplusBytes > 0) {
        Log().Print(1,
                    "Zlib rectangle %dx%d at %d,%d inflated to %llu bytes past its pixels; "
                    "they are dropped\n",
                    rect.w, rect.h, rect.x, rect.y,
                    static_cast<unsigned long long>(outcome.surplusBytes));
    }
    if (outcome.clipped) {
        LogClipped(rect);
    }
}

void ClientConnection::DecodeZlibHex(const RectHeader& rect) {
    SessionReader reader(*this);
    const encodings::ZlibHexOutcome outcome =
        encodings::DecodeZlibHex(reader, *target, rect, zlibStreams);
    // failedTiles and cutTiles are counts over the whole rectangle, so each problem costs at most
    // one pair of lines, however many tiles it hits.
    if (outcome.failedTiles > 0) {
        // A broken stream fails on every later tile too: one line per rectangle.
        LogStreamFailure(outcome.initFailed, outcome.code);
        Log().Print(1, "ZlibHex rectangle %dx%d at %d,%d: %d tiles skipped\n", rect.w, rect.h,
                    rect.x, rect.y, outcome.failedTiles);
    }
    // Logged on its own, so a rectangle may report both skipped tiles and short tiles.
    if (outcome.cutTiles > 0) {
        Log().Print(1,
                    "ZlibHex rectangle %dx%d at %d,%d: %d compressed tiles inflated to less "
                    "than they need; drawn only as far as the data goes\n",
                    rect.w, rect.h, rect.x, rect.y, outcome.cutTiles);
    }
    if (outcome.clipped) {
        LogClipped(rect);
    }
}
