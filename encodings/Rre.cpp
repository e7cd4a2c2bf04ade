#include "encodings/Rre.h"

#include "encodings/SolidFill.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace encodings {
namespace {

// Records are read and drawn this many at a time into a buffer on the stack, so memory
// stays small whatever the count; one lock covers all fills of a piece.
constexpr std::uint32_t kRecordsPerPiece = 1024;

bool SupportedBytes(int bytes) {
    return bytes >= 1 && bytes <= 4;
}

// The colours of n records (`recordBytes` apart, each starting with its pixel) in one
// pass, so the record loop below reads them from a small array: 8- and 16-bit pixels
// are gathered and converted together with vector arithmetic.
void RecordColours(const PixelConverter& pixels, int bpp, const std::uint8_t* p,
                   std::size_t recordBytes, std::uint32_t n, Colour* colours) {
    if (bpp <= 2 && pixels.Table() != nullptr) {
        std::uint8_t values[kRecordsPerPiece * 2];
        std::uint8_t* v = values;
        if (bpp == 1) {
            for (std::uint32_t i = 0; i < n; ++i, p += recordBytes) {
                *v++ = p[0];
            }
        } else {
            for (std::uint32_t i = 0; i < n; ++i, p += recordBytes, v += 2) {
                std::memcpy(v, p, 2);
            }
        }
        pixels.ConvertRun(values, colours, n);
        return;
    }
    const ColourReader readColour(pixels, bpp);
    for (std::uint32_t i = 0; i < n; ++i, p += recordBytes) {
        colours[i] = readColour(p);
    }
}

// Records of a rectangle that lies wholly inside the target, each clipped to the
// rectangle in its own coordinates; `base` is the rectangle's top-left pixel.
template <bool kCompact>
void DrawInside(const std::uint8_t* g, std::size_t recordBytes, std::uint32_t n,
                const Colour* colours, Colour* base, std::ptrdiff_t stride, unsigned rectW,
                unsigned rectH) {
    for (std::uint32_t i = 0; i < n; ++i, g += recordBytes) {
        unsigned sx, sy, sw, sh;
        if (kCompact) {
            const std::uint32_t v = platform::LoadBE32(g);
            sx = v >> 24, sy = (v >> 16) & 0xFF, sw = (v >> 8) & 0xFF, sh = v & 0xFF;
        } else {
            const std::uint64_t v = platform::LoadBE64(g);
            sx = static_cast<unsigned>(v >> 48), sy = static_cast<unsigned>(v >> 32) & 0xFFFF;
            sw = static_cast<unsigned>(v >> 16) & 0xFFFF, sh = static_cast<unsigned>(v) & 0xFFFF;
        }
        if (sx >= rectW || sy >= rectH) {
            continue;
        }
        const Colour colour = colours[i];
        Colour* out = base + static_cast<std::ptrdiff_t>(sy) * stride + sx;
        const unsigned w = std::min<unsigned>(sw, rectW - sx);
        const unsigned h = std::min<unsigned>(sh, rectH - sy);
        if (w == 1) {
            // Single pixels and one-pixel lines: much of text and of photo-like areas.
            for (unsigned row = 0; row < h; ++row, out += stride) {
                *out = colour;
            }
            continue;
        }
        for (unsigned row = 0; row < h; ++row, out += stride) {
            FillRun(out, w, colour);
        }
    }
}

template <bool kCompact>
DecodeOutcome DecodeRecords(ByteReader& in, DrawTarget& target, const RectHeader& rect) {
    DecodeOutcome outcome;
    const PixelConverter& pixels = target.Pixels();
    const int bpp = pixels.BytesPerPixel();
    if (!SupportedBytes(bpp)) {
        // Nothing tells us how long the data is: the stream cannot be followed.
        throw DecodeError("RRE data at " + std::to_string(pixels.BitsPerPixel()) +
                          " bits per pixel cannot be decoded");
    }
    std::uint8_t header[8];
    in.ReadExact(header, 4 + static_cast<std::size_t>(bpp));
    const std::uint32_t count = platform::LoadBE32(header);
    const std::uint64_t area = std::uint64_t{rect.w} * rect.h;
    if (count > area) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "%s rectangle %ux%u at %u,%u claims %lu sub-rectangles, more than its "
                      "%llu pixels",
                      kCompact ? "CoRRE" : "RRE", rect.w, rect.h, rect.x, rect.y,
                      static_cast<unsigned long>(count), static_cast<unsigned long long>(area));
        throw DecodeError(text);
    }
    const platform::Rect visible =
        ClipToArea(rect.x, rect.y, rect.w, rect.h, target.Width(), target.Height());
    outcome.clipped = visible.Width() != rect.w || visible.Height() != rect.h;
    // The row pointer is fetched again after each lock (the image may have been
    // replaced in between).
    {
        DrawScope scope(target);
        SolidFill fill(target, visible);
        fill.Fill(rect.x, rect.y, rect.w, rect.h, ReadColour(pixels, header + 4, bpp));
    }
    if (count == 0) {
        return outcome;
    }

    const std::size_t recordBytes = static_cast<std::size_t>(bpp) + (kCompact ? 4 : 8);
    std::uint8_t piece[kRecordsPerPiece * (4 + 8)];
    Colour colours[kRecordsPerPiece];
    // A wholly visible rectangle (the usual case) clips each record to itself in its own
    // coordinates, with one store for the many single pixels; otherwise records are
    // clipped to the visible part in target coordinates (where x and y wrap at 65536).
    const bool whole = visible.Width() == rect.w && visible.Height() == rect.h;
    std::uint32_t left = count;
    while (left > 0) {
        const std::uint32_t n = std::min(left, kRecordsPerPiece);
        in.ReadExact(piece, recordBytes * n);
        left -= n;
        if (visible.Empty()) {
            continue;
        }
        RecordColours(pixels, bpp, piece, recordBytes, n, colours);
        DrawScope scope(target);
        SolidFill fill(target, visible);
        Colour* const base = whole ? fill.Row(rect.y) : nullptr;
        if (base != nullptr) {
            DrawInside<kCompact>(piece + bpp, recordBytes, n, colours, base + rect.x, fill.Stride(),
                                 rect.w, rect.h);
            continue;
        }
        const std::uint8_t* g = piece + bpp;
        for (std::uint32_t i = 0; i < n; ++i, g += recordBytes) {
            unsigned sx, sy, sw, sh;
            if (kCompact) {
                sx = g[0], sy = g[1], sw = g[2], sh = g[3];
            } else {
                sx = platform::LoadBE16(g);
                sy = platform::LoadBE16(g + 2);
                sw = platform::LoadBE16(g + 4);
                sh = platform::LoadBE16(g + 6);
            }
            fill.Fill(static_cast<std::uint16_t>(rect.x + sx),
                      static_cast<std::uint16_t>(rect.y + sy), sw, sh, colours[i]);
        }
    }
    return outcome;
}

}  // namespace

DecodeOutcome DecodeRre(ByteReader& in, DrawTarget& target, const RectHeader& rect) {
    return DecodeRecords<false>(in, target, rect);
}

DecodeOutcome DecodeCoRre(ByteReader& in, DrawTarget& target, const RectHeader& rect) {
    return DecodeRecords<true>(in, target, rect);
}

namespace {

template <bool kCompact>
class RreDecoder : public Decoder {
public:
    void Decode(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                DecodeLog& log) override {
        if (DecodeRecords<kCompact>(in, target, rect).clipped) {
            log.Clipped(rect, target);
        }
    }
};

}  // namespace

std::unique_ptr<Decoder> MakeRreDecoder() {
    return std::make_unique<RreDecoder<false>>();
}

std::unique_ptr<Decoder> MakeCoRreDecoder() {
    return std::make_unique<RreDecoder<true>>();
}

}  // namespace encodings
