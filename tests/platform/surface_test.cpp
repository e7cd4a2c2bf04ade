// Surfaces: clipping of every operation at every edge, overlapping block copies, the
// area-averaging stretch against a plain reference, and the centred text.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <new>
#include <optional>
#include <random>
#include <string>

#include "platform/Font.h"
#include "platform/Surface.h"

namespace {

using platform::Colour;
using platform::Rect;
using platform::Surface;

constexpr Colour kBackground = 0x123456;

// A surface whose every pixel differs, so a misplaced pixel shows.
Surface Numbered(int w, int h) {
    Surface s(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            s.SetPixel(x, y, static_cast<Colour>(0x010000 * (y + 1) + x + 1));
        }
    }
    return s;
}

Surface Random(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    Surface s(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            s.Row(y)[x] = rng() & 0xFFFFFF;
        }
    }
    return s;
}

bool Inside(const Surface& s, long long x, long long y) {
    return x >= 0 && y >= 0 && x < s.Width() && y < s.Height();
}

TEST(SurfaceTest, SizesBelowZeroAreEmptyAndAbsurdSizesAreRefused) {
    EXPECT_TRUE(Surface(-5, 10).Empty());
    EXPECT_EQ(Surface(-5, 10).Width(), 0);
    EXPECT_TRUE(Surface(0, 0).Empty());
    EXPECT_THROW(Surface(65535, 65535), std::bad_alloc);
    Surface s(4, 3);
    EXPECT_EQ(s.GetPixel(3, 2), 0u);  // new pixels are black
    s.Fill(Rect{0, 0, 4, 3}, 0xFFFFFF);
    s.Resize(2, 2);
    EXPECT_EQ(s.Width(), 2);
    EXPECT_EQ(s.GetPixel(1, 1), 0u);  // contents lost on resize
    // Pixels carry no flag byte, whatever the caller passes.
    s.SetPixel(0, 0, 0xFF112233);
    EXPECT_EQ(s.GetPixel(0, 0), 0x112233u);
}

// Large surfaces are mapped on a huge-page boundary with the rest of the mapping given
// back: whatever the size, every pixel is there and black, and making and freeing them
// leaves no mapping behind.
TEST(SurfaceTest, LargeSurfacesOfAnySizeAreWholeAndGiveEverythingBack) {
    // The process's mapped address space in KB.
    auto mappedKb = [] {
        std::ifstream status("/proc/self/status");
        std::string word;
        long kb = 0;
        while (status >> word) {
            if (word == "VmSize:") {
                status >> kb;
            }
        }
        return kb;
    };
    const std::pair<int, int> sizes[] = {{1920, 1080}, {1001, 1001}, {512, 257},
                                         {723, 1},     {1, 2000001}, {4093, 517}};
    const long before = mappedKb();
    for (int round = 0; round < 20; ++round) {
        for (const auto& [w, h] : sizes) {
            Surface s(w, h);
            ASSERT_EQ(s.Width(), w);
            EXPECT_EQ(s.GetPixel(0, 0), 0u);
            EXPECT_EQ(s.GetPixel(w - 1, h - 1), 0u);
            s.Fill(Rect{0, 0, w, h}, kBackground);
            EXPECT_EQ(s.GetPixel(w - 1, h - 1), kBackground);
        }
    }
    EXPECT_LT(mappedKb(), before + 16 * 1024);
}

TEST(SurfaceTest, PixelsOutsideReadBlackAndIgnoreWrites) {
    Surface s = Numbered(5, 4);
    const Surface before = s;
    for (auto [x, y] : {std::pair{-1, 0},
                        {0, -1},
                        {5, 0},
                        {0, 4},
                        {INT_MIN, INT_MIN},
                        {INT_MAX, INT_MAX},
                        {-1, 4}}) {
        EXPECT_EQ(s.GetPixel(x, y), 0u) << x << "," << y;
        s.SetPixel(x, y, 0xFFFFFF);
    }
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            ASSERT_EQ(s.GetPixel(x, y), before.GetPixel(x, y));
        }
    }
}

// Rectangles at, across and beyond every edge and corner of a 7 x 5 surface.
const Rect kEdgeRects[] = {
    {2, 1, 4, 3},  // inside
    {-3, 1, 2, 3},
    {5, 1, 10, 3},  // across left, right
    {2, -4, 4, 2},
    {2, 3, 4, 9},  // across top, bottom
    {-2, -2, 1, 1},
    {6, 4, 9, 9},  // top-left, bottom-right corners
    {-2, 4, 1, 8},
    {5, -3, 9, 1},       // bottom-left, top-right corners
    {-10, -10, 20, 20},  // all of it and more
    {-5, 0, 0, 5},
    {7, 0, 12, 5},  // beside left, right
    {0, -5, 7, 0},
    {0, 5, 7, 9},  // above, below
    {3, 3, 3, 4},
    {4, 4, 2, 2},                          // empty, reversed
    {INT_MIN, INT_MIN, INT_MAX, INT_MAX},  // the whole number range
    {INT_MIN, 0, INT_MIN + 1, 5},
};

TEST(SurfaceTest, FillWritesExactlyTheVisiblePartOfEveryRectangle) {
    for (const Rect& r : kEdgeRects) {
        Surface s = Numbered(7, 5);
        const Surface before = s;
        s.Fill(r, 0xABCDEF);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 7; ++x) {
                const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                ASSERT_EQ(s.GetPixel(x, y), in ? 0xABCDEFu : before.GetPixel(x, y))
                    << "rect " << r.left << "," << r.top << "," << r.right << "," << r.bottom
                    << " at " << x << "," << y;
            }
        }
    }
}

// What a block copy must do: every pixel whose source and target both lie inside is
// copied (as through a temporary), nothing else changes.
void ReferenceCopy(const Surface& src, Surface& dst, long long srcX, long long srcY, long long w,
                   long long h, long long dstX, long long dstY) {
    const Surface from = src;
    for (long long j = 0; j < h && j < 64; ++j) {
        for (long long i = 0; i < w && i < 64; ++i) {
            if (Inside(from, srcX + i, srcY + j) && Inside(dst, dstX + i, dstY + j)) {
                dst.SetPixel(static_cast<int>(dstX + i), static_cast<int>(dstY + j),
                             from.GetPixel(static_cast<int>(srcX + i), static_cast<int>(srcY + j)));
            }
        }
    }
}

void ExpectSame(const Surface& a, const Surface& b, const std::string& what) {
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
            ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << what << " at " << x << "," << y;
        }
    }
}

TEST(SurfaceTest, BlocksCopyOnlyWhereSourceAndTargetAreBothInside) {
    // Each edge rectangle is used as the target, with sources shifted around and off
    // every edge of a source of another size.
    const Surface source = Numbered(6, 6);
    const int shifts[][2] = {{0, 0}, {-3, 0}, {0, -3}, {4, 4}, {-1, 5}, {3, -2}};
    for (const Rect& r : kEdgeRects) {
        const long long w = static_cast<long long>(r.right) - r.left;
        const long long h = static_cast<long long>(r.bottom) - r.top;
        if (w > 64 || h > 64) {
            // Huge blocks: only the clipping matters, and that nothing crashes.
            Surface s = Numbered(7, 5);
            s.Blit(source, 0, 0, static_cast<int>(std::min<long long>(w, INT_MAX)),
                   static_cast<int>(std::min<long long>(h, INT_MAX)), r.left, r.top);
            s.CopyBlock(r.left, r.top, INT_MAX, INT_MAX, 0, 0);
            continue;
        }
        for (const auto& d : shifts) {
            const int sx = d[0];
            const int sy = d[1];
            const std::string what = "rect " + std::to_string(r.left) + "," +
                                     std::to_string(r.top) + " shift " + std::to_string(sx) + "," +
                                     std::to_string(sy);
            Surface blit = Numbered(7, 5);
            Surface expect = blit;
            blit.Blit(source, sx, sy, static_cast<int>(w), static_cast<int>(h), r.left, r.top);
            ReferenceCopy(source, expect, sx, sy, w, h, r.left, r.top);
            ExpectSame(blit, expect, "blit " + what);

            Surface inPlace = Numbered(7, 5);
            Surface expectInPlace = inPlace;
            inPlace.CopyBlock(r.left, r.top, static_cast<int>(w), static_cast<int>(h), sx, sy);
            ReferenceCopy(expectInPlace, expectInPlace, sx, sy, w, h, r.left, r.top);
            ExpectSame(inPlace, expectInPlace, "copy " + what);
        }
    }
}

TEST(SurfaceTest, OverlappingCopiesMatchACopyThroughATemporary) {
    // Every direction, by one pixel and by more, including blocks that reach the edges.
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            Surface s = Numbered(16, 12);
            Surface expect = s;
            s.CopyBlock(2 + dx, 2 + dy, 12, 9, 2, 2);
            ReferenceCopy(expect, expect, 2, 2, 12, 9, 2 + dx, 2 + dy);
            ExpectSame(s, expect, "shift " + std::to_string(dx) + "," + std::to_string(dy));
        }
    }
    // Blit with the surface itself as the source is the same operation.
    Surface s = Numbered(16, 12);
    Surface expect = s;
    s.Blit(s, 0, 0, 16, 12, 1, 1);
    ReferenceCopy(expect, expect, 0, 0, 16, 12, 1, 1);
    ExpectSame(s, expect, "self blit");
}

// ----- Stretch -----

// The area-weighted mean of the source pixels (inside the source) that target pixel
// (ox, oy) of dr covers, rounded to nearest (halves up); nothing when it covers none.
std::optional<Colour> ReferenceStretch(const Surface& src, const Rect& sr, const Rect& dr,
                                       long long ox, long long oy) {
    const long long sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const long long dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    // In units of 1/dw (1/dh) of a source pixel: the target pixel covers
    // [ox * sw, (ox + 1) * sw), source pixel i covers [i * dw, (i + 1) * dw).
    std::uint64_t sum[3] = {0, 0, 0};
    std::uint64_t area = 0;
    for (long long j = (oy * sh) / dh; j * dh < (oy + 1) * sh; ++j) {
        const long long wy = std::min((oy + 1) * sh, (j + 1) * dh) - std::max(oy * sh, j * dh);
        for (long long i = (ox * sw) / dw; i * dw < (ox + 1) * sw; ++i) {
            const long long wx = std::min((ox + 1) * sw, (i + 1) * dw) - std::max(ox * sw, i * dw);
            if (wx <= 0 || wy <= 0 || !Inside(src, sr.left + i, sr.top + j)) {
                continue;
            }
            const Colour p =
                src.GetPixel(static_cast<int>(sr.left + i), static_cast<int>(sr.top + j));
            for (int c = 0; c < 3; ++c) {
                sum[c] += static_cast<std::uint64_t>(wx * wy) * ((p >> (8 * c)) & 0xFF);
            }
            area += static_cast<std::uint64_t>(wx * wy);
        }
    }
    if (area == 0) {
        return std::nullopt;
    }
    Colour out = 0;
    for (int c = 0; c < 3; ++c) {
        out |= static_cast<Colour>((2 * sum[c] + area) / (2 * area)) << (8 * c);
    }
    return out;
}

int MaxChannelDifference(Colour a, Colour b) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
        worst = std::max(worst, std::abs(static_cast<int>((a >> (8 * c)) & 0xFF) -
                                         static_cast<int>((b >> (8 * c)) & 0xFF)));
    }
    return worst;
}

// Stretches and compares every target pixel with the reference: equal when exact, else
// within tolerance. Pixels that cover nothing must keep the background.
void CheckStretch(const Surface& src, const Rect& sr, const Rect& dr, int targetW, int targetH,
                  int tolerance) {
    Surface dst(targetW, targetH);
    dst.Fill(Rect{0, 0, targetW, targetH}, kBackground);
    dst.StretchHalftone(src, sr, dr);
    for (int y = 0; y < targetH; ++y) {
        for (int x = 0; x < targetW; ++x) {
            const Colour got = dst.GetPixel(x, y);
            const bool inTarget = x >= dr.left && x < dr.right && y >= dr.top && y < dr.bottom;
            std::optional<Colour> want;
            if (inTarget) {
                want = ReferenceStretch(src, sr, dr, x - dr.left, y - dr.top);
            }
            if (!want) {
                ASSERT_EQ(got, kBackground) << "untouched at " << x << "," << y;
            } else if (tolerance == 0) {
                ASSERT_EQ(got, *want) << "at " << x << "," << y;
            } else {
                ASSERT_LE(MaxChannelDifference(got, *want), tolerance) << "at " << x << "," << y;
            }
        }
    }
}

TEST(SurfaceStretchTest, IntegerAndSmallRatiosGiveTheExactlyRoundedMean) {
    const Surface src = Random(40, 30, 1);
    struct Case {
        const char* name;
        Rect sr, dr;
    } cases[] = {
        {"2:1", {0, 0, 40, 30}, {0, 0, 20, 15}},
        {"3:2", {0, 0, 39, 30}, {0, 0, 26, 20}},
        {"3:1 offset", {3, 0, 39, 27}, {1, 2, 13, 11}},
        {"1:1", {5, 5, 25, 25}, {0, 0, 20, 20}},
        {"2:3 (larger)", {0, 0, 20, 20}, {0, 0, 30, 30}},
        {"7:5 by 5:3", {0, 0, 35, 30}, {0, 0, 25, 18}},
        {"1 pixel", {10, 10, 11, 11}, {0, 0, 1, 1}},
        {"all to one", {0, 0, 40, 30}, {2, 2, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckStretch(src, c.sr, c.dr, 32, 24, 0);
    }
}

// Stretches in a row that share one axis's geometry but not the other's, or not the
// source's size: each is exact, so none reuses a table made for another.
TEST(SurfaceStretchTest, EachStretchUsesTablesOfItsOwnScaleAndSizes) {
    const Surface wide = Random(40, 30, 3);
    const Surface narrow = Random(36, 27, 4);
    struct Case {
        const char* name;
        const Surface& src;
        Rect sr, dr;
    } cases[] = {
        {"2:1", wide, {0, 0, 40, 30}, {0, 0, 20, 15}},
        {"2:1 from a smaller source", narrow, {0, 0, 40, 30}, {0, 0, 20, 15}},
        {"rows 3:1, columns as before", wide, {0, 0, 40, 30}, {0, 0, 20, 10}},
        {"columns 4:1, rows as before", wide, {0, 0, 40, 30}, {0, 0, 10, 10}},
        {"2:1 again", wide, {0, 0, 40, 30}, {0, 0, 20, 15}},
        {"2:1 in a narrower window", wide, {0, 0, 40, 30}, {0, 0, 20, 15}},
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        CheckStretch(c.src, c.sr, c.dr, i + 1 == sizeof cases / sizeof cases[0] ? 12 : 24, 16, 0);
    }
}

TEST(SurfaceStretchTest, ViewerScalesAreExact) {
    // 2/3 at full size, and 100/157 (a fit-to-window scale) with its large area.
    const Surface src = Random(1920, 1080, 2);
    CheckStretch(src, Rect{0, 0, 1920, 1080}, Rect{0, 0, 1280, 720}, 1280, 720, 0);
    CheckStretch(src, Rect{0, 0, 471, 314}, Rect{0, 0, 300, 200}, 300, 200, 0);
}

TEST(SurfaceStretchTest, UnevenRatiosStayWithinOneStepAndKeepFlatColoursExact) {
    // Reduced ratios too large for exact weights (they are then scaled).
    const Surface src = Random(600, 400, 3);
    CheckStretch(src, Rect{0, 0, 599, 397}, Rect{0, 0, 256, 258}, 256, 258, 1);
    CheckStretch(src, Rect{1, 1, 600, 400}, Rect{0, 0, 97, 61}, 100, 64, 1);
    Surface flat(601, 403);
    flat.Fill(Rect{0, 0, 601, 403}, 0x8040C0);
    Surface dst(97, 61);
    dst.StretchHalftone(flat, Rect{0, 0, 601, 403}, Rect{0, 0, 97, 61});
    for (int y = 0; y < 61; ++y) {
        for (int x = 0; x < 97; ++x) {
            ASSERT_EQ(dst.GetPixel(x, y), 0x8040C0u);
        }
    }
}

TEST(SurfaceStretchTest, SourceBeyondItsSurfaceAveragesOnlyWhatIsThere) {
    // The source rectangle hangs over every edge: target pixels covering only the
    // outside stay as they were; the others average the inside part (rounded within one
    // step, since their weights are scaled to the inside).
    const Surface src = Random(20, 16, 4);
    CheckStretch(src, Rect{-6, -4, 26, 20}, Rect{0, 0, 16, 12}, 16, 12, 1);
    CheckStretch(src, Rect{10, 8, 40, 38}, Rect{0, 0, 20, 20}, 20, 20, 1);
    CheckStretch(src, Rect{-30, 0, -10, 16}, Rect{0, 0, 10, 8}, 10, 8, 0);  // all outside
}

TEST(SurfaceStretchTest, TargetClippingWritesOnlyInsideAndMatchesTheUnclippedPixels) {
    const Surface src = Random(60, 45, 5);
    const Rect sr{0, 0, 60, 45};
    // Target rectangles over every edge of a 20 x 15 surface.
    const Rect targets[] = {{-10, -5, 30, 25},
                            {-39, 0, 1, 30},
                            {19, 14, 59, 44},
                            {0, -29, 40, 1},
                            {-100, -100, -60, -70}};
    for (const Rect& dr : targets) {
        SCOPED_TRACE(std::to_string(dr.left) + "," + std::to_string(dr.top));
        CheckStretch(src, sr, dr, 20, 15, 0);
    }
    // Degenerate rectangles draw nothing.
    Surface dst(8, 8);
    dst.Fill(Rect{0, 0, 8, 8}, kBackground);
    const Rect bad[][2] = {{{0, 0, 0, 10}, {0, 0, 8, 8}},
                           {{0, 0, 10, 10}, {8, 0, 0, 8}},
                           {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 8, 8}},
                           {{0, 0, 10, 10}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}}};
    for (const auto& b : bad) {
        dst.StretchHalftone(src, b[0], b[1]);
    }
    EXPECT_EQ(dst.GetPixel(0, 0), kBackground);
    EXPECT_EQ(dst.GetPixel(7, 7), kBackground);
}

TEST(SurfaceStretchTest, StretchingWithinOneSurfaceReadsTheOriginalPixels) {
    Surface s = Random(40, 40, 6);
    const Surface original = s;
    s.StretchHalftone(s, Rect{0, 0, 40, 40}, Rect{10, 10, 30, 30});
    Surface expect = original;
    expect.StretchHalftone(original, Rect{0, 0, 40, 40}, Rect{10, 10, 30, 30});
    ExpectSame(s, expect, "in place");
}

// ----- Text -----

struct Box {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;  // inclusive
    void Add(int x, int y) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
    bool Empty() const { return left > right; }
};

Box BoxOf(const Surface& s, Colour colour) {
    Box box;
    for (int y = 0; y < s.Height(); ++y) {
        for (int x = 0; x < s.Width(); ++x) {
            if (s.GetPixel(x, y) == colour) {
                box.Add(x, y);
            }
        }
    }
    return box;
}

TEST(SurfaceTextTest, TextIsCentredOnItsBackgroundAndInsideTheSurface) {
    constexpr Colour kPaper = 0x111111, kInk = 0x000040, kBack = 0xCCCCCC;
    for (auto [w, h] : {std::pair{300, 100}, {301, 101}, {250, 9}}) {
        Surface s(w, h);
        s.Fill(Rect{0, 0, w, h}, kPaper);
        const std::string text = "Please wait - initial screen loading";
        s.DrawCentredText(text, kInk, kBack);
        // The text box: background and ink together, centred within a pixel.
        Box box = BoxOf(s, kBack);
        const Box ink = BoxOf(s, kInk);
        ASSERT_FALSE(ink.Empty());
        box.Add(ink.left, ink.top);
        box.Add(ink.right, ink.bottom);
        EXPECT_EQ(box.right - box.left + 1,
                  static_cast<int>(text.size()) * platform::font::kCellWidth - 1);
        EXPECT_EQ(box.bottom - box.top + 1, platform::font::kCellHeight);
        EXPECT_LE(std::abs(box.left - (w - 1 - box.right)), 1) << w;
        EXPECT_LE(std::abs(box.top - (h - 1 - box.bottom)), 1) << h;
        // The ink lies within the box, and everything outside the box is untouched.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool in = x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
                if (!in) {
                    ASSERT_EQ(s.GetPixel(x, y), kPaper) << x << "," << y;
                }
            }
        }
    }
}

TEST(SurfaceTextTest, TextLargerThanTheSurfaceIsClippedAndOddCharactersDraw) {
    for (auto [w, h] : {std::pair{20, 4}, {1, 1}, {7, 30}}) {
        Surface s(w, h);
        s.Fill(Rect{0, 0, w, h}, 0x111111);
        s.DrawCentredText(std::string(5000, 'W') + "\x01\xff\t", 0x0000FF, 0xFFFFFF);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Colour c = s.GetPixel(x, y);
                ASSERT_TRUE(c == 0x111111 || c == 0x0000FF || c == 0xFFFFFF);
            }
        }
    }
    Surface empty;
    empty.DrawCentredText("x", 1, 2);  // nothing to draw on
    // A character outside printable ASCII is drawn like '?'.
    Surface a(5, 8), b(5, 8);
    a.DrawCentredText("\x7f", 0xFFFFFF, 0);
    b.DrawCentredText("?", 0xFFFFFF, 0);
    ExpectSame(a, b, "unprintable");
}

}  // namespace
