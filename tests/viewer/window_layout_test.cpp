// The layout arithmetic on its own: the frame against the work area, the fit-to-window
// scale, the two-step scroll-bar decision, the drawing window's place and the scroll
// clamp. The window-level tests in layout_test.cpp check that the windows follow it.
#include <gtest/gtest.h>

#include "viewer/WindowLayout.h"

namespace qvtest {
namespace {

using platform::Rect;
using viewer::ComputeLayout;
using viewer::LayoutInput;
using viewer::LayoutResult;

void ExpectRect(const Rect& r, const Rect& want) {
    EXPECT_EQ(r.left, want.left);
    EXPECT_EQ(r.top, want.top);
    EXPECT_EQ(r.right, want.right);
    EXPECT_EQ(r.bottom, want.bottom);
}

// The frame's client area w x h, with a one-pixel scroll-window border and 16-pixel bars.
LayoutInput Client(int w, int h, int fbW, int fbH) {
    LayoutInput in;
    in.clientW = w;
    in.clientH = h;
    in.scrollBorderW = in.scrollBorderH = 2;
    in.barW = in.barH = 16;
    in.fbW = fbW;
    in.fbH = fbH;
    in.imageW = fbW;
    in.imageH = fbH;
    return in;
}

TEST(ComputeLayoutTest, FitToWindowFindsTheLargestScaleThatFits) {
    struct Case {
        const char* name;
        int fbW, fbH, clientW, clientH;
        int imageW, imageH, scaleDen;
    } cases[] = {
        // d starts at 170 (the height would be 603) and ends at 171.
        {"reduce", 1280, 1024, 800, 600, 749, 599, 171},
        // An enlargement: d = 80.
        {"enlarge", 640, 480, 800, 600, 800, 600, 80},
        // A framebuffer far smaller than the window would give d = 0: 1 is the limit.
        {"tiny", 2, 2, 800, 600, 200, 200, 1},
        {"exact", 800, 600, 800, 600, 800, 600, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutInput in = Client(c.clientW, c.clientH, c.fbW, c.fbH);
        in.fitToWindow = true;
        in.hBarShown = in.vBarShown = true;
        in.scrollX = 40;  // fit mode always shows the image from its corner
        const LayoutResult l = ComputeLayout(in);
        ASSERT_TRUE(l.placed);
        EXPECT_TRUE(l.setBars);
        EXPECT_FALSE(l.hBar);
        EXPECT_FALSE(l.vBar);
        EXPECT_TRUE(l.newScale);
        EXPECT_EQ(l.scaleNum, 100);
        EXPECT_EQ(l.scaleDen, c.scaleDen);
        EXPECT_EQ(l.imageW, c.imageW);
        EXPECT_EQ(l.imageH, c.imageH);
        EXPECT_EQ(l.scrollX, 0);
        ExpectRect(l.scrollWindow, {-1, -1, c.clientW + 1, c.clientH + 1});
        const int x = (c.clientW - c.imageW) / 2;
        const int y = (c.clientH - c.imageH) / 2;
        ExpectRect(l.drawing, {x, y, x + c.imageW, y + c.imageH});
    }
}

TEST(ComputeLayoutTest, FitToWindowWithoutRoomOrMinimisedKeepsTheScale) {
    LayoutInput empty = Client(0, 300, 640, 480);
    empty.fitToWindow = true;
    const LayoutResult e = ComputeLayout(empty);
    EXPECT_TRUE(e.setBars);  // the bars are hidden before the room is measured
    EXPECT_FALSE(e.placed);
    EXPECT_FALSE(e.newScale);

    LayoutInput minimised = Client(0, 0, 1280, 1024);
    minimised.fitToWindow = true;
    minimised.minimised = true;
    minimised.imageW = 749;
    minimised.imageH = 599;
    minimised.vBarShown = true;
    const LayoutResult m = ComputeLayout(minimised);
    EXPECT_FALSE(m.setBars);
    EXPECT_TRUE(m.vBar);
    EXPECT_FALSE(m.newScale);
    ASSERT_TRUE(m.placed);
    EXPECT_EQ(m.imageW, 749);
    EXPECT_EQ(m.imageH, 599);
    EXPECT_EQ(m.viewW, 0);
    EXPECT_EQ(m.viewH, 0);
}

TEST(ComputeLayoutTest, ScrollModeDecidesTheBarsTwice) {
    struct Case {
        const char* name;
        int imageW, imageH;
        bool firstH, firstV, hBar, vBar;
        int viewW, viewH;
    } cases[] = {
        {"fits", 640, 480, false, false, false, false, 640, 480},
        {"wider", 2000, 300, true, false, true, false, 800, 300},
        {"taller", 500, 1500, false, true, false, true, 500, 600},
        {"both", 2000, 1500, true, true, true, true, 784, 584},
        // Wider, and tall enough that the horizontal bar's room makes the vertical one
        // necessary, which the first decision cannot see.
        {"horizontal-brings-vertical", 2000, 590, true, false, true, true, 784, 584},
        // Exactly the height the horizontal bar leaves: no vertical bar.
        {"exactly-beside-the-bar", 2000, 584, true, false, true, false, 800, 584},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutInput in = Client(800, 600, c.imageW, c.imageH);
        const LayoutResult l = ComputeLayout(in);
        ASSERT_TRUE(l.placed);
        EXPECT_TRUE(l.setBars);
        EXPECT_FALSE(l.newScale);
        EXPECT_EQ(l.firstHBar, c.firstH);
        EXPECT_EQ(l.firstVBar, c.firstV);
        EXPECT_EQ(l.hBar, c.hBar);
        EXPECT_EQ(l.vBar, c.vBar);
        EXPECT_EQ(l.viewW, c.viewW);
        EXPECT_EQ(l.viewH, c.viewH);
    }
}

TEST(ComputeLayoutTest, ScrollModeCentresASmallImageAndClampsTheScrollPosition) {
    LayoutInput small = Client(800, 600, 640, 480);
    small.scrollX = small.scrollY = 30;
    const LayoutResult s = ComputeLayout(small);
    ExpectRect(s.drawing, {80, 60, 720, 540});
    EXPECT_EQ(s.scrollX, 0);
    EXPECT_EQ(s.scrollY, 0);

    LayoutInput large = Client(800, 600, 2000, 1500);
    large.scrollX = 5000;
    large.scrollY = 100;
    const LayoutResult l = ComputeLayout(large);
    ExpectRect(l.drawing, {0, 0, 784, 584});
    EXPECT_EQ(l.scrollX, 2000 - 784);
    EXPECT_EQ(l.scrollY, 100);
}

TEST(PlaceFrameTest, SizesAndPlacesTheFrameInTheWorkArea) {
    struct Case {
        const char* name;
        int fbW, fbH;
        bool centre;
        Rect current;
        Rect normal;
    } cases[] = {
        // The unscrolled frame, centred (the work area lies below a 40-pixel bar).
        {"fits", 640, 480, true, {}, {190, 170, 834, 678}},
        // Cut in width: as wide as the work area, 16 taller for the horizontal bar.
        {"wider", 2000, 300, true, {}, {0, 252, 1024, 596}},
        // Cut both ways: exactly the work area.
        {"both", 2000, 1500, true, {}, {0, 40, 1024, 808}},
        // Kept where it is, but pulled back inside the right and bottom edges.
        {"kept", 640, 480, false, {500, 500, 600, 600}, {380, 300, 1024, 808}},
        {"kept-inside", 200, 100, false, {10, 50, 20, 60}, {10, 50, 214, 178}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewer::FrameInput in;
        in.workArea = Rect{0, 40, 1024, 808};
        in.fbW = c.fbW;
        in.fbH = c.fbH;
        in.decorationW = 4;  // a fixed frame of 2 on each side and a 24-pixel caption
        in.decorationH = 28;
        in.centre = c.centre;
        in.current = c.current;
        const viewer::FramePlacement p = viewer::PlaceFrame(in);
        EXPECT_EQ(p.imageW, c.fbW);
        EXPECT_EQ(p.imageH, c.fbH);
        EXPECT_EQ(p.frameW, c.normal.Width());
        EXPECT_EQ(p.frameH, c.normal.Height());
        ExpectRect(p.normal, c.normal);
    }
}

TEST(PlaceFrameTest, ScaledImageSizeIsCutWhereScrollArithmeticWouldOverflow) {
    viewer::FrameInput in;
    in.workArea = Rect{0, 0, 1024, 768};
    in.fbW = 640;
    in.fbH = 480;
    in.scaling = true;
    in.scaleNum = 3;
    in.scaleDen = 2;
    viewer::FramePlacement p = viewer::PlaceFrame(in);
    EXPECT_EQ(p.imageW, 960);
    EXPECT_EQ(p.imageH, 720);

    EXPECT_EQ(viewer::ScaledExtent(65535, 1 << 20, 1), 1 << 28);
    EXPECT_EQ(viewer::ScaledExtent(640, 5, 0), 640);
}

}  // namespace
}  // namespace qvtest
