// RRE, CoRRE and Hextile alone: hand-made byte buffers in, a surface out.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encodings/Decoder.h"
#include "encodings/Hextile.h"
#include "encodings/PixelConverter.h"
#include "encodings/Rre.h"
#include "platform/Surface.h"
#include "tests/encodings/Formats.h"

namespace {

using namespace qvtest;  // Format and the k* formats
using encodings::BufferReader;
using encodings::DecodeError;
using encodings::PixelConverter;
using encodings::RectHeader;
using encodings::SurfaceTarget;

constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

RectHeader Rect(int x, int y, int w, int h) {
    RectHeader r;
    r.x = static_cast<std::uint16_t>(x);
    r.y = static_cast<std::uint16_t>(y);
    r.w = static_cast<std::uint16_t>(w);
    r.h = static_cast<std::uint16_t>(h);
    return r;
}

// Wire bytes written out field by field.
struct Bytes {
    std::string s;
    Bytes& U8(unsigned v) {
        s += static_cast<char>(v);
        return *this;
    }
    Bytes& U16(unsigned v) { return U8(v >> 8).U8(v & 0xFF); }
    Bytes& U32(std::uint32_t v) { return U16(v >> 16).U16(v & 0xFFFF); }
    Bytes& Pixel32(std::uint32_t v) { return U8(v).U8(v >> 8).U8(v >> 16).U8(v >> 24); }
    Bytes& RreRecord(std::uint32_t pixel, int x, int y, int w, int h) {
        return Pixel32(pixel).U16(x).U16(y).U16(w).U16(h);
    }
    Bytes& CoRreRecord(std::uint32_t pixel, int x, int y, int w, int h) {
        return Pixel32(pixel).U8(x).U8(y).U8(w).U8(h);
    }
};

// A surface of a fixed size, filled with a marker colour so that untouched pixels show.
struct Canvas {
    static constexpr std::uint32_t kMarker = 0x123456;
    Canvas(int w, int h, const PixelFormat& format = k32)
        : image(w, h), pixels(format, false), target(image, pixels) {
        image.Fill(platform::Rect{0, 0, w, h}, kMarker);
    }
    std::uint32_t At(int x, int y) const { return image.GetPixel(x, y); }
    platform::Surface image;
    PixelConverter pixels;
    SurfaceTarget target;
};

using Decode = encodings::DecodeOutcome (*)(encodings::ByteReader&, encodings::DrawTarget&,
                                            const RectHeader&);

TEST(RreDecoderTest, BackgroundThenRecordsInWireOrderInsideTheRectangle) {
    struct Case {
        const char* name;
        Decode decode;
        bool compact;
    } cases[] = {{"RRE", encodings::DecodeRre, false}, {"CoRRE", encodings::DecodeCoRre, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = [&](Bytes& b, std::uint32_t p, int x, int y, int w, int h) -> Bytes& {
            return c.compact ? b.CoRreRecord(p, x, y, w, h) : b.RreRecord(p, x, y, w, h);
        };
        {  // A count of 0: the background alone, nothing more read.
            Canvas canvas(8, 8);
            Bytes b;
            b.U32(0).Pixel32(kBlue).U8(0xEE);
            BufferReader in(b.s.data(), b.s.size());
            c.decode(in, canvas.target, Rect(2, 2, 3, 3));
            EXPECT_EQ(in.Remaining(), 1u);
            EXPECT_EQ(canvas.At(2, 2), kBlue);
            EXPECT_EQ(canvas.At(4, 4), kBlue);
            EXPECT_EQ(canvas.At(5, 5), Canvas::kMarker);
        }
        {  // Zero-size record, overlap (the later wins), and a record reaching past the
           // rectangle, which is cut at the rectangle's edge.
            Canvas canvas(10, 10);
            Bytes b;
            b.U32(4).Pixel32(kWhite);
            record(b, kRed, 0, 0, 0, 0);
            record(b, kRed, 1, 1, 3, 3);
            record(b, kGreen, 2, 2, 3, 3);
            record(b, kBlue, 4, 0, 9, 1);
            BufferReader in(b.s.data(), b.s.size());
            c.decode(in, canvas.target, Rect(1, 1, 6, 6));
            EXPECT_EQ(in.Remaining(), 0u);
            EXPECT_EQ(canvas.At(1, 1), kWhite);
            EXPECT_EQ(canvas.At(2, 2), kRed);
            EXPECT_EQ(canvas.At(3, 3), kGreen);
            EXPECT_EQ(canvas.At(5, 5), kGreen);
            EXPECT_EQ(canvas.At(6, 1), kBlue);
            EXPECT_EQ(canvas.At(7, 1), Canvas::kMarker);
        }
    }
}

TEST(RreDecoderTest, CoRreRecordsAreRelativeToTheRectangle) {
    Canvas canvas(1300, 2);
    Bytes b;
    b.U32(1).Pixel32(kWhite).CoRreRecord(kRed, 255, 0, 1, 1);
    BufferReader in(b.s.data(), b.s.size());
    encodings::DecodeCoRre(in, canvas.target, Rect(1000, 0, 256, 2));
    EXPECT_EQ(canvas.At(1254, 0), kWhite);
    EXPECT_EQ(canvas.At(1255, 0), kRed);
}

TEST(RreDecoderTest, SixteenBitPixelsUseTheFormatsShifts) {
    Canvas canvas(4, 4, k16);
    Bytes b;
    b.U32(0).U8(0x00).U8(0xF8);  // 0xF800, little-endian: blue at shift 11
    BufferReader in(b.s.data(), b.s.size());
    encodings::DecodeRre(in, canvas.target, Rect(0, 0, 4, 4));
    EXPECT_EQ(canvas.At(3, 3), kBlue);
}

TEST(RreDecoderTest, ACountBeyondTheRectanglesPixelsIsRejectedBeforeReadingOn) {
    for (Decode decode : {encodings::DecodeRre, encodings::DecodeCoRre}) {
        Canvas canvas(8, 8);
        Bytes b;
        b.U32(0xFFFFFFFF).Pixel32(kWhite).U8(0);
        BufferReader in(b.s.data(), b.s.size());
        try {
            decode(in, canvas.target, Rect(0, 0, 4, 4));
            ADD_FAILURE() << "accepted";
        } catch (const DecodeError& e) {
            EXPECT_NE(std::string(e.what()).find("claims 4294967295 sub-rectangles"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(in.Remaining(), 1u);
        EXPECT_EQ(canvas.At(0, 0), Canvas::kMarker);
    }
    // The largest legal count with no data behind it: a short read, not an allocation.
    Canvas canvas(8, 8);
    Bytes b;
    b.U32(0xFFFE0001).Pixel32(kWhite);
    BufferReader in(b.s.data(), b.s.size());
    EXPECT_THROW(encodings::DecodeRre(in, canvas.target, Rect(0, 0, 65535, 65535)),
                 encodings::ShortRead);
}

TEST(RreDecoderTest, ManyRecordsAcrossReadPiecesMatchTheRowAndPixelPaths) {
    // 5000 records (more than one read piece), drawn by rows and pixel by pixel.
    std::mt19937 random(7);
    Bytes b;
    b.U32(5000).Pixel32(0x808080);
    for (int i = 0; i < 5000; ++i) {
        b.RreRecord(random() & 0xFFFFFF, random() % 120, random() % 90, random() % 30,
                    random() % 30);
    }
    // A canvas that cuts the rectangle, and one that holds it whole.
    for (const auto& [width, height] : {std::pair{100, 80}, std::pair{120, 100}}) {
        Canvas rows(width, height), single(width, height);
        single.target.SetRowsOffered(false);
        for (Canvas* c : {&rows, &single}) {
            BufferReader in(b.s.data(), b.s.size());
            EXPECT_EQ(encodings::DecodeRre(in, c->target, Rect(10, 10, 100, 80)).clipped,
                      width == 100);
            EXPECT_EQ(in.Remaining(), 0u);
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                ASSERT_EQ(rows.At(x, y), single.At(x, y)) << x << "," << y;
            }
        }
        EXPECT_EQ(rows.At(9, 9), Canvas::kMarker);
        if (width == 120) {
            EXPECT_EQ(rows.At(110, 50), Canvas::kMarker);
            EXPECT_EQ(rows.At(50, 90), Canvas::kMarker);
        }
    }
}

// ----- Hextile ------------------------------------------------------------------------

TEST(HextileDecoderTest, EdgeTilesComeInOrderWithTheirSizes) {
    // 17 x 17: tiles 16x16, 1x16, 16x1, 1x1, each raw at 8 bits per pixel with its own value.
    Canvas canvas(20, 20, k8);
    Bytes b;
    const int sizes[4][2] = {{16, 16}, {1, 16}, {16, 1}, {1, 1}};
    const unsigned values[4] = {0x07, 0x38, 0xC0, 0xFF};  // red, green, blue, white
    for (int t = 0; t < 4; ++t) {
        b.U8(1);
        for (int i = 0; i < sizes[t][0] * sizes[t][1]; ++i) {
            b.U8(values[t]);
        }
    }
    BufferReader in(b.s.data(), b.s.size());
    encodings::DecodeHextile(in, canvas.target, Rect(1, 1, 17, 17));
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(canvas.At(16, 16), kRed);
    EXPECT_EQ(canvas.At(17, 1), kGreen);
    EXPECT_EQ(canvas.At(1, 17), kBlue);
    EXPECT_EQ(canvas.At(17, 17), kWhite);
    EXPECT_EQ(canvas.At(18, 18), Canvas::kMarker);
}

TEST(HextileDecoderTest, ColourRegistersCarryAcrossTilesButNotRectangles) {
    Canvas canvas(80, 16);
    Bytes b;
    // Tile 0: background white, two coloured records (red, then green).
    b.U8(2 | 8 | 16).Pixel32(kWhite).U8(2);
    b.Pixel32(kRed).U8(0x00).U8(0x00);
    b.Pixel32(kGreen).U8(0x11).U8(0x00);
    // Tile 1: a raw tile (registers untouched).
    b.U8(1 | 2);  // other bits ignored with Raw, and no background pixel follows
    for (int i = 0; i < 256; ++i) {
        b.Pixel32(kBlue);
    }
    // Tile 2: single-colour records without a foreground: drawn green, on white.
    b.U8(8).U8(1).U8(0xF0).U8(0x0F);
    // Tile 3: subencoding 0, the carried white background only.
    b.U8(0);
    // Tile 4: AnySubrects with a count of 0.
    b.U8(8).U8(0);
    BufferReader in(b.s.data(), b.s.size());
    encodings::DecodeHextile(in, canvas.target, Rect(0, 0, 80, 16));
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(canvas.At(0, 0), kRed);
    EXPECT_EQ(canvas.At(1, 1), kGreen);
    EXPECT_EQ(canvas.At(5, 5), kWhite);
    EXPECT_EQ(canvas.At(20, 5), kBlue);
    EXPECT_EQ(canvas.At(32 + 15, 0), kGreen);  // 0xF0 0x0F: x 15, 1 wide, 16 high
    EXPECT_EQ(canvas.At(32 + 15, 15), kGreen);
    EXPECT_EQ(canvas.At(32 + 14, 0), kWhite);
    EXPECT_EQ(canvas.At(50, 7), kWhite);
    EXPECT_EQ(canvas.At(70, 7), kWhite);

    // A new rectangle starts with black registers.
    Bytes next;
    next.U8(8).U8(1).U8(0x00).U8(0x00);
    BufferReader in2(next.s.data(), next.s.size());
    encodings::DecodeHextile(in2, canvas.target, Rect(0, 0, 4, 4));
    EXPECT_EQ(canvas.At(0, 0), 0u);
    EXPECT_EQ(canvas.At(3, 3), 0u);
}

TEST(HextileDecoderTest, RecordsStayInsideTheirTileAndTheImage) {
    // A 4 x 4 tile at the image's corner with a record of 16 x 16: only the tile's
    // pixels inside the image change.
    Canvas canvas(10, 10);
    Bytes b;
    b.U8(2 | 4 | 8).Pixel32(kWhite).Pixel32(kRed).U8(1).U8(0x11).U8(0xFF);
    BufferReader in(b.s.data(), b.s.size());
    EXPECT_TRUE(encodings::DecodeHextile(in, canvas.target, Rect(8, 0, 4, 4)).clipped);
    EXPECT_EQ(canvas.At(8, 0), kWhite);
    EXPECT_EQ(canvas.At(9, 3), kRed);
    EXPECT_EQ(canvas.At(9, 4), Canvas::kMarker);
    // The same tile wholly inside the image: the record still ends at the tile's edges.
    BufferReader again(b.s.data(), b.s.size());
    EXPECT_FALSE(encodings::DecodeHextile(again, canvas.target, Rect(2, 2, 4, 4)).clipped);
    EXPECT_EQ(canvas.At(3, 3), kRed);
    EXPECT_EQ(canvas.At(5, 5), kRed);
    EXPECT_EQ(canvas.At(6, 3), Canvas::kMarker);
    EXPECT_EQ(canvas.At(3, 6), Canvas::kMarker);
}

TEST(HextileDecoderTest, EmptyHugeShortAndUndecodableRectangles) {
    Canvas canvas(8, 8);
    const std::string one(1, '\0');
    {  // 0 x n and n x 0: nothing read.
        BufferReader in(one.data(), one.size());
        encodings::DecodeHextile(in, canvas.target, Rect(0, 0, 0, 100));
        encodings::DecodeHextile(in, canvas.target, Rect(0, 0, 100, 0));
        EXPECT_EQ(in.Remaining(), 1u);
    }
    {  // 65535 x 65535 at the far corner with two tiles' worth of data: a short read.
        const std::string data = "\x00\x00";
        BufferReader in(data.data(), data.size());
        EXPECT_THROW(encodings::DecodeHextile(in, canvas.target, Rect(65535, 65535, 65535, 65535)),
                     encodings::ShortRead);
    }
    {  // A depth whose data length is unknown cannot be followed.
        Canvas odd(4, 4, Format(64, 255, 255, 255, 16, 8, 0));
        BufferReader in(one.data(), one.size());
        EXPECT_THROW(encodings::DecodeHextile(in, odd.target, Rect(0, 0, 4, 4)), DecodeError);
        EXPECT_THROW(encodings::DecodeRre(in, odd.target, Rect(0, 0, 4, 4)), DecodeError);
        EXPECT_EQ(in.Remaining(), 1u);
    }
}

TEST(HextileDecoderTest, RandomTilesDrawTheSameByRowsAndPixelByPixel) {
    // Random tile bodies of every kind, at every depth, through both drawing paths.
    for (const PixelFormat& format : {k8, k16, k32}) {
        const int bpp = format.bitsPerPixel / 8;
        std::mt19937 random(format.bitsPerPixel);
        Bytes b;
        const int w = 70, h = 50;
        for (int t = 0; t < 5 * 4; ++t) {
            const int tw = (t % 5 == 4) ? 6 : 16, th = (t / 5 == 3) ? 2 : 16;
            const std::uint8_t sub = static_cast<std::uint8_t>(random() & 0x1F);
            b.U8(sub);
            auto pixel = [&] {
                for (int i = 0; i < bpp; ++i) {
                    b.U8(random() & 0xFF);
                }
            };
            if (sub & 1) {
                for (int i = 0; i < tw * th; ++i) {
                    pixel();
                }
                continue;
            }
            if (sub & 2)
                pixel();
            if (sub & 4)
                pixel();
            if (sub & 8) {
                const int n = random() % 40;
                b.U8(n);
                for (int i = 0; i < n; ++i) {
                    if (sub & 16)
                        pixel();
                    b.U8(random() & 0xFF).U8(random() & 0xFF);
                }
            }
        }
        // A canvas that cuts the edge tiles, and one that holds them whole.
        for (const auto& [width, height] : {std::pair{64, 48}, std::pair{72, 52}}) {
            Canvas rows(width, height, format), single(width, height, format);
            single.target.SetRowsOffered(false);
            for (Canvas* c : {&rows, &single}) {
                BufferReader in(b.s.data(), b.s.size());
                encodings::DecodeHextile(in, c->target, Rect(0, 0, w, h));
                EXPECT_EQ(in.Remaining(), 0u);
            }
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(rows.At(x, y), single.At(x, y))
                        << format.bitsPerPixel << ": " << x << "," << y;
                }
            }
        }
    }
}

}  // namespace
