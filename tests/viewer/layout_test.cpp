// Sizing the frame against the work area, the fit-to-window scale, scroll mode and the
// mapping between framebuffer, image and window coordinates.
#include <gtest/gtest.h>

#include "tests/viewer/ViewerFixture.h"

namespace qvtest {
namespace {

using platform::Rect;

// The frame's outer size for a client area of w x h.
Rect FrameFor(platform::Window frame, int w, int h) {
    Rect r{0, 0, w, h};
    platform::AdjustWindowRect(r, platform::GetWindowStyle(frame));
    return r;
}

void ResizeClient(platform::Window frame, int w, int h) {
    const Rect r = FrameFor(frame, w, h);
    Rect now;
    platform::GetWindowRect(frame, now);
    platform::MoveWindow(frame, now.left, now.top, r.Width(), r.Height());
}

struct FitCase {
    int fbW, fbH, clientW, clientH;
    int imageW, imageH, scaleNum, scaleDen;
};

class FitToWindowTest : public ViewerTest, public testing::WithParamInterface<FitCase> {};

TEST_P(FitToWindowTest, LargestScaleThatFitsTheWholeFramebuffer) {
    const FitCase c = GetParam();
    Start(static_cast<std::uint16_t>(c.fbW), static_cast<std::uint16_t>(c.fbH));
    ResizeClient(view->Frame(), c.clientW, c.clientH);
    const auto l = view->CurrentLayout();
    EXPECT_EQ(l.imageW, c.imageW);
    EXPECT_EQ(l.imageH, c.imageH);
    EXPECT_EQ(session->Options().scaleNum, c.scaleNum);
    EXPECT_EQ(session->Options().scaleDen, c.scaleDen);
    EXPECT_EQ(l.scrollX, 0);
    EXPECT_EQ(l.scrollY, 0);
    // The drawing window shows the whole image, centred in the scroll window.
    platform::WindowInfo drawing;
    ASSERT_TRUE(platform::GetWindowInfo(view->DrawingWindow(), drawing));
    EXPECT_EQ(drawing.rect.Width(), c.imageW);
    EXPECT_EQ(drawing.rect.Height(), c.imageH);
    EXPECT_EQ(drawing.rect.left, (c.clientW - c.imageW) / 2);
    EXPECT_EQ(drawing.rect.top, (c.clientH - c.imageH) / 2);
    platform::WindowInfo scroll;
    ASSERT_TRUE(platform::GetWindowInfo(view->ScrollWindow(), scroll));
    EXPECT_FALSE(scroll.horizontal.visible);
    EXPECT_FALSE(scroll.vertical.visible);
}

INSTANTIATE_TEST_SUITE_P(Cases, FitToWindowTest,
                         testing::Values(
                             // d starts at 170 (the height would be 603) and ends at 171.
                             FitCase{1280, 1024, 800, 600, 749, 599, 100, 171},
                             // An enlargement: d = 80, reduced to 5/4.
                             FitCase{640, 480, 800, 600, 800, 600, 5, 4},
                             // A framebuffer far smaller than the window would give d = 0: the
                             // scale stops at 100/1.
                             FitCase{2, 2, 800, 600, 200, 200, 100, 1},
                             // Exactly the client size: 1/1.
                             FitCase{800, 600, 800, 600, 800, 600, 1, 1}));

TEST_F(ViewerTest, MinimisingInFitModeKeepsTheScale) {
    Start(1280, 1024);
    ResizeClient(view->Frame(), 800, 600);
    ASSERT_EQ(session->Options().scaleDen, 171);
    platform::SendMessage(view->Frame(), platform::WM_SYSCOMMAND, platform::SC_MINIMIZE, 0);
    ASSERT_TRUE(platform::IsIconic(view->Frame()));
    EXPECT_EQ(session->Options().scaleNum, 100);
    EXPECT_EQ(session->Options().scaleDen, 171);
    EXPECT_EQ(view->CurrentLayout().imageW, 749);
    platform::SendMessage(view->Frame(), platform::WM_SYSCOMMAND, platform::SC_RESTORE, 0);
    EXPECT_EQ(session->Options().scaleDen, 171);
    EXPECT_EQ(view->CurrentLayout().viewW, 749);
}

struct SizeCase {
    int fbW, fbH;
    bool hBar, vBar;
};

class ScrollModeSizeTest : public ViewerTest, public testing::WithParamInterface<SizeCase> {
protected:
    void SetUp() override {
        host.options.scaling = false;
        host.options.fitToWindow = false;
        host.options.scaleNum = host.options.scaleDen = 1;
        presenter->SetWorkArea(Rect{0, 40, 1024, 808});  // 1024 x 768, below a top bar
    }
};

TEST_P(ScrollModeSizeTest, FrameAgainstTheWorkArea) {
    const SizeCase c = GetParam();
    Start(static_cast<std::uint16_t>(c.fbW), static_cast<std::uint16_t>(c.fbH));
    const Rect unscrolled = FrameFor(view->Frame(), c.fbW, c.fbH);
    int w = std::min(unscrolled.Width(), 1024);
    int h = std::min(unscrolled.Height(), 768);
    if (unscrolled.Width() > 1024 && 768 - h > 15) {
        h += 16;
    }
    if (unscrolled.Height() > 768 && 1024 - w > 15) {
        w += 16;
    }
    Rect frame;
    ASSERT_TRUE(platform::GetWindowRect(view->Frame(), frame));
    EXPECT_EQ(frame.Width(), w);
    EXPECT_EQ(frame.Height(), h);
    // Centred in work-area coordinates.
    EXPECT_EQ(frame.left, (1024 - w) / 2);
    EXPECT_EQ(frame.top, 40 + (768 - h) / 2);
    EXPECT_TRUE(platform::IsWindowVisible(view->DrawingWindow()));

    platform::WindowInfo scroll;
    ASSERT_TRUE(platform::GetWindowInfo(view->ScrollWindow(), scroll));
    EXPECT_EQ(scroll.horizontal.visible, c.hBar);
    EXPECT_EQ(scroll.vertical.visible, c.vBar);
    // The drawing window shows as much of the image as the scroll client holds, so the
    // scroll bars never hide its last rows or columns.
    const auto l = view->CurrentLayout();
    Rect sc;
    platform::GetClientRect(view->ScrollWindow(), sc);
    EXPECT_EQ(l.viewW, std::min(sc.Width(), c.fbW));
    EXPECT_EQ(l.viewH, std::min(sc.Height(), c.fbH));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollModeSizeTest,
    testing::Values(
        // Wider than the work area, much less tall: the frame is exactly as wide as the
        // work area and 16 pixels taller than unscrolled, with only the horizontal bar.
        SizeCase{2000, 300, true, false},
        // Larger both ways: exactly the work area, both bars.
        SizeCase{2000, 1500, true, true},
        // Taller only: the vertical bar, 16 pixels wider.
        SizeCase{500, 1500, false, true},
        // Fits: the unscrolled frame, no bars.
        SizeCase{640, 480, false, false}));

class ScrollTest : public ViewerTest {
protected:
    void SetUp() override {
        host.options.scaling = false;
        host.options.fitToWindow = false;
        host.options.scaleNum = host.options.scaleDen = 1;
    }
    void Scroll(platform::MessageId bar, int code, int pos = 0) {
        platform::SendMessage(view->ScrollWindow(), bar,
                              static_cast<platform::WParam>(code | (pos << 16)), 0);
    }
};

TEST_F(ScrollTest, ScrollBarRequestsMoveTheView) {
    Start(2000, 1500);
    const auto l = view->CurrentLayout();
    ASSERT_GT(l.viewW, 0);
    Scroll(platform::WM_HSCROLL, platform::SB_PAGERIGHT);
    EXPECT_EQ(view->CurrentLayout().scrollX, l.viewW / 4);
    Scroll(platform::WM_HSCROLL, platform::SB_LINERIGHT);
    EXPECT_EQ(view->CurrentLayout().scrollX, l.viewW / 4 + 2);
    Scroll(platform::WM_HSCROLL, platform::SB_THUMBTRACK, 300);
    EXPECT_EQ(view->CurrentLayout().scrollX, 300);
    Scroll(platform::WM_VSCROLL, platform::SB_THUMBPOSITION, 400);
    EXPECT_EQ(view->CurrentLayout().scrollY, 400);
    Scroll(platform::WM_VSCROLL, platform::SB_PAGEUP);
    EXPECT_EQ(view->CurrentLayout().scrollY, 400 - l.viewH / 4);
    Scroll(platform::WM_VSCROLL, platform::SB_ENDSCROLL);
    EXPECT_EQ(view->CurrentLayout().scrollY, 400 - l.viewH / 4);

    platform::ScrollInfo h;
    ASSERT_TRUE(platform::GetScrollInfo(view->ScrollWindow(), platform::SB_HORZ, h));
    EXPECT_EQ(h.pos, 300);
    EXPECT_EQ(h.page, static_cast<std::uint32_t>(l.viewW));
}

TEST_F(ScrollTest, ScrollByStopsAtTheEdges) {
    Start(2000, 1500);
    const auto l = view->CurrentLayout();
    EXPECT_FALSE(view->ScrollBy(-5, -5));  // already at the top-left
    EXPECT_TRUE(view->ScrollBy(100000, 100000));
    EXPECT_EQ(view->CurrentLayout().scrollX, 2000 - l.viewW);
    EXPECT_EQ(view->CurrentLayout().scrollY, 1500 - l.viewH);
    EXPECT_FALSE(view->ScrollBy(1, 1));
    // The bars' thumbs reach exactly the last position.
    platform::ScrollInfo h;
    ASSERT_TRUE(platform::GetScrollInfo(view->ScrollWindow(), platform::SB_HORZ, h));
    EXPECT_EQ(h.pos, 2000 - l.viewW);
    EXPECT_EQ(h.max - static_cast<int>(h.page) + 1, 2000 - l.viewW);
}

TEST_F(ScrollTest, ImageThatFitsExactlyLeavesItsBarDisabled) {
    // Width cut, height exactly what the client keeps beside the horizontal bar: the
    // vertical bar must neither show nor offer a pixel of travel.
    presenter->SetWorkArea(Rect{0, 0, 1024, 768});
    Start(2000, 100);
    Rect sc;
    platform::GetClientRect(view->ScrollWindow(), sc);
    const int exactH = sc.Height();
    CloseAndWait();

    Start(2000, static_cast<std::uint16_t>(exactH));
    platform::WindowInfo scroll;
    ASSERT_TRUE(platform::GetWindowInfo(view->ScrollWindow(), scroll));
    EXPECT_TRUE(scroll.horizontal.visible);
    EXPECT_FALSE(scroll.vertical.visible);
    EXPECT_FALSE(scroll.vertical.enabled);
    EXPECT_EQ(view->CurrentLayout().viewH, exactH);
    EXPECT_FALSE(view->ScrollBy(0, 1));
    Scroll(platform::WM_VSCROLL, platform::SB_THUMBTRACK, 1);
    EXPECT_EQ(view->CurrentLayout().scrollY, 0);
}

TEST_F(ViewerTest, ScrollRequestsAreIgnoredInFitMode) {
    Start(1280, 1024);
    platform::SendMessage(view->ScrollWindow(), platform::WM_HSCROLL, platform::SB_PAGERIGHT, 0);
    EXPECT_EQ(view->CurrentLayout().scrollX, 0);
}

TEST_F(ViewerTest, ScaledInvalidationCoversWholeBlocks) {
    host.options.fitToWindow = false;
    host.options.scaling = true;
    host.options.scaleNum = 1;
    host.options.scaleDen = 2;
    Start(640, 480);
    Drain();
    platform::ValidateRect(view->DrawingWindow(), nullptr);
    view->InvalidateImageRect(3, 3, 5, 5);
    Rect r;
    ASSERT_TRUE(platform::GetUpdateRect(view->DrawingWindow(), r));
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 3);
}

TEST_F(ScrollTest, UnscaledInvalidationFollowsTheScrollPosition) {
    Start(2000, 1500);
    ASSERT_TRUE(view->ScrollBy(100, 50));
    Drain();
    platform::ValidateRect(view->DrawingWindow(), nullptr);
    view->InvalidateImageRect(110, 60, 120, 70);
    Rect r;
    ASSERT_TRUE(platform::GetUpdateRect(view->DrawingWindow(), r));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right, 20);
    EXPECT_EQ(r.bottom, 20);
}

}  // namespace
}  // namespace qvtest
