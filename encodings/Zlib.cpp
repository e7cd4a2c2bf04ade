#include "encodings/Zlib.h"

#include <algorithm>
#include <cstring>

namespace encodings {
namespace {

// Compressed data is read in pieces of this size, and inflated into a buffer of about
// this many bytes of whole rows (or one row, when a row is longer).
constexpr std::size_t kInputPiece = 256 * 1024;
constexpr std::size_t kOutputPiece = 256 * 1024;

bool Drawable(int bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

void DrawPixelRun(DrawTarget& target, const PixelConverter& pixels, const std::uint8_t* data,
                  std::int64_t x, std::int64_t y, int count, const Colour* table) {
    if (y < 0 || y >= target.Height() || count <= 0) {
        return;
    }
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t right = std::min<std::int64_t>(x + count, target.Width());
    if (right <= left) {
        return;
    }
    const int bpp = pixels.BytesPerPixel();
    const std::uint8_t* p = data + (left - x) * bpp;
    const int row = static_cast<int>(y);
    Colour* line = target.Row(row);
    if (line == nullptr) {
        for (std::int64_t i = left; i < right; ++i, p += bpp) {
            target.SetPixel(static_cast<int>(i), row, pixels.ToColour(pixels.ReadPixel(p)));
        }
        return;
    }
    Colour* out = line + left;
    Colour* const end = line + right;
    if (pixels.IsSurfaceLayout()) {
        for (; out != end; ++out, p += 4) {
            *out = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
        }
        return;
    }
    if (table != nullptr) {
        pixels.ConvertRun(p, out, static_cast<std::size_t>(end - out));
        return;
    }
    switch (bpp) {
        case 1:
            for (; out != end; ++out, ++p) {
                *out = pixels.ToColour(*p);
            }
            break;
        case 2:
            for (; out != end; ++out, p += 2) {
                *out = pixels.ToColour(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8));
            }
            break;
        default:
            for (; out != end; ++out, p += bpp) {
                *out = pixels.ToColour(pixels.ReadPixel(p));
            }
            break;
    }
}

const Colour* ColourTable(const PixelConverter& pixels, ZlibStreams& streams) {
    const int bits = pixels.BitsPerPixel();
    if (bits != 8 && bits != 16) {
        return nullptr;
    }
    std::uint8_t key[17];
    pixels.Format().ToWire(key);
    key[16] = pixels.Palette() ? 1 : 0;
    const std::size_t size = bits == 8 ? 256 : 65536;
    if (streams.colourTable.size() != size ||
        std::memcmp(key, streams.colourTableFormat, sizeof key) != 0) {
        streams.colourTable.resize(size);
        for (std::size_t p = 0; p < size; ++p) {
            streams.colourTable[p] = pixels.ToColour(static_cast<std::uint32_t>(p));
        }
        std::memcpy(streams.colourTableFormat, key, sizeof key);
    }
    return streams.colourTable.data();
}

namespace {

// Sizes the buffers for a rectangle of `rowBytes` x `height` and returns the bytes of
// the output piece: whole rows, at least one (a row is at most 65535 x 4 bytes).
std::size_t PrepareBuffers(ZlibStreams& streams, std::uint64_t rowBytes, std::uint64_t height,
                           ZlibOutcome& outcome) {
    const std::uint64_t rowsPerPiece = std::max<std::uint64_t>(1, kOutputPiece / rowBytes);
    const std::size_t pieceBytes =
        static_cast<std::size_t>(rowBytes * std::min<std::uint64_t>(rowsPerPiece, height));
    if (streams.output.size() < pieceBytes) {
        streams.output.resize(pieceBytes);
        outcome.bufferGrownTo = pieceBytes;
    }
    if (streams.input.size() < kInputPiece) {
        streams.input.resize(kInputPiece);
    }
    return pieceBytes;
}

// The rectangle's rows as they come out of the stream into the output piece, drawn a
// whole row at a time from the top.
class RowDrawer {
public:
    RowDrawer(DrawTarget& target, const RectHeader& rect, std::uint8_t* out, std::uint64_t rowBytes,
              const Colour* table)
        : target_(target),
          pixels_(target.Pixels()),
          rect_(rect),
          out_(out),
          rowBytes_(rowBytes),
          bpp_(static_cast<std::uint64_t>(pixels_.BytesPerPixel())),
          table_(table) {}

    // Draws the whole rows of the first `bytes` of the piece (and with `final` the
    // whole pixels of a last, unfinished row), moves what is left of a row to the front
    // and returns its size.
    std::size_t Draw(std::size_t bytes, bool final) {
        const std::size_t rows = static_cast<std::size_t>(bytes / rowBytes_);
        if (rows > 0 || final) {
            DrawScope scope(target_);
            for (std::size_t i = 0; i < rows; ++i, ++rowIndex_) {
                DrawPixelRun(target_, pixels_, out_ + i * rowBytes_, rect_.x, NextY(), rect_.w,
                             table_);
            }
            if (final) {
                // The whole pixels of a row the stream did not finish.
                const int tail = static_cast<int>((bytes - rows * rowBytes_) / bpp_);
                DrawPixelRun(target_, pixels_, out_ + rows * rowBytes_, rect_.x, NextY(), tail);
            }
        }
        const std::size_t rest = static_cast<std::size_t>(bytes - rows * rowBytes_);
        if (rows > 0 && rest > 0) {
            std::memmove(out_, out_ + rows * rowBytes_, rest);
        }
        return rest;
    }

private:
    std::int64_t NextY() const {
        return std::int64_t{rect_.y} + static_cast<std::int64_t>(rowIndex_);
    }

    DrawTarget& target_;
    const PixelConverter& pixels_;
    const RectHeader& rect_;
    std::uint8_t* const out_;
    const std::uint64_t rowBytes_;
    const std::uint64_t bpp_;
    const Colour* const table_;
    std::uint64_t rowIndex_ = 0;
};

// Notes a failure of the stream in the outcome.
void RecordFailure(ZlibOutcome& outcome, const InflateStream::Result& r) {
    outcome.initFailed = r.initFailed;
    outcome.inflateFailed = !r.initFailed;
    outcome.code = r.code;
}

bool Failed(const ZlibOutcome& outcome) {
    return outcome.initFailed || outcome.inflateFailed;
}

// One piece of compressed input, `piece` bytes at the start of streams.input, through
// the stream: its pixels into the output piece (of `pieceBytes`, `held` of them not yet
// drawn), drawn whenever the piece is full, and once the pixels are complete the rest
// of the input drained so the stream stays in step.
void InflatePiece(ZlibStreams& streams, std::size_t piece, std::size_t pieceBytes,
                  std::size_t& held, RowDrawer& rows, ZlibOutcome& outcome) {
    std::uint8_t* const out = streams.output.data();
    std::size_t offset = 0;
    while (outcome.producedBytes < outcome.expectedBytes) {
        const std::uint64_t wanted = outcome.expectedBytes - outcome.producedBytes;
        const std::size_t space =
            static_cast<std::size_t>(std::min<std::uint64_t>(pieceBytes - held, wanted));
        const InflateStream::Result r = streams.zlib.InflateInto(streams.input.data() + offset,
                                                                 piece - offset, out + held, space);
        offset += r.consumed;
        outcome.producedBytes += r.produced;
        held += r.produced;
        if (!r.ok) {
            RecordFailure(outcome, r);
            return;
        }
        if (held == pieceBytes) {
            held = rows.Draw(held, false);
            continue;
        }
        // Output space is left, so the stream has used all it can of this piece.
        if ((r.consumed == 0 && r.produced == 0) || offset == piece) {
            break;
        }
    }
    if (outcome.producedBytes == outcome.expectedBytes && offset < piece) {
        const InflateStream::Result r =
            streams.zlib.Drain(streams.input.data() + offset, piece - offset);
        outcome.surplusBytes += r.produced;
        if (!r.ok) {
            RecordFailure(outcome, r);
        }
    }
}

}  // namespace

ZlibOutcome DecodeZlib(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                       ZlibStreams& streams) {
    ZlibOutcome outcome;
    const std::uint32_t length = in.U32();
    const PixelConverter& pixels = target.Pixels();
    const std::uint64_t bpp = static_cast<std::uint64_t>(pixels.BytesPerPixel());
    const std::uint64_t rowBytes = std::uint64_t{rect.w} * bpp;
    outcome.expectedBytes = rowBytes * rect.h;
    const platform::Rect visible =
        ClipToArea(rect.x, rect.y, rect.w, rect.h, target.Width(), target.Height());
    outcome.clipped = visible.Width() != rect.w || visible.Height() != rect.h;
    if (!Drawable(pixels.BitsPerPixel())) {
        outcome.unsupportedDepth = true;
        in.Skip(length);
        return outcome;
    }
    if (outcome.expectedBytes == 0) {
        in.Skip(length);
        return outcome;
    }

    const std::size_t pieceBytes = PrepareBuffers(streams, rowBytes, rect.h, outcome);
    RowDrawer rows(target, rect, streams.output.data(), rowBytes, ColourTable(pixels, streams));
    std::size_t held = 0;  // bytes in the output not yet drawn: less than one row between pieces
    std::uint64_t unread = length;

    // Every byte of the data goes to the stream, also what follows the last pixel (the
    // rest of the server's flush, which may lie in the next piece): the stream must end
    // the rectangle where the server's did, or the next rectangle fails.
    while (unread > 0 && !Failed(outcome)) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(unread, kInputPiece));
        in.ReadExact(streams.input.data(), piece);
        unread -= piece;
        InflatePiece(streams, piece, pieceBytes, held, rows, outcome);
    }
    rows.Draw(held, true);
    if (unread > 0) {
        in.Skip(unread);
    }
    return outcome;
}

void ReportStreamFailure(DecodeLog& log, bool initFailed, int code) {
    log.Print(0, initFailed ? "zlib inflateInit error: %d\n" : "zlib inflate error: %d\n", code);
}

void ReportClippedZlib(DecodeLog& log, const RectHeader& rect) {
    log.Print(3,
              "Rectangle %dx%d at %d,%d (encoding %d) reaches beyond the framebuffer; "
              "only the part inside is drawn\n",
              rect.w, rect.h, rect.x, rect.y, rect.encoding);
}

namespace {

class ZlibDecoder : public Decoder {
public:
    void Decode(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                DecodeLog& log) override;

private:
    ZlibStreams streams_;
};

void ZlibDecoder::Decode(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                         DecodeLog& log) {
    const ZlibOutcome outcome = DecodeZlib(in, target, rect, streams_);
    if (outcome.bufferGrownTo != 0) {
        log.Print(4, "zlibbufsize expanded to %d\n", static_cast<int>(outcome.bufferGrownTo));
    }
    if (outcome.unsupportedDepth) {
        log.Print(0, "Invalid number of bits per pixel: %d\n", target.Pixels().BitsPerPixel());
        return;
    }
    if (outcome.initFailed || outcome.inflateFailed) {
        ReportStreamFailure(log, outcome.initFailed, outcome.code);
    } else if (outcome.producedBytes < outcome.expectedBytes) {
        // Drawing the rest from whatever the buffer held before would show stale pixels.
        log.Print(1,
                  "Zlib rectangle %dx%d at %d,%d inflated to %llu of its %llu bytes; "
                  "the rest is left as it was\n",
                  rect.w, rect.h, rect.x, rect.y,
                  static_cast<unsigned long long>(outcome.producedBytes),
                  static_cast<unsigned long long>(outcome.expectedBytes));
    }
    if (outcome.surplusBytes > 0) {
        log.Print(1,
                  "Zlib rectangle %dx%d at %d,%d inflated to %llu bytes past its pixels; "
                  "they are dropped\n",
                  rect.w, rect.h, rect.x, rect.y,
                  static_cast<unsigned long long>(outcome.surplusBytes));
    }
    if (outcome.clipped) {
        ReportClippedZlib(log, rect);
    }
}

}  // namespace

std::unique_ptr<Decoder> MakeZlibDecoder() {
    return std::make_unique<ZlibDecoder>();
}

}  // namespace encodings
