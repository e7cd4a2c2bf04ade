// Window surfaces: made on first use at the client size, following resizes, owner
// thread only, shown to the presenter at EndPaint, moved by scrolling, and small enough
// for a 4K session.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/Surface.h"
#include "platform/WindowModel.h"
#include "tests/platform/WindowTestSupport.h"

namespace {

using namespace platform;

// Records what the owner had painted when EndPaint told the presenter.
class PaintWatcher : public HeadlessPresenter {
public:
    void WindowPainted(Window, PaintedPixels pixels) override {
        for (const PaintedPixels::Piece& piece : pixels.pieces) {
            painted.push_back(piece.rect);
            pixelAtTopLeft.push_back(piece.pixels.empty() ? 0xDEAD : piece.pixels[0]);
        }
    }
    std::vector<Rect> painted;
    std::vector<Colour> pixelAtTopLeft;
};

class WindowSurfaceTest : public qvtest::WindowTest {
protected:
    Window MakeWindow(int clientW, int clientH) {
        const std::string cls = qvtest::NewClass(DefWindowProc);
        // A pop-up without a frame: the client area is the whole window.
        return CreateWindow(cls, "surface", WS_POPUP | WS_VISIBLE, 0, 0, clientW, clientH,
                            kNoWindow);
    }
};

TEST_F(WindowSurfaceTest, SurfaceFollowsTheClientAreaAndStaysTheSameObject) {
    Window w = MakeWindow(200, 100);
    Surface* s = GetWindowSurface(w);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Width(), 200);
    EXPECT_EQ(s->Height(), 100);
    s->Fill(Rect{0, 0, 200, 100}, 0x00FF00);

    // Asking again without a resize keeps the pixels.
    EXPECT_EQ(GetWindowSurface(w), s);
    EXPECT_EQ(s->GetPixel(199, 99), 0x00FF00u);

    MoveWindow(w, 0, 0, 320, 50);
    EXPECT_EQ(GetWindowSurface(w), s);
    EXPECT_EQ(s->Width(), 320);
    EXPECT_EQ(s->Height(), 50);

    // Scroll bars take their room from the client area.
    ShowScrollBar(w, SB_VERT, true);
    GetWindowSurface(w);
    EXPECT_EQ(s->Width(), 320 - GetSystemMetrics(SM_CXVSCROLL));

    // Minimised, there is no client area to draw on.
    ShowWindow(w, SW_MINIMIZE);
    EXPECT_TRUE(GetWindowSurface(w)->Empty());
    ShowWindow(w, SW_RESTORE);
    EXPECT_EQ(GetWindowSurface(w)->Height(), 50);

    DestroyWindow(w);
    EXPECT_EQ(GetWindowSurface(w), nullptr);
    EXPECT_EQ(GetWindowSurface(kNoWindow), nullptr);
}

TEST_F(WindowSurfaceTest, OnlyTheOwnerThreadGetsTheSurface) {
    Window w = MakeWindow(10, 10);
    Surface* other = reinterpret_cast<Surface*>(1);
    std::thread t([&] { other = GetWindowSurface(w); });
    t.join();
    EXPECT_EQ(other, nullptr);
    EXPECT_NE(GetWindowSurface(w), nullptr);
    DestroyWindow(w);
}

TEST_F(WindowSurfaceTest, EndPaintShowsThePaintedPixelsToThePresenter) {
    auto watcher = std::make_shared<PaintWatcher>();
    watcher->KeepPixels(true);
    SetPresenter(watcher);
    Window w = MakeWindow(64, 48);
    Rect part{10, 20, 30, 40};
    InvalidateRect(w, &part, false);
    PaintStruct ps;
    ASSERT_TRUE(BeginPaint(w, ps));
    Surface* s = GetWindowSurface(w);
    s->Fill(ps.paint, 0x336699);
    EndPaint(w, ps);
    ASSERT_EQ(watcher->painted.size(), 1u);
    EXPECT_EQ(watcher->painted[0].left, ps.paint.left);
    EXPECT_EQ(watcher->pixelAtTopLeft[0], 0x336699u);
    DestroyWindow(w);
    SetPresenter(presenter_);
}

TEST_F(WindowSurfaceTest, ScrollingMovesThePixelsOnTheOwnerThreadAndRepaintsOtherwise) {
    Window w = MakeWindow(40, 30);
    Surface* s = GetWindowSurface(w);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            s->SetPixel(x, y, static_cast<Colour>(y * 256 + x));
        }
    }
    ValidateRect(w, nullptr);
    ASSERT_TRUE(ScrollWindowEx(w, -5, 3));
    EXPECT_EQ(s->GetPixel(0, 3), static_cast<Colour>(0 * 256 + 5));
    EXPECT_EQ(s->GetPixel(34, 29), static_cast<Colour>(26 * 256 + 39));
    // The uncovered strips are to be painted: the right and the top.
    Rect update;
    ASSERT_TRUE(GetUpdateRect(w, update));
    EXPECT_EQ(update.left, 0);
    EXPECT_EQ(update.top, 0);
    EXPECT_EQ(update.right, 40);
    EXPECT_EQ(update.bottom, 30);  // the bounding box of both strips

    // From another thread the pixels stay and the whole window is painted again.
    ValidateRect(w, nullptr);
    const Colour before = s->GetPixel(10, 10);
    std::thread t([&] { ScrollWindowEx(w, 2, 0); });
    t.join();
    EXPECT_EQ(s->GetPixel(10, 10), before);
    ASSERT_TRUE(GetUpdateRect(w, update));
    EXPECT_EQ(update.Width(), 40);
    EXPECT_EQ(update.Height(), 30);
    DestroyWindow(w);
}

[[maybe_unused]] long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST_F(WindowSurfaceTest, FourKImageAndWindowStayWellUnderOneHundredMegabytes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory counts as resident";
#else
    const long atStart = ResidentKiB();
    Surface image(3840, 2160);
    image.Fill(Rect{0, 0, 3840, 2160}, 0xCCCCCC);
    image.DrawCentredText("Please wait - initial screen loading", 0x000040, 0xCCCCCC);
    Window w = MakeWindow(3840, 2160);
    Surface* s = GetWindowSurface(w);
    ASSERT_EQ(s->Width(), 3840);
    s->Blit(image, 0, 0, 3840, 2160, 0, 0);
    // A smaller window first, then the full size again: the old pixels go before the new.
    MoveWindow(w, 0, 0, 3000, 2000);
    GetWindowSurface(w)->StretchHalftone(image, Rect{0, 0, 3840, 2160}, Rect{0, 0, 3000, 2000});
    MoveWindow(w, 0, 0, 3840, 2160);
    GetWindowSurface(w)->Blit(image, 0, 0, 3840, 2160, 0, 0);
    const long kib = ResidentKiB();
    ASSERT_GT(kib, 0);
    EXPECT_LT(kib, 80 * 1024) << "resident " << kib << " KiB, at the start " << atStart;
    DestroyWindow(w);
#endif
}

}  // namespace
