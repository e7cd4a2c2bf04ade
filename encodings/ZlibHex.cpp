#include "encodings/ZlibHex.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "encodings/Zlib.h"

namespace encodings {
namespace {

constexpr int kTile = 16;
constexpr std::uint8_t kRaw = 1;
constexpr std::uint8_t kBackground = 2;
constexpr std::uint8_t kForeground = 4;
constexpr std::uint8_t kAnySubrects = 8;
constexpr std::uint8_t kColoured = 16;
constexpr std::uint8_t kZlibRaw = 32;
constexpr std::uint8_t kZlibHex = 64;

std::atomic<Colour> gBackground{0};
std::atomic<Colour> gForeground{0};

// The process-wide registers for one rectangle: loaded at its start, stored back when it
// ends, also when a read failure ends it early.
class RegisterScope {
public:
    RegisterScope()
        : background(gBackground.load(std::memory_order_relaxed)),
          foreground(gForeground.load(std::memory_order_relaxed)) {}
    ~RegisterScope() {
        gBackground.store(background, std::memory_order_relaxed);
        gForeground.store(foreground, std::memory_order_relaxed);
    }
    RegisterScope(const RegisterScope&) = delete;
    RegisterScope& operator=(const RegisterScope&) = delete;

    Colour background;
    Colour foreground;
};

// A tile body in memory, read only as far as it goes.
class BodyCursor {
public:
    BodyCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Has(std::size_t n) const { return n <= size_ - pos_; }
    const std::uint8_t* Take(std::size_t n) {
        const std::uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

struct Tile {
    std::int64_t x, y;
    int w, h;
};

// Draws a tile body (background, foreground, count, records as the subencoding says).
// Returns false when the body ends before what it promises; what came before is drawn.
bool DrawTileBody(DrawTarget& target, const PixelConverter& pixels, std::uint8_t sub,
                  BodyCursor& body, const Tile& tile, RegisterScope& regs) {
    const std::size_t bpp = static_cast<std::size_t>(pixels.BytesPerPixel());
    if (sub & kBackground) {
        if (!body.Has(bpp)) {
            return false;
        }
        regs.background = pixels.ToColour(pixels.ReadPixel(body.Take(bpp)));
    }
    target.FillRect(static_cast<int>(tile.x), static_cast<int>(tile.y), tile.w, tile.h,
                    regs.background);
    if (sub & kForeground) {
        if (!body.Has(bpp)) {
            return false;
        }
        regs.foreground = pixels.ToColour(pixels.ReadPixel(body.Take(bpp)));
    }
    if (!(sub & kAnySubrects)) {
        return true;
    }
    if (!body.Has(1)) {
        return false;
    }
    const int count = *body.Take(1);
    const bool coloured = (sub & kColoured) != 0;
    const std::size_t record = (coloured ? bpp : 0) + 2;
    for (int i = 0; i < count; ++i) {
        if (!body.Has(record)) {
            return false;
        }
        const std::uint8_t* r = body.Take(record);
        if (coloured) {
            regs.foreground = pixels.ToColour(pixels.ReadPixel(r));
            r += bpp;
        }
        // Clipped to the tile: a record reaching past it would paint outside the
        // rectangle, where the soft cursor's save-under does not expect new pixels.
        const int x = r[0] >> 4;
        const int y = r[0] & 15;
        if (x >= tile.w || y >= tile.h) {
            continue;
        }
        target.FillRect(static_cast<int>(tile.x + x), static_cast<int>(tile.y + y),
                        std::min((r[1] >> 4) + 1, tile.w - x),
                        std::min((r[1] & 15) + 1, tile.h - y), regs.foreground);
    }
    return true;
}

// Reads a plain tile body from the connection into `buffer` (which holds the largest:
// two pixels, a count and 255 coloured records) and returns its size.
std::size_t ReadPlainBody(ByteReader& in, std::uint8_t sub, std::size_t bpp, std::uint8_t* buffer) {
    std::size_t size = 0;
    const std::size_t colours = ((sub & kBackground) ? bpp : 0) + ((sub & kForeground) ? bpp : 0);
    if (colours > 0) {
        in.ReadExact(buffer, colours);
        size += colours;
    }
    if (sub & kAnySubrects) {
        const std::uint8_t count = in.U8();
        buffer[size++] = count;
        const std::size_t records = std::size_t{count} * (((sub & kColoured) ? bpp : 0) + 2);
        in.ReadExact(buffer + size, records);
        size += records;
    }
    return size;
}

void DrawRawTile(DrawTarget& target, const PixelConverter& pixels, const std::uint8_t* data,
                 std::size_t bytes, const Tile& tile, const Colour* table) {
    const std::size_t rowBytes = static_cast<std::size_t>(tile.w) * pixels.BytesPerPixel();
    const std::size_t bpp = static_cast<std::size_t>(pixels.BytesPerPixel());
    for (int row = 0; row < tile.h; ++row) {
        const std::size_t at = row * rowBytes;
        if (at >= bytes) {
            break;
        }
        const int count = static_cast<int>(std::min(rowBytes, bytes - at) / bpp);
        DrawPixelRun(target, pixels, data + at, tile.x, tile.y + row, count, table);
    }
}

// Sizes the work buffers once for the largest tile: a compressed tile's data (its
// length is a u16), the raw-tile and tile-body output spaces, and a plain body of 255
// coloured records.
void PrepareTileBuffers(ZlibStreams& streams, std::size_t bpp) {
    const std::size_t outputSpace = kTile * kTile * bpp + 20 + 2 * bpp;
    const std::size_t plainMax = 2 * bpp + 1 + 255 * (bpp + 2);
    if (streams.input.size() < 65535) {
        streams.input.resize(65535);
    }
    if (streams.output.size() < std::max(outputSpace, plainMax)) {
        streams.output.resize(std::max(outputSpace, plainMax));
    }
}

// Inflates a compressed tile's `n` bytes into at most `space` bytes of `output`.
InflateStream::Result InflateTile(InflateStream& stream, const std::uint8_t* input, std::size_t n,
                                  std::uint8_t* output, std::size_t space) {
    InflateStream::Result r = stream.InflateInto(input, n, output, space);
    if (r.ok && r.consumed < n) {
        // More than the tile holds (the server's fault): the rest still goes through the
        // stream, or the next tile would read from the wrong place.
        const InflateStream::Result rest = stream.Drain(input + r.consumed, n - r.consumed);
        r.ok = rest.ok;
        r.code = rest.code;
    }
    return r;
}

// A tile with bit 32 (raw pixels) or 64 (a tile body) after its subencoding byte: the
// length, the compressed data, and what it inflates to drawn. A failed tile is counted
// and skipped; one cut short is counted and drawn as far as it goes.
void DecodeCompressedTile(ByteReader& in, DrawTarget& target, std::uint8_t sub, const Tile& tile,
                          ZlibStreams& streams, const Colour* table, RegisterScope& regs,
                          ZlibHexOutcome& outcome) {
    const PixelConverter& pixels = target.Pixels();
    const std::size_t bpp = static_cast<std::size_t>(pixels.BytesPerPixel());
    const std::size_t tileBytes = static_cast<std::size_t>(tile.w) * tile.h * bpp;
    std::uint8_t* const input = streams.input.data();
    std::uint8_t* const output = streams.output.data();
    const std::uint16_t n = in.U16();
    in.ReadExact(input, n);
    const bool rawPixels = (sub & kZlibRaw) != 0;
    InflateStream& stream = rawPixels ? streams.rawTile : streams.tileBody;
    const std::size_t space = tileBytes + 2 * bpp + (rawPixels ? 0 : 20);
    const InflateStream::Result r = InflateTile(stream, input, n, output, space);
    if (!r.ok) {
        if (outcome.failedTiles++ == 0) {
            outcome.initFailed = r.initFailed;
            outcome.code = r.code;
        }
        return;
    }
    DrawScope scope(target);
    if (rawPixels) {
        if (r.produced < tileBytes) {
            ++outcome.cutTiles;
        }
        DrawRawTile(target, pixels, output, std::min(r.produced, tileBytes), tile, table);
    } else {
        BodyCursor body(output, r.produced);
        if (!DrawTileBody(target, pixels, sub, body, tile, regs)) {
            ++outcome.cutTiles;
        }
    }
}

}  // namespace

ZlibHexRegisters CurrentZlibHexRegisters() {
    return {gBackground.load(), gForeground.load()};
}

void SetZlibHexRegisters(ZlibHexRegisters registers) {
    gBackground = registers.background;
    gForeground = registers.foreground;
}

ZlibHexOutcome DecodeZlibHex(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                             ZlibStreams& streams) {
    ZlibHexOutcome outcome;
    const PixelConverter& pixels = target.Pixels();
    const int bits = pixels.BitsPerPixel();
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        throw DecodeError("ZlibHex at " + std::to_string(bits) +
                          " bits per pixel cannot be followed");
    }
    const platform::Rect visible =
        ClipToArea(rect.x, rect.y, rect.w, rect.h, target.Width(), target.Height());
    outcome.clipped = visible.Width() != rect.w || visible.Height() != rect.h;
    if (rect.w == 0 || rect.h == 0) {
        return outcome;
    }

    const std::size_t bpp = static_cast<std::size_t>(pixels.BytesPerPixel());
    PrepareTileBuffers(streams, bpp);
    std::uint8_t* const output = streams.output.data();
    const Colour* const table = ColourTable(pixels, streams);

    RegisterScope regs;
    for (int ty = 0; ty < rect.h; ty += kTile) {
        const int th = std::min(kTile, rect.h - ty);
        for (int tx = 0; tx < rect.w; tx += kTile) {
            const Tile tile{std::int64_t{rect.x} + tx, std::int64_t{rect.y} + ty,
                            std::min(kTile, rect.w - tx), th};
            const std::uint8_t sub = in.U8();
            if (sub & kRaw) {
                const std::size_t tileBytes = static_cast<std::size_t>(tile.w) * tile.h * bpp;
                in.ReadExact(output, tileBytes);
                DrawScope scope(target);
                DrawRawTile(target, pixels, output, tileBytes, tile, table);
                continue;
            }
            if (sub & (kZlibRaw | kZlibHex)) {
                DecodeCompressedTile(in, target, sub, tile, streams, table, regs, outcome);
                continue;
            }
            const std::size_t size = ReadPlainBody(in, sub, bpp, output);
            BodyCursor body(output, size);
            DrawScope scope(target);
            DrawTileBody(target, pixels, sub, body, tile, regs);
        }
    }
    return outcome;
}

namespace {

class ZlibHexDecoder : public Decoder {
public:
    void Decode(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                DecodeLog& log) override;

private:
    ZlibStreams streams_;
};

void ZlibHexDecoder::Decode(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                            DecodeLog& log) {
    const ZlibHexOutcome outcome = DecodeZlibHex(in, target, rect, streams_);
    if (outcome.failedTiles > 0) {
        // A broken stream fails on every later tile too: one line per rectangle.
        ReportStreamFailure(log, outcome.initFailed, outcome.code);
        log.Print(1, "ZlibHex rectangle %dx%d at %d,%d: %d tiles skipped\n", rect.w, rect.h, rect.x,
                  rect.y, outcome.failedTiles);
    }
    if (outcome.cutTiles > 0) {
        log.Print(1,
                  "ZlibHex rectangle %dx%d at %d,%d: %d compressed tiles inflated to less "
                  "than they need; drawn only as far as the data goes\n",
                  rect.w, rect.h, rect.x, rect.y, outcome.cutTiles);
    }
    if (outcome.clipped) {
        ReportClippedZlib(log, rect);
    }
}

}  // namespace

std::unique_ptr<Decoder> MakeZlibHexDecoder() {
    return std::make_unique<ZlibHexDecoder>();
}

}  // namespace encodings
