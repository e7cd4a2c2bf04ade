// Where pointer input goes: the window under a screen point, pointer capture with its
// coordinate conversion, and positions and wheel deltas too large for a message's
// 16-bit fields.
#include "WindowTestSupport.h"
#include "platform/PresenterInput.h"

using namespace platform;
using qvtest::Logged;
using qvtest::MessageLog;

namespace {

class PointerRoutingTest : public qvtest::WindowTest {
protected:
    // Far from where other tests put their windows.
    static constexpr int kX = 5000;
    static constexpr int kY = 5000;

    void Report(Window window, MessageId message, int x, int y, WParam keys = 0) {
        input::Pointer(window, PointerInput{message, x, y, keys});
        FlushPresenterInput();
        qvtest::Drain();
    }
};

TEST_F(PointerRoutingTest, WindowFromPointFindsTheDeepestShownWindow) {
    MessageLog log;
    const std::string cls = qvtest::LoggingClass(log);
    // A parent whose vertical scroll bar covers part of a child wider than its client area.
    Window top = CreateWindow(cls, "top", WS_CAPTION | WS_VISIBLE, kX, kY, 300, 200, kNoWindow);
    ASSERT_TRUE(ShowScrollBar(top, SB_VERT, true));
    Window child = CreateWindow(cls, "", WS_CHILD | WS_VISIBLE, 0, 0, 500, 50, top);
    Window hidden = CreateWindow(cls, "", WS_CHILD, 0, 100, 50, 50, top);
    Window disabled =
        CreateWindow(cls, "", WS_CHILD | WS_VISIBLE | WS_DISABLED, 100, 100, 50, 50, top);
    Window onTop =
        CreateWindow(cls, "", WS_POPUP | WS_VISIBLE, kX + 250, kY + 150, 100, 100, kNoWindow);
    ASSERT_NE(hidden, kNoWindow);
    ASSERT_NE(disabled, kNoWindow);
    struct Case {
        int x, y;  // in top's client area
        Window expected;
    } cases[] = {
        {20, 20, child}, {20, 120, top},    {120, 120, top},
        {295, 20, top},  {260, 160, onTop}, {-10, 20, kNoWindow},
    };
    for (const Case& c : cases) {
        int sx = c.x, sy = c.y;
        ASSERT_TRUE(ClientToScreen(top, sx, sy));
        EXPECT_EQ(WindowFromPoint(sx, sy), c.expected) << c.x << ", " << c.y;
    }
    // The foreground window lies above the others; a minimised one is nowhere.
    SetForegroundWindow(top);
    int sx = 260, sy = 160;
    ClientToScreen(top, sx, sy);
    EXPECT_EQ(WindowFromPoint(sx, sy), top);
    ShowWindow(top, SW_MINIMIZE);
    EXPECT_EQ(WindowFromPoint(sx, sy), onTop);
    DestroyWindow(onTop);
    DestroyWindow(top);
}

TEST_F(PointerRoutingTest, CaptureTakesEveryReportInItsOwnCoordinates) {
    MessageLog log;
    const std::string cls = qvtest::LoggingClass(log);
    Window a = CreateWindow(cls, "a", WS_CAPTION | WS_VISIBLE, kX, kY, 200, 200, kNoWindow);
    Window b =
        CreateWindow(cls, "b", WS_CAPTION | WS_VISIBLE, kX + 400, kY + 300, 200, 200, kNoWindow);
    EXPECT_EQ(SetCapture(a), kNoWindow);
    EXPECT_EQ(GetCapture(), a);
    Report(b, WM_LBUTTONUP, 5, 6);
    int x = 5, y = 6;
    ClientToScreen(b, x, y);
    ScreenToClient(a, x, y);
    auto ups = log.Of({WM_LBUTTONUP});
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].window, a);
    EXPECT_EQ(GetXLParam(ups[0].lParam), x);
    EXPECT_EQ(GetYLParam(ups[0].lParam), y);
    EXPECT_GT(x, 200);

    // Positions beyond a message's fields are pinned, not wrapped round.
    Report(a, WM_MOUSEMOVE, 100000, -100000);
    auto moves = log.Of({WM_MOUSEMOVE});
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(GetXLParam(moves[0].lParam), 32767);
    EXPECT_EQ(GetYLParam(moves[0].lParam), -32768);

    EXPECT_TRUE(ReleaseCapture());
    EXPECT_FALSE(ReleaseCapture());
    Report(b, WM_LBUTTONDOWN, 5, 6, MK_LBUTTON);
    EXPECT_EQ(log.Of({WM_LBUTTONDOWN}).back().window, b);

    // A destroyed window gives the capture up.
    SetCapture(b);
    DestroyWindow(b);
    EXPECT_EQ(GetCapture(), kNoWindow);
    EXPECT_EQ(SetCapture(b), kNoWindow);
    EXPECT_EQ(GetCapture(), kNoWindow);
    DestroyWindow(a);
}

TEST_F(PointerRoutingTest, WheelDeltasAndPositionsArePinned) {
    MessageLog log;
    Window d = CreateWindow(qvtest::LoggingClass(log), "d", WS_CAPTION | WS_VISIBLE, kX, kY, 100,
                            100, kNoWindow);
    SetFocus(d);
    input::Wheel(d, 100000, 40000, -40000, MK_SHIFT);
    input::Wheel(d, -100000, 0, 0, 0);
    FlushPresenterInput();
    qvtest::Drain();
    auto wheels = log.Of({WM_MOUSEWHEEL});
    ASSERT_EQ(wheels.size(), 2u);
    EXPECT_EQ(static_cast<std::int16_t>(HiWord(wheels[0].wParam)), 32767);
    EXPECT_EQ(LoWord(wheels[0].wParam), static_cast<int>(MK_SHIFT));
    EXPECT_EQ(GetXLParam(wheels[0].lParam), 32767);
    EXPECT_EQ(GetYLParam(wheels[0].lParam), -32768);
    EXPECT_EQ(static_cast<std::int16_t>(HiWord(wheels[1].wParam)), -32768);
    DestroyWindow(d);
}

}  // namespace
