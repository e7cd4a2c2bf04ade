// The decoders alone: a byte buffer in, a surface out.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encodings/CopyRect.h"
#include "encodings/CursorShape.h"
#include "encodings/Decoder.h"
#include "encodings/PixelConverter.h"
#include "encodings/Raw.h"
#include "platform/Surface.h"
#include "tests/encodings/Formats.h"

namespace {

using namespace qvtest;  // Format and the k* formats
using encodings::BufferReader;
using encodings::PixelConverter;
using encodings::RectHeader;
using encodings::SurfaceTarget;

// The conversion written out plainly, as the reference for the table-driven one.
std::uint32_t Reference(const PixelFormat& f, std::uint32_t p) {
    // Each component is shifted down, masked with its maximum and scaled by 255/max. For example,
    // k16 red has maximum 63 at shift 0, so pixel 0x003F gives 63*255/63 = 255.
    auto c = [&](unsigned shift, unsigned max) { return ((p >> shift) & max) * 255u / max; };
    // The three scaled components are packed as 0xRRGGBB, the layout that ToColour and the
    // surface's pixels are compared in.
    return (c(f.redShift, f.redMax) << 16) | (c(f.greenShift, f.greenMax) << 8) |
           c(f.blueShift, f.blueMax);
}

RectHeader Rect(int x, int y, int w, int h, int encoding = 0) {
    return qvtest::Header(x, y, w, h, encoding);
}

// The surface is flattened row by row, so pixel (x, y) sits at index y*Width()+x, and two surfaces
// or an expectation vector compare in one EXPECT_EQ.
std::vector<std::uint32_t> Pixels(const platform::Surface& s) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < s.Height(); ++y) {
        out.insert(out.end(), s.Row(y), s.Row(y) + s.Width());
    }
    return out;
}

TEST(PixelConverterTest, ConvertsTheDocumentedPixels) {
    PixelConverter c8(k8, false);
    // k8 keeps red in bits 0-2, green in bits 3-5 and blue in bits 6-7. So 0xFF sets every maximum
    // and gives white, and 0x07 is red alone.
    EXPECT_EQ(c8.ToColour(0xFF), 0xFFFFFFu);
    EXPECT_EQ(c8.ToColour(0x07), 0xFF0000u);
    PixelConverter c16(k16, false);
    // In k16, red's maximum of 63 sits at shift 0 and blue's 31 at shift 11, so 0x003F is full red
    // and 0xF800 is full blue.
    EXPECT_EQ(c16.ToColour(0x003F), 0xFF0000u);
    EXPECT_EQ(c16.ToColour(0xF800), 0x0000FFu);
    // A server's odd format: a zero maximum or a shift beyond 31 gives 0, never a fault.
    PixelConverter odd(Format(32, 0, 255, 255, 0, 40, 0), false);
    // Red has maximum 0 and green is shifted by 40, so both come out 0. Blue (255 at shift 0)
    // reads 0xFF, which gives 0x0000FF.
    EXPECT_EQ(odd.ToColour(0xFFFFFFFF), 0x0000FFu);
}

// Runs of pixels take vector arithmetic for plain formats: every pixel value of each
// format, at every offset of a run's vector tail, must give ToColour's colour.
TEST(PixelConverterTest, RunsMatchSinglePixelsForEveryValue) {
    struct Case {
        PixelFormat format;
        bool palette;
    };
    const Case cases[] = {
        {k8, false},
        {k16, false},
        {Format(16, 31, 63, 31, 11, 5, 0), false},
        {Format(16, 15, 15, 15, 8, 4, 0), false},
        {Format(16, 255, 1, 127, 8, 0, 9), false},  // overlapping components
        {Format(16, 0, 7, 3, 0, 20, 14), false},    // a zero maximum, a shift past 16
        {Format(16, 511, 31, 31, 7, 0, 5), false},  // wider than a byte: the table
        {Format(8, 5, 2, 255, 0, 3, 40), false},    // maxima not of the form 2^n - 1
        {Format(16, 100, 200, 3, 1, 3, 14), false},
        {Format(8, 15, 3, 1, 4, 9, 7), false},  // a component past the byte
        {Format(8, 3, 15, 7, 6, 3, 0), false},  // bits beyond the byte are 0
        {k8, true},
        {k16, true},
    };
    for (const Case& c : cases) {
        const PixelConverter pixels(c.format, c.palette);
        // 8-bit formats have 256 possible values and every other case here is 16-bit with 65536,
        // so each value is written exactly once.
        const std::size_t count = c.format.bitsPerPixel == 8 ? 256 : 65536;
        const int bytes = pixels.BytesPerPixel();
        std::vector<std::uint8_t> data(count * bytes + 16);
        // Pixel v holds the value v, least significant byte first, so pixel i of a run that starts
        // at offset has the value i+offset.
        for (std::size_t v = 0; v < count; ++v) {
            data[v * bytes] = static_cast<std::uint8_t>(v);
            if (bytes == 2) {
                data[v * bytes + 1] = static_cast<std::uint8_t>(v >> 8);
            }
        }
        for (std::size_t offset : {0, 1, 7}) {
            // Shifting the start by 0, 1 or 7 changes both the run's alignment and its length; for
            // a 16-bit format the lengths are 65536, 65535 and 65529.
            const std::size_t n = count - offset;
            std::vector<encodings::Colour> out(n + 1, 0xDEADBEEF);
            pixels.ConvertRun(data.data() + offset * bytes, out.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                // ASSERT stops at the first mismatch, so a wrong format reports one pixel instead
                // of thousands.
                ASSERT_EQ(out[i], pixels.ToColour(static_cast<std::uint32_t>(i + offset)))
                    << "bpp " << int{c.format.bitsPerPixel} << " pixel " << i + offset;
            }
            EXPECT_EQ(out[n], 0xDEADBEEFu);
        }
    }
}

TEST(PixelConverterTest, PaletteDisplayRoundsToTheColourCube) {
    PixelConverter c(k32, true);
    EXPECT_FALSE(c.IsSurfaceLayout());
    // 128 is nearest 153, 25 nearest 0, 26 nearest 51.
    EXPECT_EQ(c.ToColour(0x00FF8019), 0xFF9900u);
    EXPECT_EQ(c.Display(0x1A1A1A), 0x333333u);
}

TEST(RawDecoderTest, RowPathAndPixelPathAgreeWithTheReferenceAtEveryDepth) {
    // A fixed seed gives the same random pixel bytes on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (const PixelFormat& f : {k8, k16, k24, k32, k32Bgr}) {
        PixelConverter pixels(f, false);
        const int bpp = pixels.BytesPerPixel();
        const int w = 37, h = 11;
        std::string data(static_cast<std::size_t>(w * h * bpp), '\0');
        for (char& b : data) {
            b = static_cast<char>(random());
        }
        // The 37 x 11 rectangle placed at 5,3 lies wholly inside 64 x 32, so neither decode is
        // clipped.
        platform::Surface rows(64, 32), single(64, 32);
        SurfaceTarget rowTarget(rows, pixels), pixelTarget(single, pixels);
        // With rows not offered, this target takes the pixel-by-pixel path, and its result must
        // equal the row path's surface.
        pixelTarget.SetRowsOffered(false);
        for (SurfaceTarget* t : {&rowTarget, &pixelTarget}) {
            BufferReader in(data.data(), data.size());
            encodings::DecodeOutcome o = encodings::DecodeRaw(in, *t, Rect(5, 3, w, h));
            EXPECT_FALSE(o.clipped);
            EXPECT_EQ(in.Remaining(), 0u);
        }
        EXPECT_EQ(Pixels(rows), Pixels(single)) << int(f.bitsPerPixel);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The wire value is rebuilt little-endian from bpp bytes; for k24, the bytes 01 02
                // 03 give 0x030201.
                const auto* p = reinterpret_cast<const std::uint8_t*>(data.data()) +
                                (static_cast<std::size_t>(y) * w + x) * bpp;
                std::uint32_t v = 0;
                for (int i = 0; i < bpp; ++i) {
                    v |= std::uint32_t{p[i]} << (8 * i);
                }
                ASSERT_EQ(rows.GetPixel(5 + x, 3 + y), Reference(f, v))
                    << int(f.bitsPerPixel) << " at " << x << "," << y;
            }
        }
        // The columns just left and just right of the rectangle must keep the fresh surface's 0.
        EXPECT_EQ(rows.GetPixel(4, 3), 0u);
        EXPECT_EQ(rows.GetPixel(5 + w, 3), 0u);
    }
}

TEST(RawDecoderTest, RectanglesOutsideTheTargetAreReadWholeAndDrawnClipped) {
    PixelConverter pixels(k32, false);
    struct Case {
        int x, y, w, h;
        int drawn;  // pixels expected inside the 16 x 8 target
        bool clipped;
    } cases[] = {
        {0, 0, 0, 0, 0, false}, {0, 0, 0, 50, 0, false},       {12, 6, 10, 10, 4 * 2, true},
        {20, 0, 3, 3, 0, true}, {65535, 65535, 2, 2, 0, true}, {0, 0, 16, 8, 128, false},
    };
    for (const Case& c : cases) {
        platform::Surface s(16, 8);
        SurfaceTarget t(s, pixels);
        // Every byte is 0x7f, so any drawn pixel is non-zero and can be counted. The 4-byte "tail"
        // must remain, which shows the whole body was read even when nothing was drawn.
        std::string data(static_cast<std::size_t>(c.w) * c.h * 4, '\x7f');
        data += "tail";
        BufferReader in(data.data(), data.size());
        encodings::DecodeOutcome o = encodings::DecodeRaw(in, t, Rect(c.x, c.y, c.w, c.h));
        EXPECT_EQ(in.Remaining(), 4u) << c.x << "," << c.y;
        EXPECT_EQ(o.clipped, c.clipped) << c.x << "," << c.y;
        int drawn = 0;
        for (std::uint32_t p : Pixels(s)) {
            drawn += p != 0;
        }
        EXPECT_EQ(drawn, c.drawn) << c.x << "," << c.y;
    }
}

TEST(RawDecoderTest, UnsupportedDepthIsReadPastAndNotDrawn) {
    PixelConverter pixels(Format(12, 15, 15, 15, 0, 4, 8), false);
    platform::Surface s(8, 8);
    SurfaceTarget t(s, pixels);
    // Sixteen pixels of 2 bytes each are all consumed, although the 12-bit depth draws nothing.
    std::string data(4 * 4 * 2, '\xff');
    BufferReader in(data.data(), data.size());
    EXPECT_TRUE(encodings::DecodeRaw(in, t, Rect(0, 0, 4, 4)).unsupportedDepth);
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(s.GetPixel(0, 0), 0u);
}

TEST(RawDecoderTest, ShortDataThrows) {
    PixelConverter pixels(k32, false);
    platform::Surface s(8, 8);
    SurfaceTarget t(s, pixels);
    // A 4 x 4 rectangle at 4 bytes per pixel needs 64 bytes, and only 10 are given.
    std::string data(10, '\0');
    BufferReader in(data.data(), data.size());
    EXPECT_THROW(encodings::DecodeRaw(in, t, Rect(0, 0, 4, 4)), encodings::ShortRead);
}

TEST(CopyRectDecoderTest, OverlappingCopiesMatchACopyThroughATemporaryBlock) {
    PixelConverter pixels(k32, false);
    const int W = 40, H = 30;
    struct Case {
        int x, y, w, h, sx, sy;
    } cases[] = {
        {5, 5, 20, 15, 0, 0},   {0, 0, 20, 15, 5, 5},   {3, 0, 30, 10, 0, 0},
        {0, 0, 30, 10, 3, 0},   {0, 4, 10, 20, 0, 0},   {0, 0, 10, 20, 0, 4},
        {30, 20, 20, 20, 0, 0}, {0, 0, 20, 20, 30, 25}, {0, 0, 8, 8, 65535, 2},
    };
    for (const Case& c : cases) {
        platform::Surface s(W, H);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                // The value y*1000+x is distinct for every pixel of 40 x 30, so a pixel taken from
                // the wrong place shows up.
                s.SetPixel(x, y, static_cast<std::uint32_t>(y * 1000 + x));
            }
        }
        // The expectation: every pixel whose source and destination are both inside.
        std::vector<std::uint32_t> expected = Pixels(s);
        // The expectation reads from an untouched copy, as a copy through a temporary block would.
        // The cases overlap source and destination in each direction of x and y, and also run past
        // the edges.
        const std::vector<std::uint32_t> before = expected;
        for (int r = 0; r < c.h; ++r) {
            for (int col = 0; col < c.w; ++col) {
                const int dx = c.x + col, dy = c.y + r, sx = c.sx + col, sy = c.sy + r;
                if (dx < W && dy < H && sx < W && sy < H) {
                    expected[dy * W + dx] = before[sy * W + sx];
                }
            }
        }
        SurfaceTarget t(s, pixels);
        // The source position goes on the wire as two big-endian 16-bit values, sx then sy.
        std::string data = {char(c.sx >> 8), char(c.sx), char(c.sy >> 8), char(c.sy)};
        BufferReader in(data.data(), data.size());
        encodings::DecodeCopyRect(in, t, Rect(c.x, c.y, c.w, c.h, 1));
        EXPECT_EQ(Pixels(s), expected) << c.x << "," << c.y << " from " << c.sx << "," << c.sy;
    }
}

TEST(CursorShapeTest, XCursorBitmapsIgnoreBitsBeyondTheWidth) {
    PixelConverter pixels(k32, false);
    // 10 x 2: rows of 2 bytes; the low 6 bits of each second byte must be ignored.
    std::string body = {'\xff', '\0', '\0', '\0', '\0', '\xff'};
    // Each 10-pixel row takes 2 bytes, so the second byte's top 2 bits are pixels 8 and 9.
    body += std::string{'\xaa', '\x7f', '\x55', '\x3f'};  // source
    body += std::string{'\xff', '\xff', '\x0f', '\xc0'};  // mask
    BufferReader in(body.data(), body.size());
    encodings::CursorShape shape =
        encodings::ReadCursorShape(in, pixels, Rect(3, 1, 10, 2, encodings::kXCursor), 1000);
    EXPECT_EQ(in.Remaining(), 0u);
    ASSERT_EQ(shape.colours.size(), 20u);
    EXPECT_EQ(shape.colours[0], 0xFF0000u);  // 0xaa: 1 0 1 0 ...
    EXPECT_EQ(shape.colours[1], 0x0000FFu);
    EXPECT_EQ(shape.colours[8], 0x0000FFu);  // 0x7f: bit 7 is 0
    EXPECT_EQ(shape.colours[9], 0xFF0000u);
    EXPECT_EQ(shape.mask[8], 1);
    EXPECT_EQ(shape.mask[9], 1);
    // Row 2 of the mask is 0x0f 0xc0: column 0 reads bit 7 of 0x0f (0), column 4 reads bit 3 (1),
    // and columns 8 and 9 are 0xc0's top bits.
    EXPECT_EQ(shape.mask[10], 0);  // row 2 starts 0x0f
    EXPECT_EQ(shape.mask[14], 1);
    EXPECT_EQ(shape.mask[18], 1);
    EXPECT_EQ(shape.mask[19], 1);
}

TEST(CursorShapeTest, RichCursorReadsPixelsThenMaskAndBoundsItsSize) {
    PixelConverter pixels(k16, false);
    // A rich cursor has w*h*bpp pixel bytes plus a mask of (16+7)/8 = 2 bytes per row over 16
    // rows, 32 in all. A 10 x 3 XCursor has 6 colour bytes plus source and mask of 2 bytes per row
    // over 3 rows each.
    EXPECT_EQ(encodings::CursorBodyBytes(encodings::kRichCursor, 16, 16, 2), 16u * 16 * 2 + 32);
    EXPECT_EQ(encodings::CursorBodyBytes(encodings::kXCursor, 10, 3, 2), 6u + 2 * 6);
    std::string body(16 * 16 * 2, '\0');
    // In k16, red's 63 sits at shift 0, and the low byte of a little-endian pixel comes first.
    body[0] = '\x3f';  // pure red
    body += std::string(32, '\xff');
    BufferReader in(body.data(), body.size());
    encodings::CursorShape shape =
        encodings::ReadCursorShape(in, pixels, Rect(0, 0, 16, 16, encodings::kRichCursor), 256);
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(shape.colours[0], 0xFF0000u);
    EXPECT_EQ(shape.mask[255], 1);

    // This reader holds 100 of the body's 544 bytes.
    BufferReader shortIn(body.data(), 100);
    EXPECT_THROW(encodings::ReadCursorShape(shortIn, pixels,
                                            Rect(0, 0, 16, 16, encodings::kRichCursor), 256),
                 encodings::ShortRead);
    // A header asking for a huge shape is refused before anything is read or allocated.
    BufferReader none(body.data(), 0);
    // The reader is empty, so a DecodeError rather than a ShortRead shows that the 65535 x 65535
    // header was turned down against the 1<<22 bound before any read.
    EXPECT_THROW(encodings::ReadCursorShape(
                     none, pixels, Rect(0, 0, 65535, 65535, encodings::kRichCursor), 1u << 22),
                 encodings::DecodeError);
}

}  // namespace
