/*
 * Decodes Raw rectangles. The wire bytes of w×h pixels are read in pieces of whole rows, and each
 * row's part inside the target is converted to surface colours. Those colours are written through
 * the target's row pointer when it offers one, or pixel by pixel when it does not. Unsupported
 * depths and wholly hidden rectangles are read past by byte count, which keeps the stream aligned.
 * RawDecoder wraps DecodeRaw and logs either an unsupported depth or, failing that, clipping.
 */
#include "encodings/Raw.h"

#include <algorithm>
#include <vector>

namespace encodings {
namespace {

// Rows are read in pieces of about this many bytes, so a rectangle of any size needs
// no more memory than this (or one row, when a row is longer).
constexpr std::size_t kPieceBytes = 256 * 1024;

void DrawRow(DrawTarget& target, const PixelConverter& pixels, const std::uint8_t* data, int y,
             const platform::Rect& visible, int rectX, int bpp) {
    // p starts at the first visible column: visible.left 10, rectX 4 and bpp 2 give an offset of
    // 12 bytes.
    const std::uint8_t* p = data + static_cast<std::size_t>(visible.left - rectX) * bpp;
    Colour* row = target.Row(y);
    if (row == nullptr) {
        for (int x = visible.left; x < visible.right; ++x, p += bpp) {
            target.SetPixel(x, y, pixels.ToColour(pixels.ReadPixel(p)));
        }
        return;
    }
    Colour* out = row + visible.left;
    Colour* end = row + visible.right;
    // In surface layout the first three bytes are already blue, green and red, so the fourth is
    // dropped and no conversion is done.
    if (pixels.IsSurfaceLayout()) {
        for (; out != end; ++out, p += 4) {
            *out = (std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16));
        }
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

}  // namespace

DecodeOutcome DecodeRaw(ByteReader& in, DrawTarget& target, const RectHeader& rect) {
    DecodeOutcome outcome;
    const PixelConverter& pixels = target.Pixels();
    const int bits = pixels.BitsPerPixel();
    const std::uint64_t bpp = static_cast<std::uint64_t>(pixels.BytesPerPixel());
    // Sizes are taken in 64 bits so the products cannot wrap for large rectangles.
    const std::uint64_t rowBytes = std::uint64_t{rect.w} * bpp;
    const std::uint64_t total = rowBytes * rect.h;
    // A zero width, zero height or zero-byte format has nothing to read; it returns before
    // clipping is computed, so nothing is logged.
    if (total == 0) {
        return outcome;
    }
    const platform::Rect visible =
        ClipToArea(rect.x, rect.y, rect.w, rect.h, target.Width(), target.Height());
    outcome.clipped = visible.Width() != rect.w || visible.Height() != rect.h;
    // The depth is checked after clipping so both flags are set, but the full byte count is still
    // skipped.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        outcome.unsupportedDepth = true;
        in.Skip(total);
        return outcome;
    }
    if (visible.Empty()) {
        in.Skip(total);
        return outcome;
    }

    // A rowBytes of 4000 gives 65 rows per piece; a row longer than kPieceBytes gives one row per
    // piece.
    const std::uint64_t rowsPerPiece = std::max<std::uint64_t>(1, kPieceBytes / rowBytes);
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(rowBytes * std::min<std::uint64_t>(rowsPerPiece, rect.h)));
    int rowIndex = 0;
    while (rowIndex < rect.h) {
        const int rows = static_cast<int>(std::min<std::uint64_t>(rowsPerPiece, rect.h - rowIndex));
        in.ReadExact(piece.data(), static_cast<std::size_t>(rowBytes * rows));
        // The draw scope opens only after the piece has been read, so the stream is never read
        // while it is held.
        DrawScope scope(target);
        for (int i = 0; i < rows; ++i) {
            const int y = rect.y + rowIndex + i;
            // Rows above or below the visible part are read but not drawn.
            if (y >= visible.top && y < visible.bottom) {
                DrawRow(target, pixels, piece.data() + rowBytes * i, y, visible, rect.x,
                        static_cast<int>(bpp));
            }
        }
        rowIndex += rows;
    }
    return outcome;
}

namespace {

class RawDecoder : public Decoder {
public:
    void Decode(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                DecodeLog& log) override {
        const DecodeOutcome outcome = DecodeRaw(in, target, rect);
        // An unsupported depth is reported in place of clipping.
        if (outcome.unsupportedDepth) {
            log.Print(0, "Invalid number of bits per pixel: %d\n", target.Pixels().BitsPerPixel());
        } else if (outcome.clipped) {
            log.Clipped(rect, target);
        }
    }
};

}  // namespace

std::unique_ptr<Decoder> MakeRawDecoder() {
    return std::make_unique<RawDecoder>();
}

}  // namespace encodings
