// Zlib and ZlibHex decoders alone: bytes from the test server's encoders (and hand-made
// ones for what no sound server sends) in, a surface out.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "encodings/Zlib.h"
#include "encodings/ZlibHex.h"
#include "platform/Surface.h"
#include "tests/encodings/Formats.h"
#include "tests/support/RfbEncodersZlib.h"

namespace {

using encodings::BufferReader;
using qvtest::Header;
using qvtest::RfbPixelFormat;

RfbPixelFormat Bgr32() {
    RfbPixelFormat f;
    f.redShift = 0;
    f.blueShift = 16;
    return f;
}

RfbPixelFormat Packed24() {
    RfbPixelFormat f;
    f.bitsPerPixel = 24;
    return f;
}

// A surface, a target over it in one client format, and the server side that encodes for
// that format: the model, its encoder state, and the client's persistent streams.
struct Bench {
    explicit Bench(const RfbPixelFormat& f, int w = 64, int h = 48)
        : format(f),
          model(w, h, 0x101010),
          converter(Convert(f), false),
          target(surface, converter) {
        surface.Resize(w, h);
        Fill(0xABCDEF);
        model.Noise(0, 0, w, h / 2, 7);
        model.HorizontalGradient(0, h / 2, w, h - h / 2, 0x0000FF, 0xFFFF00);
        model.FillRect(5, 30, 20, 9, 0xFFFFFF);
        model.DrawText(6, 31, "ab", 0x000000);
    }
    static PixelFormat Convert(const RfbPixelFormat& f) {
        auto bytes = f.ToBytes();
        return PixelFormat::FromWire(bytes.data());
    }
    void Fill(std::uint32_t c) {
        for (int y = 0; y < surface.Height(); ++y) {
            std::fill(surface.Row(y), surface.Row(y) + surface.Width(), c);
        }
    }
    std::string Encode(int encoding, const qvtest::UpdateRect& r) {
        qvtest::EncodeContext context{format, model, state};
        return encoding == 6 ? qvtest::EncodeZlib(context, r) : qvtest::EncodeZlibHex(context, r);
    }
    // Encodes a rectangle of the model and decodes it; the whole body must be used.
    void RoundTrip(int encoding, int x, int y, int w, int h,
                   std::map<std::string, int> params = {}) {
        qvtest::UpdateRect r = qvtest::UpdateRect::Encoded(
            encoding, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
            static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
        r.params = std::move(params);
        const std::string body = Encode(encoding, r);
        BufferReader in(body.data(), body.size());
        if (encoding == 6) {
            auto outcome = encodings::DecodeZlib(in, target, Header(x, y, w, h, 6), streams);
            EXPECT_FALSE(outcome.inflateFailed);
            EXPECT_EQ(outcome.producedBytes, outcome.expectedBytes);
        } else {
            auto outcome = encodings::DecodeZlibHex(in, target, Header(x, y, w, h, 8), streams);
            EXPECT_EQ(outcome.failedTiles, 0);
            EXPECT_EQ(outcome.cutTiles, 0);
        }
        EXPECT_EQ(in.Remaining(), 0u);
    }
    // Pixels of the area that differ from the model as the client format shows it.
    int Mismatches(int x, int y, int w, int h) const {
        int bad = 0;
        for (int row = y; row < y + h; ++row) {
            for (int col = x; col < x + w; ++col) {
                bad += surface.Row(row)[col] != format.Quantise(model.Pixel(col, row));
            }
        }
        return bad;
    }

    RfbPixelFormat format;
    qvtest::RfbFramebufferModel model;
    qvtest::EncoderState state;
    platform::Surface surface;
    encodings::PixelConverter converter;
    encodings::SurfaceTarget target;
    encodings::ZlibStreams streams;
};

const RfbPixelFormat kFormats[] = {RfbPixelFormat::Client8(), RfbPixelFormat::Client16(),
                                   RfbPixelFormat::Server32(), Bgr32(), Packed24()};

std::string Deflate(const std::string& data) {
    qvtest::EncoderState state;
    return qvtest::DeflateSync(state, 0, data);
}

std::string U16(std::size_t v) {
    return qvtest::RfbU16(static_cast<std::uint16_t>(v));
}

TEST(ZlibDecoderTest, OneStreamAcrossRectanglesAtEveryFormat) {
    for (const RfbPixelFormat& f : kFormats) {
        for (bool rows : {true, false}) {
            Bench b(f);
            b.target.SetRowsOffered(rows);
            // Later rectangles refer back into the data of earlier ones.
            b.RoundTrip(6, 0, 0, 64, 24);
            b.RoundTrip(6, 0, 24, 64, 24);
            b.RoundTrip(6, 3, 5, 17, 1);
            b.RoundTrip(6, 10, 10, 0, 5);  // empty: reads its length and data only
            EXPECT_EQ(b.Mismatches(0, 0, 64, 48), 0) << int(f.bitsPerPixel) << " rows " << rows;
        }
    }
}

TEST(ZlibDecoderTest, LargeRectanglesAreInflatedInBoundedPieces) {
    // 700 x 400 x 4 bytes of noise: several output pieces and several input pieces.
    Bench b(RfbPixelFormat::Server32(), 700, 400);
    b.model.Noise(0, 0, 700, 400, 3);
    b.RoundTrip(6, 0, 0, 700, 400, {{"level", 0}});
    EXPECT_EQ(b.Mismatches(0, 0, 700, 400), 0);
    EXPECT_LE(b.streams.output.size(), 300u * 1024);
    EXPECT_LE(b.streams.input.size(), 300u * 1024);
}

// A Zlib stream written by hand in stored blocks, so each rectangle's data is exactly
// as long as wanted: `blocks` blocks of the pixels, then the empty block of the server's
// sync flush (00 00 00 FF FF), as a deflater at level 0 writes them.
class StoredZlibStream {
public:
    static std::size_t Overhead(std::size_t blocks) { return 5 * blocks + 5; }
    std::string Next(const std::string& pixels, std::size_t blocks) {
        std::string out = started_ ? "" : std::string("\x78\x01", 2);
        started_ = true;
        std::size_t at = 0;
        for (std::size_t i = 0; i < blocks; ++i) {
            const std::size_t len = (pixels.size() - at) / (blocks - i);
            // Block type 0, then LEN and its complement, little-endian.
            const std::uint16_t len16 = static_cast<std::uint16_t>(len);
            const std::uint16_t nlen = static_cast<std::uint16_t>(~len16);
            const char head[5] = {0, static_cast<char>(len16 & 0xFF), static_cast<char>(len16 >> 8),
                                  static_cast<char>(nlen & 0xFF), static_cast<char>(nlen >> 8)};
            out.append(head, sizeof head);
            out.append(pixels, at, len);
            at += len;
        }
        return out + std::string("\x00\x00\x00\xFF\xFF", 5);
    }

private:
    bool started_ = false;
};

TEST(ZlibDecoderTest, StreamStaysInStepWhenTheFlushStraddlesAnInputPiece) {
    // The decoder reads the data in pieces of 256 KB. Rectangles whose data ends from two
    // bytes before to five past each of the first three piece boundaries, one after the
    // other on one stream: the ending flush lies before, across and after each boundary.
    constexpr std::size_t kPiece = 256 * 1024;
    Bench b(RfbPixelFormat::Client8(), 64, 16);
    StoredZlibStream server;
    std::mt19937 random(11);
    auto decode = [&](std::size_t w, std::size_t h, std::size_t blocks) {
        std::string pixels(w * h, '\0');
        for (char& c : pixels) {
            c = static_cast<char>(random());
        }
        const std::string data = server.Next(pixels, blocks);
        const std::string body = qvtest::RfbU32(static_cast<std::uint32_t>(data.size())) + data;
        BufferReader in(body.data(), body.size());
        // Drawn at the origin and clipped to the surface: the visible corner is checked.
        auto outcome = encodings::DecodeZlib(
            in, b.target, Header(0, 0, static_cast<int>(w), static_cast<int>(h), 6), b.streams);
        EXPECT_FALSE(outcome.inflateFailed) << data.size();
        EXPECT_EQ(outcome.producedBytes, w * h) << data.size();
        EXPECT_EQ(outcome.surplusBytes, 0u);
        EXPECT_EQ(in.Remaining(), 0u);
        int bad = 0;
        for (std::size_t y = 0; y < std::min<std::size_t>(h, 16); ++y) {
            for (std::size_t x = 0; x < std::min<std::size_t>(w, 64); ++x) {
                const auto pixel = static_cast<std::uint8_t>(pixels[y * w + x]);
                bad += b.surface.Row(static_cast<int>(y))[x] != b.converter.ToColour(pixel);
            }
        }
        EXPECT_EQ(bad, 0) << "rectangle of " << data.size() << " bytes";
        return data.size();
    };
    decode(8, 4, 1);  // the stream's header comes with the first rectangle
    for (std::size_t boundary = kPiece; boundary <= 3 * kPiece; boundary += kPiece) {
        for (std::size_t size = boundary - 2; size <= boundary + 5; ++size) {
            // w x h pixels in `blocks` stored blocks of at most 65535 bytes make `size`.
            std::size_t w = 0, h = 0, blocks = 0;
            for (std::size_t k = size / 65535; k < size / 65535 + 16 && w == 0; ++k) {
                const std::size_t n = size - StoredZlibStream::Overhead(k);
                for (std::size_t rows = (n + 65534) / 65535; rows < 4096 && k * 65535 >= n;
                     ++rows) {
                    if (n % rows == 0) {
                        w = n / rows, h = rows, blocks = k;
                        break;
                    }
                }
            }
            ASSERT_NE(w, 0u) << size;
            EXPECT_EQ(decode(w, h, blocks), size);
        }
    }
    decode(64, 16, 1);
}

TEST(ZlibDecoderTest, DataPastThePixelsIsInflatedAndDropped) {
    // 100 bytes more than the 8 x 4 pixels, then a rectangle that must start clean.
    Bench b(RfbPixelFormat::Client8(), 8, 4);
    qvtest::EncoderState server;
    for (const auto& [pixels, extra] : {std::pair{'\x11', 100}, std::pair{'\x22', 0}}) {
        const std::string data = qvtest::DeflateSync(server, 6, std::string(32 + extra, pixels));
        const std::string body = qvtest::RfbU32(static_cast<std::uint32_t>(data.size())) + data;
        BufferReader in(body.data(), body.size());
        auto outcome = encodings::DecodeZlib(in, b.target, Header(0, 0, 8, 4, 6), b.streams);
        EXPECT_FALSE(outcome.inflateFailed);
        EXPECT_EQ(outcome.surplusBytes, static_cast<std::uint64_t>(extra));
        EXPECT_EQ(b.surface.Row(0)[0], b.converter.ToColour(static_cast<std::uint8_t>(pixels)));
        EXPECT_EQ(b.surface.Row(3)[7], b.converter.ToColour(static_cast<std::uint8_t>(pixels)));
    }
}

TEST(ZlibDecoderTest, BadStreamsNeverDrawBeyondWhatWasInflated) {
    Bench b(RfbPixelFormat::Server32(), 8, 4);
    const std::uint32_t kOld = 0xABCDEF;
    // Ten whole pixels and half of the eleventh: the rest of the 8 x 4 stays as it was.
    {
        std::string pixels(42, '\x11');
        std::string data = Deflate(pixels);
        std::string body = qvtest::RfbU32(static_cast<std::uint32_t>(data.size())) + data + "Z";
        BufferReader in(body.data(), body.size());
        auto outcome = encodings::DecodeZlib(in, b.target, Header(0, 0, 8, 4, 6), b.streams);
        EXPECT_EQ(outcome.producedBytes, 42u);
        EXPECT_EQ(outcome.expectedBytes, 128u);
        EXPECT_EQ(in.Remaining(), 1u);
        EXPECT_EQ(b.surface.Row(1)[1], 0x111111u);
        EXPECT_EQ(b.surface.Row(1)[2], kOld);
        EXPECT_EQ(b.surface.Row(3)[7], kOld);
    }
    // Garbage: the stream fails, all its bytes are read, and it stays failed.
    Bench g(RfbPixelFormat::Client8(), 8, 4);
    for (int i = 0; i < 2; ++i) {
        std::string body = qvtest::RfbU32(6) + std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6);
        BufferReader in(body.data(), body.size());
        auto outcome = encodings::DecodeZlib(in, g.target, Header(0, 0, 8, 4, 6), g.streams);
        EXPECT_TRUE(outcome.inflateFailed);
        EXPECT_LT(outcome.code, 0);
        EXPECT_EQ(in.Remaining(), 0u);
        EXPECT_EQ(g.surface.Row(0)[0], kOld);
    }
    // 65535 x 65535 claimed, with a few bytes: bounded memory, only the visible part drawn.
    {
        std::string data = Deflate(std::string(4 * 70000, '\x22'));
        std::string body = qvtest::RfbU32(static_cast<std::uint32_t>(data.size())) + data;
        BufferReader in(body.data(), body.size());
        Bench h(RfbPixelFormat::Server32(), 8, 4);
        auto outcome =
            encodings::DecodeZlib(in, h.target, Header(2, 1, 65535, 65535, 6), h.streams);
        EXPECT_TRUE(outcome.clipped);
        EXPECT_EQ(outcome.producedBytes, 4u * 70000);
        EXPECT_LE(h.streams.output.size(), 300u * 1024);
        EXPECT_EQ(h.surface.Row(1)[1], kOld);
        EXPECT_EQ(h.surface.Row(1)[2], 0x222222u);
        EXPECT_EQ(h.surface.Row(2)[7], 0x222222u);  // 4,465 pixels of the second row
        EXPECT_EQ(h.surface.Row(3)[7], kOld);
    }
    // A length beyond what was sent is a short read, not a wait for more or a wild read.
    {
        std::string body = qvtest::RfbU32(0xFFFFFFFFu) + "abc";
        BufferReader in(body.data(), body.size());
        EXPECT_THROW(encodings::DecodeZlib(in, b.target, Header(0, 0, 8, 4, 6), b.streams),
                     encodings::ShortRead);
    }
}

TEST(ZlibHexDecoderTest, RoundTripsEveryTileKindAtEveryFormat) {
    for (const RfbPixelFormat& f : kFormats) {
        for (int force : {0, 1, 32, 64}) {
            Bench b(f);
            // 17 x 17 gives tiles of 16 x 16, 1 x 16, 16 x 1 and 1 x 1.
            b.RoundTrip(8, 0, 0, 64, 48, {{"force", force}});
            b.RoundTrip(8, 40, 20, 17, 17, {{"force", force}});
            EXPECT_EQ(b.Mismatches(0, 0, 64, 48), 0) << int(f.bitsPerPixel) << " force " << force;
        }
    }
}

// Hand-made ZlibHex tiles in the 32-bit server format (pixel bytes b, g, r, 0).
std::string Px(std::uint32_t rgb) {
    std::string s;
    RfbPixelFormat::Server32().AppendPixel(rgb, s);
    return s;
}

TEST(ZlibHexDecoderTest, BitOrderRegistersAndCompressedBodies) {
    encodings::SetZlibHexRegisters({});
    Bench b(RfbPixelFormat::Server32(), 48, 16);
    qvtest::EncoderState server;
    // Tile 1: bits 1 and 64: raw, uncompressed. Tile 2: bits 64 and 2, whose background
    // is the first pixel of the inflated bytes; a coloured sub-rectangle in green.
    std::string raw;
    for (int i = 0; i < 256; ++i) {
        raw += Px(0x0000FF);
    }
    const std::string inner =
        Px(0xFF0000) + std::string("\x01", 1) + Px(0x00FF00) + std::string(2, '\0');
    const std::string z = qvtest::DeflateSync(server, 64, inner);
    // Tile 3: bits 32 and 64: compressed raw pixels, from the raw-tile stream.
    std::string grey;
    for (int i = 0; i < 256; ++i) {
        grey += Px(0x123456);
    }
    const std::string zGrey = qvtest::DeflateSync(server, 32, grey);
    std::string body = std::string("\x41", 1) + raw + std::string(1, char(64 | 2 | 8 | 16)) +
                       U16(z.size()) + z + std::string(1, char(32 | 64)) + U16(zGrey.size()) +
                       zGrey;
    BufferReader in(body.data(), body.size());
    auto outcome = encodings::DecodeZlibHex(in, b.target, Header(0, 0, 48, 16, 8), b.streams);
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(outcome.failedTiles + outcome.cutTiles, 0);
    EXPECT_EQ(b.surface.Row(15)[47], 0x123456u);
    EXPECT_EQ(b.surface.Row(15)[15], 0x0000FFu);
    EXPECT_EQ(b.surface.Row(0)[16], 0x00FF00u);
    EXPECT_EQ(b.surface.Row(0)[17], 0xFF0000u);
    EXPECT_EQ(encodings::CurrentZlibHexRegisters().foreground, 0x00FF00u);

    // A later rectangle: single-colour sub-rectangles with no foreground of their own
    // draw in the green left by the rectangle before; the background carries too.
    std::string next = std::string("\x08\x01\x00\x00", 4);
    BufferReader in2(next.data(), next.size());
    encodings::DecodeZlibHex(in2, b.target, Header(16, 0, 16, 16, 8), b.streams);
    EXPECT_EQ(b.surface.Row(0)[16], 0x00FF00u);
    EXPECT_EQ(b.surface.Row(0)[17], 0xFF0000u);

    // At start-up both registers are black.
    encodings::SetZlibHexRegisters({});
    BufferReader in3(next.data(), next.size());
    encodings::DecodeZlibHex(in3, b.target, Header(16, 0, 16, 16, 8), b.streams);
    EXPECT_EQ(b.surface.Row(0)[16], 0u);
    EXPECT_EQ(b.surface.Row(5)[20], 0u);
}

TEST(ZlibHexDecoderTest, FailedAndShortTilesAreSkippedOrCut) {
    encodings::SetZlibHexRegisters({});
    Bench b(RfbPixelFormat::Server32(), 48, 16);
    qvtest::EncoderState server;
    const std::uint32_t kOld = 0xABCDEF;
    // Tile 1: garbage for the raw-tile stream: skipped. Tile 2: a body that promises
    // five records and holds two: the background and two records are drawn. Tile 3: raw.
    const std::string good = Px(0x0000FF) + "\x05" + Px(0xFF0000) + std::string(2, '\0') +
                             Px(0x00FF00) + std::string("\x11\x00", 2);
    const std::string zBody = qvtest::DeflateSync(server, 64, good);
    std::string raw;
    for (int i = 0; i < 256; ++i) {
        raw += Px(0x777777);
    }
    std::string body = std::string("\x20", 1) + U16(4) + "\xFF\xFF\xFF\xFF" +
                       std::string(1, char(64 | 2 | 8 | 16)) + U16(zBody.size()) + zBody +
                       std::string("\x01", 1) + raw;
    BufferReader in(body.data(), body.size());
    auto outcome = encodings::DecodeZlibHex(in, b.target, Header(0, 0, 48, 16, 8), b.streams);
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(outcome.failedTiles, 1);
    EXPECT_LT(outcome.code, 0);
    EXPECT_EQ(outcome.cutTiles, 1);
    EXPECT_EQ(b.surface.Row(0)[0], kOld);
    EXPECT_EQ(b.surface.Row(0)[16], 0xFF0000u);
    EXPECT_EQ(b.surface.Row(1)[17], 0x00FF00u);
    EXPECT_EQ(b.surface.Row(5)[20], 0x0000FFu);
    EXPECT_EQ(b.surface.Row(15)[47], 0x777777u);
    // The raw-tile stream stays failed (the server's data is lost for good).
    BufferReader again(body.data(), 7);
    EXPECT_EQ(
        encodings::DecodeZlibHex(again, b.target, Header(0, 0, 16, 16, 8), b.streams).failedTiles,
        1);

    // Compressed raw pixels for one row of a 16-row tile: only that row is drawn.
    Bench c(RfbPixelFormat::Server32(), 16, 16);
    const std::string zRow = qvtest::DeflateSync(server, 32, raw.substr(0, 64));
    std::string shortRaw = std::string("\x20", 1) + U16(zRow.size()) + zRow;
    BufferReader in2(shortRaw.data(), shortRaw.size());
    EXPECT_EQ(encodings::DecodeZlibHex(in2, c.target, Header(0, 0, 16, 16, 8), c.streams).cutTiles,
              1);
    EXPECT_EQ(c.surface.Row(0)[15], 0x777777u);
    EXPECT_EQ(c.surface.Row(1)[0], kOld);
}

TEST(ZlibHexDecoderTest, TileThatInflatesToMoreThanItHoldsLeavesTheStreamInStep) {
    Bench b(RfbPixelFormat::Server32(), 32, 16);
    qvtest::EncoderState server;
    // Compressed raw pixels with 600 bytes past the tile's pixels and the two spare
    // pixels, then an ordinary tile on the same stream: its data must follow on.
    std::string red, blue;
    for (int i = 0; i < 256; ++i) {
        red += Px(0xFF0000);
        blue += Px(0x0000FF);
    }
    const std::string zLong = qvtest::DeflateSync(server, 32, red + std::string(600, '\x5A'));
    const std::string zNext = qvtest::DeflateSync(server, 32, blue);
    const std::string body = std::string("\x20", 1) + U16(zLong.size()) + zLong +
                             std::string("\x20", 1) + U16(zNext.size()) + zNext;
    BufferReader in(body.data(), body.size());
    auto outcome = encodings::DecodeZlibHex(in, b.target, Header(0, 0, 32, 16, 8), b.streams);
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(outcome.failedTiles + outcome.cutTiles, 0);
    EXPECT_EQ(b.surface.Row(15)[15], 0xFF0000u);
    EXPECT_EQ(b.surface.Row(0)[16], 0x0000FFu);
    EXPECT_EQ(b.surface.Row(15)[31], 0x0000FFu);
}

TEST(ZlibHexDecoderTest, SubRectanglesAreClippedToTheirTile) {
    // A 17 x 17 rectangle in a 40 x 40 image, each tile with a 16 x 16 record and one at 5, 0.
    // Records that reach past a narrow tile, or start outside it, must not paint beyond
    // the rectangle (plain and compressed bodies draw alike).
    encodings::SetZlibHexRegisters({});
    Bench b(RfbPixelFormat::Server32(), 40, 40);
    qvtest::EncoderState server;
    const std::uint32_t kOld = 0xABCDEF;
    const char kBody = 2 | 4 | 8;  // background, foreground, single-colour records
    const std::string wide = Px(0x0000FF) + Px(0x00FF00) + std::string("\x02\x00\xFF\x50\x00", 5);
    const std::string zWide = qvtest::DeflateSync(server, 64, wide);
    // Tiles 16 x 16, 1 x 16 (the body compressed), 16 x 1 and 1 x 1.
    std::string body = std::string(1, kBody) + wide;
    body += std::string(1, char(64 | kBody)) + U16(zWide.size()) + zWide;
    body += std::string(1, kBody) + wide;
    body += std::string(1, kBody) + wide;
    BufferReader in(body.data(), body.size());
    auto outcome = encodings::DecodeZlibHex(in, b.target, Header(0, 0, 17, 17, 8), b.streams);
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(outcome.failedTiles + outcome.cutTiles, 0);
    EXPECT_EQ(b.surface.Row(15)[15], 0x00FF00u);
    EXPECT_EQ(b.surface.Row(0)[5], 0x00FF00u);  // 0x50 inside the first tile
    EXPECT_EQ(b.surface.Row(15)[16], 0x00FF00u);
    EXPECT_EQ(b.surface.Row(16)[15], 0x00FF00u);
    EXPECT_EQ(b.surface.Row(16)[16], 0x00FF00u);
    int outside = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            outside += (x >= 17 || y >= 17) && b.surface.Row(y)[x] != kOld;
        }
    }
    EXPECT_EQ(outside, 0);
}

TEST(ZlibHexDecoderTest, HostileGeometryAndDepth) {
    Bench b(RfbPixelFormat::Client8(), 8, 8);
    // Sub-rectangles reaching beyond the framebuffer and a huge rectangle of plain tiles
    // that runs out of data: clipped drawing, then a short read.
    std::string body = std::string("\x0E\x05\x06\x01", 4) + "\x33\xFF" + "\x77\x77";
    BufferReader in(body.data(), body.size());
    EXPECT_THROW(encodings::DecodeZlibHex(in, b.target, Header(0, 0, 65535, 65535, 8), b.streams),
                 encodings::ShortRead);
    EXPECT_EQ(b.surface.Row(7)[7], b.converter.ToColour(6));
    // A depth whose tiles cannot be followed ends the session before anything is read.
    RfbPixelFormat odd;
    odd.bitsPerPixel = 12;
    Bench o(odd, 8, 8);
    BufferReader none(body.data(), body.size());
    EXPECT_THROW(encodings::DecodeZlibHex(none, o.target, Header(0, 0, 8, 8, 8), o.streams),
                 encodings::DecodeError);
    EXPECT_EQ(none.Remaining(), body.size());
}

}  // namespace
