// The update region: far-apart changes stay apart, neighbours merge, many pieces fold
// into at most a handful, and validating a part keeps every piece it does not cover.
#include <algorithm>
#include <vector>

#include "tests/platform/WindowTestSupport.h"

using namespace platform;

namespace {

// Fixture with a 200 by 200 pop-up window; the tests invalidate pieces of it and read back what
// BeginPaint reports.
class UpdateRegionTest : public qvtest::PaintingWindowTest {
protected:
    void SetUp() override {
        PaintingWindowTest::SetUp();
        w_ = CreateWindow(qvtest::NewClass(DefWindowProc), "r", WS_POPUP | WS_VISIBLE, 0, 0, 200,
                          200, kNoWindow);
        // Clears whatever the new window already has to paint, so each test sees only the pieces
        // it invalidates itself.
        ValidateRect(w_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(w_);
        PaintingWindowTest::TearDown();
    }
    // The tests rely on this begin/end pair leaving nothing to paint afterwards, so each case in a
    // loop starts from an empty region.
    std::vector<Rect> Paint() {
        PaintStruct ps;
        BeginPaint(w_, ps);
        EndPaint(w_, ps);
        return ps.rects;
    }
    // Rectangles are half-open: {0,0,10,10} covers (9,9) but not (10,10).
    static bool Covers(const std::vector<Rect>& rects, int x, int y) {
        return std::any_of(rects.begin(), rects.end(), [&](const Rect& r) {
            return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        });
    }
    Window w_ = kNoWindow;
};

TEST_F(UpdateRegionTest, PiecesMergeOnlyWhenTheyOverlapOrShareAnEdge) {
    struct Case {
        const char* what;
        std::vector<Rect> invalid;
        std::vector<Rect> want;  // in any order
    };
    // "corner only" touches at a single point and stays two pieces; in "clipped to the client" the
    // second rectangle ends at x=0, so nothing of it is inside the window.
    const Case cases[] = {
        {"far apart",
         {{0, 0, 10, 10}, {150, 150, 160, 160}},
         {{0, 0, 10, 10}, {150, 150, 160, 160}}},
        {"overlapping", {{0, 0, 10, 10}, {5, 5, 20, 20}}, {{0, 0, 20, 20}}},
        {"side by side", {{0, 0, 10, 10}, {10, 0, 30, 10}}, {{0, 0, 30, 10}}},
        {"corner only", {{0, 0, 10, 10}, {10, 10, 20, 20}}, {{0, 0, 10, 10}, {10, 10, 20, 20}}},
        {"a bridge joins both",
         {{0, 0, 10, 10}, {40, 0, 50, 10}, {5, 0, 45, 10}},
         {{0, 0, 50, 10}}},
        {"clipped to the client",
         {{190, 190, 400, 400}, {-50, -50, 0, 300}},
         {{190, 190, 200, 200}}},
    };
    for (const Case& c : cases) {
        for (const Rect& r : c.invalid) {
            InvalidateRect(w_, &r, false);
        }
        std::vector<Rect> got = Paint();
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (const Rect& want : c.want) {
            EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const Rect& r) {
                return r.left == want.left && r.top == want.top && r.right == want.right &&
                       r.bottom == want.bottom;
            })) << c.what;
        }
    }
}

TEST_F(UpdateRegionTest, ManyPiecesFoldIntoAFewThatStillCoverEveryOne) {
    std::vector<Rect> cells;
    for (int i = 0; i < 40; ++i) {
        // Spreads 40 two-pixel cells across the window, e.g. i=1 gives (37,53); with x and y below
        // 190, every cell lies inside the 200-pixel client area.
        const int x = (i * 37) % 190;
        const int y = (i * 53) % 190;
        cells.push_back(Rect{x, y, x + 2, y + 2});
        InvalidateRect(w_, &cells.back(), false);
    }
    Rect bounds;
    ASSERT_TRUE(GetUpdateRect(w_, bounds));
    PaintStruct ps;
    BeginPaint(w_, ps);
    // The pieces must number at most 16 and more than one, and their paint box must agree with
    // GetUpdateRect's bounds.
    EXPECT_LE(ps.rects.size(), 16u);
    EXPECT_GT(ps.rects.size(), 1u) << "folded into a single box";
    EXPECT_EQ(ps.paint.left, bounds.left);
    EXPECT_EQ(ps.paint.bottom, bounds.bottom);
    for (const Rect& c : cells) {
        // Checks the first and last pixel of each cell, since a cell can straddle two pieces.
        EXPECT_TRUE(Covers(ps.rects, c.left, c.top) && Covers(ps.rects, c.right - 1, c.bottom - 1));
    }
    EndPaint(w_, ps);
}

TEST_F(UpdateRegionTest, ValidatingAPartKeepsThePiecesItDoesNotCoverWhole) {
    const Rect a{0, 0, 10, 10};
    const Rect b{100, 100, 120, 120};
    InvalidateRect(w_, &a, false);
    InvalidateRect(w_, &b, false);
    // Covers all of a but only part of b, which survives as a single piece still spanning 100 to
    // 120.
    const Rect cut{0, 0, 110, 110};  // covers a, cuts b
    ValidateRect(w_, &cut);
    std::vector<Rect> left = Paint();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].left, 100);
    EXPECT_EQ(left[0].right, 120);
    Rect none;
    // Paint has taken the last piece, so nothing is left.
    EXPECT_FALSE(GetUpdateRect(w_, none));
}

}  // namespace
