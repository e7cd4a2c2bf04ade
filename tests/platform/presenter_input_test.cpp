// What each desktop report becomes in the model: the message and the window it reaches,
// sizes the screens cannot hold, reports for minimised or maximised windows, and the
// end of the input thread.
#include <climits>

#include "platform/Capture.h"
#include "platform/PresenterInput.h"
#include "tests/platform/PresenterContract.h"

using namespace platform;

namespace {

// Checks how desktop reports become model state and messages. Each input:: call queues a report,
// FlushPresenterInput applies the queue, and qvtest::Drain dispatches the resulting messages so
// log_ records them. The tests cover which window a report reaches, sizes clamped to the screens,
// maximise and restore geometry, activation, and StopPresenterInput. TearDown flushes before the
// base teardown, so any report a test leaves queued is applied while its windows still exist.
class PresenterInputTest : public qvtest::WindowTest {
protected:
    void TearDown() override {
        FlushPresenterInput();
        WindowTest::TearDown();
    }
    qvtest::MessageLog log_;
};

TEST_F(PresenterInputTest, ReportsBecomeTheMessagesOfTheWindowTheyConcern) {
    const std::string cls = qvtest::LoggingClass(log_);
    const Window top =
        CreateWindow(cls, "top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, kNoWindow);
    // The control id must come back in the low word of WM_COMMAND's wParam.
    constexpr int kEditId = 1047;
    const Window edit = CreateControl(cls, "", WS_VISIBLE, 5, 5, 100, 20, top, kEditId);
    const Window other =
        CreateWindow(cls, "other", WS_POPUP | WS_VISIBLE, 400, 0, 50, 50, kNoWindow);
    // Focus on the child decides the targets below: the key sent to top and the wheel sent to top
    // both arrive at edit.
    SetFocus(edit);
    NotifyIconData icon;
    icon.window = top;
    icon.id = 3;
    // Tray clicks arrive as this message, with the icon id in wParam and the mouse message in
    // lParam.
    icon.callbackMessage = WM_APP + 7;
    ASSERT_TRUE(ShellNotifyIcon(NIM_ADD, icon));
    // Messages caused by creation, focus and the icon are dispatched now and left out by starting
    // the comparison at before.
    qvtest::Drain();
    const std::size_t before = log_.Entries().size();

    KeyInput key;
    key.virtualKey = 'A';
    // The key data must come out unchanged as the lParam of WM_KEYDOWN.
    key.keyData = 0x001E0001;
    input::Key(top, key);    // the focus lies inside: it gets the key
    input::Key(other, key);  // the focus lies elsewhere: the window itself
    // x of -3 lies left of the client area and has to survive as a negative coordinate.
    input::Pointer(top, PointerInput{WM_LBUTTONDBLCLK, -3, 40, MK_LBUTTON | MK_SHIFT});
    input::Wheel(top, -WHEEL_DELTA, 70, 80, MK_CONTROL);
    input::Scrolled(top, true, SB_THUMBTRACK, 33);
    input::Scrolled(top, false, SB_LINERIGHT, 0);
    input::SystemCommand(top, SC_MAXIMIZE);
    input::ControlEdited(edit, "5901");
    input::ControlClicked(edit);
    input::TrayClicked(top, 3, WM_RBUTTONUP);
    input::TrayClicked(top, 4, WM_RBUTTONUP);  // no such icon: nothing
    FlushPresenterInput();
    qvtest::Drain();

    struct Want {
        Window window;
        MessageId message;
        WParam wParam;
        LParam lParam;
    };
    // WM_COMMAND from a control carries the control's handle as its lParam.
    const LParam editParam = static_cast<LParam>(edit);
    const Want wanted[] = {
        {edit, WM_KEYDOWN, 'A', 0x001E0001},
        {other, WM_KEYDOWN, 'A', 0x001E0001},
        {top, WM_LBUTTONDBLCLK, MK_LBUTTON | MK_SHIFT, MakeLParam(-3, 40)},
        {edit, WM_MOUSEWHEEL, MakeWParam(MK_CONTROL, -WHEEL_DELTA), MakeLParam(70, 80)},
        {top, WM_VSCROLL, MakeWParam(SB_THUMBTRACK, 33), 0},
        {top, WM_HSCROLL, SB_LINERIGHT, 0},
        {top, WM_SYSCOMMAND, SC_MAXIMIZE, 0},
        {top, WM_COMMAND, MakeWParam(kEditId, EN_CHANGE), editParam},
        {top, WM_COMMAND, MakeWParam(kEditId, BN_CLICKED), editParam},
        {top, WM_APP + 7, 3, WM_RBUTTONUP},
    };
    // Only the message kinds these reports produce are kept, so any other messages they set off,
    // such as from maximising, don't disturb the order.
    std::vector<qvtest::Logged> got;
    const auto entries = log_.Entries();
    for (std::size_t i = before; i < entries.size(); ++i) {
        const MessageId m = entries[i].message;
        if (m == WM_KEYDOWN || m == WM_LBUTTONDBLCLK || m == WM_MOUSEWHEEL || m == WM_VSCROLL ||
            m == WM_HSCROLL || m == WM_SYSCOMMAND || m == WM_COMMAND || m == WM_APP + 7) {
            got.push_back(entries[i]);
        }
    }
    // The count is checked first so the indexed loop stays inside wanted. The click for icon 4
    // would add an eleventh entry.
    ASSERT_EQ(got.size(), std::size(wanted));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].window, wanted[i].window) << i;
        EXPECT_EQ(got[i].message, wanted[i].message) << i;
        EXPECT_EQ(got[i].wParam, wanted[i].wParam) << i;
        EXPECT_EQ(got[i].lParam, wanted[i].lParam) << i;
    }
    EXPECT_EQ(GetWindowText(edit), "5901");
    EXPECT_EQ(GetXLParam(got[2].lParam), -3) << "a pointer left of the window keeps its sign";
    // The pointer report left its screen position behind: top's client origin plus (-3, 40).
    WindowInfo info;
    ASSERT_TRUE(GetWindowInfo(top, info));
    int x = 0, y = 0;
    ASSERT_TRUE(GetCursorPos(x, y));
    // top was created at (0, 0), so this works out to client.left - 3 and client.top + 40.
    EXPECT_EQ(x, info.rect.left + info.client.left - 3);
    EXPECT_EQ(y, info.rect.top + info.client.top + 40);
    // A tray click that tells where it happened moves it; one that does not leaves it.
    input::TrayClicked(top, 3, WM_LBUTTONUP, input::ScreenPoint{-20, 900});
    // This second click gives no point, so the cursor must still be at (-20, 900).
    input::TrayClicked(top, 3, WM_LBUTTONUP);
    FlushPresenterInput();
    ASSERT_TRUE(GetCursorPos(x, y));
    EXPECT_EQ(x, -20);
    EXPECT_EQ(y, 900);
    ShellNotifyIcon(NIM_DELETE, icon);
    DestroyWindow(other);
    DestroyWindow(top);
}

TEST_F(PresenterInputTest, SizesTheScreensCannotHoldAreClamped) {
    DesktopMetrics m;
    m.workArea = Rect{0, 0, 1000, 700};
    m.others.push_back({Rect{1000, 0, 1800, 600}, Rect{1000, 0, 1800, 580}});
    // Two screens: the work area spans 0 to 1000 across and 700 down, and the other screen spans
    // 1000 to 1800 across and 600 down. These are set before the window exists.
    presenter_->SetMetrics(m);
    const Window w = CreateWindow(qvtest::NewClass(DefWindowProc), "w",
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20, 300, 200, kNoWindow);
    struct Case {
        int width, height;
        int wantWidth, wantHeight;
    };
    // Limits come from both screens together: width up to 1800 and height up to 700, with
    // negatives pinned to 0. So INT_MAX by INT_MAX gives 1800 by 700, INT_MIN gives width 0, and
    // 1700 by 650 fits unchanged.
    const Case cases[] = {
        {640, 480, 640, 480},
        {0, 0, 0, 0},
        {-5, -100, 0, 0},
        {1700, 650, 1700, 650},  // across both screens
        {INT_MAX, INT_MAX, 1800, 700},
        {INT_MIN, 3000, 0, 700},
    };
    for (const Case& c : cases) {
        input::WindowResized(w, c.width, c.height);
        FlushPresenterInput();
        Rect r;
        ASSERT_TRUE(GetWindowRect(w, r));
        // A resize report must never move the window from (10, 20).
        EXPECT_EQ(r.left, 10);
        EXPECT_EQ(r.top, 20);
        EXPECT_EQ(r.Width(), c.wantWidth) << c.width;
        EXPECT_EQ(r.Height(), c.wantHeight) << c.height;
    }
    DestroyWindow(w);
}

TEST_F(PresenterInputTest, GeometryOfAMaximisedWindowLeavesItsNormalRectangle) {
    const Window w = CreateWindow(qvtest::NewClass(DefWindowProc), "w",
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20, 300, 200, kNoWindow);
    input::WindowMaximised(w);
    input::WindowMoved(w, 0, 0);  // the window manager places the maximised frame
    input::WindowResized(w, 1920, 1040);
    input::WindowRestored(w);
    input::WindowRestored(w);  // already restored: no change
    FlushPresenterInput();
    WindowPlacement placement;
    ASSERT_TRUE(GetWindowPlacement(w, placement));
    // The move and resize arrived while maximised, so they must not reach the normal rectangle,
    // which stays at left 10 and 300 wide.
    EXPECT_EQ(placement.showCommand, SW_SHOWNORMAL);
    EXPECT_EQ(placement.normalPosition.left, 10);
    EXPECT_EQ(placement.normalPosition.Width(), 300);
    EXPECT_FALSE(IsZoomed(w));

    // Reports for windows that are gone, or none, are dropped without harm.
    input::WindowMoved(kNoWindow, 1, 1);
    // 987654 is a handle no window has. The flush must simply drop these reports.
    input::Key(987654, KeyInput{});
    input::ControlEdited(987654, "x");
    input::CursorOver(987654);
    FlushPresenterInput();
    DestroyWindow(w);
}

TEST_F(PresenterInputTest, DeactivationEndsTheForegroundOnlyOfItsOwnWindow) {
    const std::string cls = qvtest::NewClass(DefWindowProc);
    const Window a = CreateWindow(cls, "a", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, kNoWindow);
    const Window b = CreateWindow(cls, "b", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, kNoWindow);
    input::WindowActivated(a);
    input::WindowDeactivated(b);  // not the foreground one: no change
    FlushPresenterInput();
    EXPECT_EQ(GetForegroundWindow(), a);
    input::WindowDeactivated(a);
    FlushPresenterInput();
    // Deactivating the foreground window clears both the foreground and the keyboard focus.
    EXPECT_EQ(GetForegroundWindow(), kNoWindow);
    EXPECT_EQ(GetFocus(), kNoWindow);
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST(PresenterInputStopTest, StopAppliesWhatIsQueuedAndDropsLaterPosts) {
    // The threadsafe style re-runs the test binary for the child rather than relying on a plain
    // fork, since the input thread is running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process: the input thread ends for good.
    EXPECT_EXIT(
        {
            const Window w = CreateWindow(qvtest::NewClass(DefWindowProc), "w", WS_POPUP, 0, 0, 10,
                                          10, kNoWindow);
            input::SystemCommand(w, SC_MINIMIZE);
            StopPresenterInput();
            input::SystemCommand(w, SC_MAXIMIZE);
            Message msg;
            int count = 0;
            while (PeekMessage(msg, true)) {
                // StopPresenterInput applies the queued minimise, and the maximise posted after it
                // is dropped, so exactly one WM_SYSCOMMAND arrives. std::_Exit then ends the child
                // without running exit handlers.
                count += msg.message == WM_SYSCOMMAND ? 1 : 0;
            }
            std::_Exit(count == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
