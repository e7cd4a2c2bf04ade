// Pointer input of a live session, end to end: reports posted as a presenter posts them,
// through the drawing window's routing and the pointer handling, to the PointerEvents
// the test server receives. Button bits, three-button emulation and its timer, the
// wheel, scroll and scale, capture of a drag that leaves the window, and what focus
// loss and wild positions leave on the server.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "platform/PresenterInput.h"
#include "tests/support/PointerEvents.h"
#include "tests/support/PointerEvents.h"
#include "tests/viewer/ViewerFixture.h"
#include "viewer/PointerInput.h"

namespace qvtest {
namespace {

using platform::MK_LBUTTON;
using platform::MK_MBUTTON;
using platform::MK_RBUTTON;

using Event = PointerSeen;
using Events = PointerSeenList;

struct Report {
    platform::MessageId message;
    int x, y;
    platform::WParam keys;
};

class PointerTest : public ViewerTest {
protected:
    // Posts the reports as the desktop's presenter would, to the drawing window, and runs
    // the GUI thread's queue over them.
    void Post(const std::vector<Report>& reports, platform::Window to = platform::kNoWindow) {
        for (const Report& r : reports) {
            platform::input::Pointer(to != platform::kNoWindow ? to : view->DrawingWindow(),
                                     platform::PointerInput{r.message, r.x, r.y, r.keys});
        }
        platform::FlushPresenterInput();
        Drain();
    }

    std::size_t Count() { return remote->Messages(ClientMessageType::kPointerEvent).size(); }

    // Waits for the server to hold `count` PointerEvents in all and returns those after
    // the first `from`.
    Events Received(std::size_t from, std::size_t count) {
        EXPECT_TRUE(PumpUntil([&] { return Count() >= count; })) << "only " << Count();
        Events events;
        auto all = remote->Messages(ClientMessageType::kPointerEvent);
        for (std::size_t i = from; i < all.size(); ++i) {
            events.push_back({all[i].x, all[i].y, all[i].buttonMask});
        }
        return events;
    }
};

struct EmulationCase {
    const char* name;
    bool emulate;
    bool swap;
    std::vector<Report> reports;
    Events expected;
};

TEST_F(PointerTest, ButtonsAndTheirEmulationReachTheServer) {
    using platform::WM_LBUTTONDOWN;
    using platform::WM_LBUTTONUP;
    using platform::WM_MBUTTONDOWN;
    using platform::WM_MBUTTONUP;
    using platform::WM_MOUSEMOVE;
    using platform::WM_RBUTTONDOWN;
    using platform::WM_RBUTTONUP;
    // Each sequence is posted at once, well inside the emulation's time-out.
    const std::vector<EmulationCase> cases = {
        {"click: the press waits for the release, then both go",
         true,
         false,
         {{WM_LBUTTONDOWN, 10, 10, MK_LBUTTON}, {WM_LBUTTONUP, 12, 11, 0}},
         {{10, 10, 1}, {12, 11, 0}}},
        {"left then right is the middle button until both are up",
         true,
         false,
         {{WM_LBUTTONDOWN, 10, 10, MK_LBUTTON},
          {WM_RBUTTONDOWN, 11, 10, MK_LBUTTON | MK_RBUTTON},
          {WM_MOUSEMOVE, 30, 10, MK_LBUTTON | MK_RBUTTON},
          {WM_RBUTTONUP, 30, 10, MK_LBUTTON},
          {WM_LBUTTONUP, 30, 10, 0}},
         {{11, 10, 2}, {30, 10, 2}, {30, 10, 2}, {30, 10, 0}}},
        {"a move beyond the fuzz sends the press and the move",
         true,
         false,
         {{WM_LBUTTONDOWN, 10, 10, MK_LBUTTON},
          {WM_MOUSEMOVE, 15, 10, MK_LBUTTON},
          {WM_LBUTTONUP, 15, 10, 0}},
         {{10, 10, 1}, {15, 10, 1}, {15, 10, 0}}},
        {"a move within the fuzz goes without the held button",
         true,
         false,
         {{WM_RBUTTONDOWN, 10, 10, MK_RBUTTON},
          {WM_MOUSEMOVE, 14, 6, MK_RBUTTON},
          {WM_RBUTTONUP, 14, 6, 0}},
         {{14, 6, 0}, {10, 10, 4}, {14, 6, 0}}},
        {"a double click is two clicks",
         true,
         false,
         {{WM_LBUTTONDOWN, 7, 8, MK_LBUTTON},
          {WM_LBUTTONUP, 7, 8, 0},
          {platform::WM_LBUTTONDBLCLK, 7, 8, MK_LBUTTON},
          {WM_LBUTTONUP, 7, 8, 0}},
         {{7, 8, 1}, {7, 8, 0}, {7, 8, 1}, {7, 8, 0}}},
        {"the middle button is never held back",
         true,
         false,
         {{WM_MBUTTONDOWN, 3, 4, MK_MBUTTON}, {WM_MBUTTONUP, 3, 4, 0}},
         {{3, 4, 2}, {3, 4, 0}}},
        {"swapped: right is button 2, middle button 3",
         true,
         true,
         {{WM_RBUTTONDOWN, 5, 5, MK_RBUTTON},
          {WM_RBUTTONUP, 5, 5, 0},
          {WM_MBUTTONDOWN, 6, 6, MK_MBUTTON},
          {WM_MBUTTONUP, 6, 6, 0}},
         {{5, 5, 2}, {5, 5, 0}, {6, 6, 4}, {6, 6, 0}}},
        {"without emulation both buttons are just both buttons",
         false,
         false,
         {{WM_LBUTTONDOWN, 10, 10, MK_LBUTTON},
          {WM_RBUTTONDOWN, 10, 10, MK_LBUTTON | MK_RBUTTON},
          {WM_LBUTTONUP, 10, 10, MK_RBUTTON},
          {WM_RBUTTONUP, 10, 10, 0}},
         {{10, 10, 1}, {10, 10, 5}, {10, 10, 4}, {10, 10, 0}}},
    };
    bool started = false;
    for (const EmulationCase& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerOptions& options = started ? session->MutableOptions() : host.options;
        options.emulate3Buttons = c.emulate;
        options.swapMouse = c.swap;
        if (!started) {
            Start(320, 240);
            started = true;
        }
        const std::size_t from = Count();
        Post(c.reports);
        EXPECT_EQ(Received(from, from + c.expected.size()), c.expected);
    }
}

TEST_F(PointerTest, APressHeldPastTheTimeOutGoesLateWhereItHappened) {
    host.options.emulate3Timeout = 100;
    Start(320, 240);
    const auto posted = std::chrono::steady_clock::now();
    Post({{platform::WM_LBUTTONDOWN, 30, 40, MK_LBUTTON}});
    // Another timer of the drawing window is not the emulation's.
    platform::SendMessage(view->DrawingWindow(), platform::WM_TIMER, 7, 0);
    EXPECT_EQ(Received(0, 1), (Events{{30, 40, 1}}));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - posted)
                  .count(),
              100);
    // Decided: the button is plainly down now, and a small move carries it.
    Post({{platform::WM_MOUSEMOVE, 31, 40, MK_LBUTTON}, {platform::WM_LBUTTONUP, 31, 40, 0}});
    EXPECT_EQ(Received(1, 3), (Events{{31, 40, 1}, {31, 40, 0}}));
}

TEST_F(PointerTest, AWheelNotchIsAPressAndAReleaseOverTheImage) {
    Start(320, 240);
    const platform::Window drawing = view->DrawingWindow();
    platform::SetFocus(drawing);
    int sx = 25, sy = 35;
    platform::ClientToScreen(drawing, sx, sy);
    platform::input::Wheel(drawing, platform::WHEEL_DELTA, sx, sy, 0);
    platform::input::Wheel(drawing, -platform::WHEEL_DELTA, sx, sy, 0);
    // Off the image: nothing.
    int ox = 400, oy = 35;
    platform::ClientToScreen(drawing, ox, oy);
    platform::input::Wheel(drawing, platform::WHEEL_DELTA, ox, oy, 0);
    platform::FlushPresenterInput();
    Drain();
    Post({{platform::WM_MBUTTONDOWN, 1, 1, MK_MBUTTON}});
    EXPECT_EQ(Received(0, 5),
              (Events{{25, 35, 8}, {25, 35, 0}, {25, 35, 16}, {25, 35, 0}, {1, 1, 2}}));
}

TEST_F(PointerTest, PositionsFollowTheScale) {
    host.options.scaling = true;
    host.options.scaleNum = 1;
    host.options.scaleDen = 2;
    Start(320, 240);
    Post({{platform::WM_MOUSEMOVE, 10, 7, 0}});
    EXPECT_EQ(Received(0, 1), (Events{{20, 14, 0}}));
}

TEST_F(PointerTest, PositionsFollowTheScrollAndStayOnTheFramebuffer) {
    host.options.scaling = false;
    host.options.fitToWindow = false;
    // Points far outside the window arrive as a drag delivers them.
    Start(3000, 2000);
    ASSERT_TRUE(view->ScrollBy(100, 50));
    const auto layout = view->CurrentLayout();
    ASSERT_EQ(layout.scrollX, 100);
    ASSERT_EQ(layout.scrollY, 50);
    Post({{platform::WM_MOUSEMOVE, 10, 7, 0},
          {platform::WM_MOUSEMOVE, -200, -51, 0},
          {platform::WM_MOUSEMOVE, 100000, -100000, 0},
          {platform::WM_MOUSEMOVE, 5000, 40000, 0}});
    EXPECT_EQ(Received(0, 4), (Events{{110, 57, 0}, {0, 0, 0}, {2999, 0, 0}, {2999, 1999, 0}}));
}

TEST_F(PointerTest, ADragThatLeavesTheWindowEndsOnTheServer) {
    host.options.emulate3Buttons = false;
    Start(320, 240);
    const platform::Window other = platform::CreateWindow(
        ViewerWindows::kScrollClass, "other", platform::WS_CAPTION | platform::WS_VISIBLE, 950, 700,
        100, 100, platform::kNoWindow);
    platform::SetFocus(view->DrawingWindow());
    Post({{platform::WM_LBUTTONDOWN, 20, 20, MK_LBUTTON}});
    EXPECT_EQ(platform::GetCapture(), view->DrawingWindow());
    // The desktop reports the rest over the other window; it reaches the drawing window,
    // beyond its right and bottom edges.
    Post({{platform::WM_MOUSEMOVE, 10, 10, MK_LBUTTON}, {platform::WM_LBUTTONUP, 10, 10, 0}},
         other);
    EXPECT_EQ(Received(0, 3), (Events{{20, 20, 1}, {319, 239, 1}, {319, 239, 0}}));
    EXPECT_EQ(platform::GetCapture(), platform::kNoWindow);
    platform::DestroyWindow(other);
}

TEST_F(PointerTest, LeavingTheViewerReleasesAHeldButton) {
    host.options.emulate3Timeout = 20;
    Start(320, 240);
    // Left held past the time-out, then a button-up that never comes.
    Post({{platform::WM_LBUTTONDOWN, 30, 40, MK_LBUTTON}});
    EXPECT_EQ(Received(0, 1), (Events{{30, 40, 1}}));
    const platform::Window other =
        platform::CreateWindow(ViewerWindows::kScrollClass, "other", platform::WS_CAPTION, 0, 0,
                               100, 100, platform::kNoWindow);
    platform::SetForegroundWindow(other);
    EXPECT_EQ(Received(1, 2), (Events{{30, 40, 0}}));
    EXPECT_EQ(platform::GetCapture(), platform::kNoWindow);

    // A press still held back when the focus goes is dropped, not sent later.
    platform::SetFocus(view->DrawingWindow());
    Post({{platform::WM_RBUTTONDOWN, 50, 60, MK_RBUTTON}});
    platform::SetForegroundWindow(other);
    PumpUntil([] { return false; }, 100);
    platform::SetFocus(view->DrawingWindow());
    Post({{platform::WM_MOUSEMOVE, 51, 60, 0}});
    EXPECT_EQ(Received(2, 3), (Events{{51, 60, 0}}));
    platform::DestroyWindow(other);
}

TEST_F(PointerTest, ViewOnlySendsNothing) {
    host.options.viewOnly = true;
    Start(320, 240);
    platform::SetFocus(view->DrawingWindow());
    Post({{platform::WM_MOUSEMOVE, 5, 5, 0},
          {platform::WM_LBUTTONDOWN, 5, 5, MK_LBUTTON},
          {platform::WM_LBUTTONUP, 5, 5, 0}});
    // A refresh request behind them on the same stream shows they would have arrived.
    while (remote->WaitForRequest(0)) {
    }
    platform::SendMessage(view->Frame(), platform::WM_SYSCOMMAND, ViewerCommands::kRefresh, 0);
    ASSERT_TRUE(remote->WaitForRequest(5000).has_value());
    EXPECT_EQ(Count(), 0u);
}

}  // namespace
}  // namespace qvtest
