// The window model: destruction order, update regions and paint messages, geometry
// and show state, scroll bars, menus, focus.
#include <thread>

#include "WindowTestSupport.h"
#include "platform/Sync.h"

using namespace platform;
using qvtest::Logged;
using qvtest::MessageLog;

namespace {

// Each test gets a fresh headless presenter that keeps pixels, and the calling thread's queue is
// drained before and after, so paint and message counts start from this test's own windows.
class WindowModelTest : public qvtest::PaintingWindowTest {};

// Equal only when all four edges match; a rectangle that is merely the same size elsewhere fails.
bool SameRect(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(WindowModelTest, DestroyTellsTheParentFirstAndFinishesWithIt) {
    MessageLog log;
    Window p = kNoWindow, c = kNoWindow, g = kNoWindow;
    // Set inside the parent's WM_DESTROY; true shows the grandchild still exists when the parent
    // is first told, since the children go only after that.
    bool grandchildAliveInParentDestroy = false;
    std::string cls =
        qvtest::LoggingClass(log, [&](Window w, MessageId m, WParam, LParam, LResult&) {
            if (m == WM_DESTROY && w == p) {
                grandchildAliveInParentDestroy = IsWindow(g);
            }
            // False lets the logging class fall through to DefWindowProc after the message is
            // logged.
            return false;
        });
    p = CreateWindow(cls, "p", 0, 0, 0, 100, 100, kNoWindow);
    c = CreateWindow(cls, "c", WS_CHILD, 0, 0, 50, 50, p);
    g = CreateWindow(cls, "g", WS_CHILD, 0, 0, 20, 20, c);
    Window c2 = CreateWindow(cls, "c2", WS_CHILD, 50, 50, 50, 50, p);
    ASSERT_TRUE(p && c && g && c2);
    // A live timer on c and a queued message for g; both must be thrown away with their windows,
    // which the check after Sleep(20) and Drain confirms.
    ASSERT_TRUE(SetTimer(c, 1, 10));
    ASSERT_TRUE(PostMessage(g, WM_USER, 0, 0));

    bool fromOtherThread = true;
    // DestroyWindow from a thread that does not own p must fail and leave the tree whole, so the
    // owner's call below still yields the full sequence.
    std::thread([&] { fromOtherThread = DestroyWindow(p); }).join();
    EXPECT_FALSE(fromOtherThread) << "only the owner thread may destroy";

    EXPECT_TRUE(DestroyWindow(p));
    std::vector<std::pair<Window, MessageId>> order;
    for (const Logged& e : log.Of({WM_DESTROY, WM_NCDESTROY})) {
        order.emplace_back(e.window, e.message);
    }
    // The parent hears WM_DESTROY first, then each child subtree in creation order, each window
    // getting WM_DESTROY before its children and WM_NCDESTROY after them, so p's WM_NCDESTROY
    // comes last.
    const std::vector<std::pair<Window, MessageId>> expected = {
        {p, WM_DESTROY},   {c, WM_DESTROY},  {g, WM_DESTROY},    {g, WM_NCDESTROY},
        {c, WM_NCDESTROY}, {c2, WM_DESTROY}, {c2, WM_NCDESTROY}, {p, WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(grandchildAliveInParentDestroy);
    for (Window w : {p, c, g, c2}) {
        EXPECT_FALSE(IsWindow(w));
    }
    EXPECT_FALSE(DestroyWindow(p));

    // 20 ms is twice the timer's 10 ms period, so the timer would have fired by now had it
    // survived.
    Sleep(20);
    qvtest::Drain();
    EXPECT_TRUE(log.Of({WM_USER, WM_TIMER}).empty()) << "messages for a destroyed window ran";

    // Answering WM_CREATE with -1 makes CreateWindow fail and return kNoWindow.
    std::string refusing = qvtest::NewClass([](Window w, MessageId m, WParam wp, LParam lp) {
        return m == WM_CREATE ? -1 : DefWindowProc(w, m, wp, lp);
    });
    EXPECT_EQ(CreateWindow(refusing, "", 0, 0, 0, 10, 10, kNoWindow), kNoWindow);
}

TEST_F(WindowModelTest, InvalidationsCoalesceIntoOnePaintOfTheirBoundingRectangle) {
    int paints = 0;
    Rect painted;
    std::string cls = qvtest::NewClass([&](Window w, MessageId m, WParam wp, LParam lp) {
        if (m == WM_PAINT) {
            ++paints;
            PaintStruct ps;
            // ps.paint is expected to hold the accumulated update rectangle, and EndPaint
            // validates it so no second paint follows.
            BeginPaint(w, ps);
            painted = ps.paint;
            EndPaint(w, ps);
            return LResult{0};
        }
        return DefWindowProc(w, m, wp, lp);
    });
    Window w = CreateWindow(cls, "", WS_VISIBLE, 0, 0, 100, 100, kNoWindow);
    qvtest::Drain();
    EXPECT_EQ(paints, 1);
    EXPECT_TRUE(SameRect(painted, Rect{0, 0, 100, 100}));

    // As a decoder thread does; the last rectangle reaches beyond the client area.
    std::thread([w] {
        // The bounding box of all three is left 10, top 10, right max(20,60,200), bottom
        // max(20,70,200); clipped to the 100x100 client that gives {10,10,100,100}, delivered as
        // one paint.
        Rect a{10, 10, 20, 20}, b{50, 50, 60, 70}, outside{90, 90, 200, 200};
        InvalidateRect(w, &a, false);
        InvalidateRect(w, &b, false);
        InvalidateRect(w, &outside, false);
    }).join();
    qvtest::Drain();
    EXPECT_EQ(paints, 2);
    EXPECT_TRUE(SameRect(painted, Rect{10, 10, 100, 100}));

    // Invalidating a hidden window must not produce a paint.
    ShowWindow(w, SW_HIDE);
    InvalidateRect(w, nullptr, false);
    qvtest::Drain();
    EXPECT_EQ(paints, 2) << "a hidden window was painted";

    ShowWindow(w, SW_SHOW);  // invalidates the whole window
    // UpdateWindow paints at once, without the queue being drained, and must also remove the
    // pending WM_PAINT.
    UpdateWindow(w);
    EXPECT_EQ(paints, 3);
    Message msg;
    EXPECT_FALSE(PeekMessage(msg, false)) << "UpdateWindow left a paint behind";
    DestroyWindow(w);

    // A procedure that never validates still gets one paint message, not endless ones.
    int ignored = 0;
    // This procedure never calls BeginPaint, so the region stays invalid; Drain's 10000-message
    // bound means an endless stream would show as a huge count rather than a hang.
    std::string lazy = qvtest::NewClass([&](Window win, MessageId m, WParam wp, LParam lp) {
        if (m == WM_PAINT) {
            ++ignored;
            return LResult{0};
        }
        return DefWindowProc(win, m, wp, lp);
    });
    Window l = CreateWindow(lazy, "", WS_VISIBLE, 0, 0, 10, 10, kNoWindow);
    qvtest::Drain();
    EXPECT_EQ(ignored, 1);
    DestroyWindow(l);
}

// Only the owner thread, blocked in GetMessage, can run the paint, so another thread's
// invalidation must wake it.
TEST_F(WindowModelTest, InvalidationFromAnotherThreadWakesTheOwner) {
    Event ready(true);
    Window w = kNoWindow;
    MessageId got = WM_NULL;
    std::thread owner([&] {
        std::string cls = qvtest::NewClass(DefWindowProc);
        w = CreateWindow(cls, "", WS_VISIBLE, 0, 0, 10, 10, kNoWindow);
        qvtest::Drain();
        ready.Set();
        Message msg;
        GetMessage(msg);  // blocks until the paint arrives
        got = msg.message;
        DestroyWindow(w);
    });
    ready.Wait();
    // Gives the owner time to block in GetMessage, so the paint must wake a waiting thread rather
    // than being found already queued.
    Sleep(20);
    InvalidateRect(w, nullptr, false);
    owner.join();
    EXPECT_EQ(got, WM_PAINT);
}

TEST_F(WindowModelTest, GeometryFollowsStyleScrollBarsAndShowState) {
    MessageLog log;
    std::string cls = qvtest::LoggingClass(log);
    const std::uint32_t frameStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    Rect outer{0, 0, 640, 480};
    // The frame adds 3 pixels at the sides and bottom and 26 at the top, making the outer size
    // 646x509.
    AdjustWindowRect(outer, frameStyle);
    EXPECT_TRUE(SameRect(outer, Rect{-3, -26, 643, 483}));

    Window f =
        CreateWindow(cls, "QORview", frameStyle, 100, 50, outer.Width(), outer.Height(), kNoWindow);
    Rect client;
    GetClientRect(f, client);
    EXPECT_TRUE(SameRect(client, Rect{0, 0, 640, 480}));
    EXPECT_EQ(log.Of({WM_SIZE}).back().lParam, MakeLParam(640, 480));

    // A bordered child one pixel larger on each side covers exactly the frame's client.
    Window child = CreateWindow(cls, "", WS_CHILD | WS_BORDER, -1, -1, 642, 482, f);
    // Frame client origin on screen is (100+3, 50+26); the child sits at (-1,-1) with a one-pixel
    // border, so its client origin lands on that same point, (103,76).
    int x = 0, y = 0;
    ClientToScreen(child, x, y);
    EXPECT_EQ(x, 103);
    EXPECT_EQ(y, 76);
    ShowScrollBar(child, SB_VERT, true);
    GetClientRect(child, client);
    EXPECT_EQ(client.Width(), 640 - GetSystemMetrics(SM_CXVSCROLL));
    Logged size = log.Of({WM_SIZE}).back();
    EXPECT_EQ(size.window, child);
    // 624 is 640 less the vertical bar's width, and the resize is reported to the child itself.
    EXPECT_EQ(size.lParam, MakeLParam(624, 480));

    ShowWindow(f, SW_SHOWNORMAL);
    ShowWindow(child, SW_SHOW);
    EXPECT_EQ(GetForegroundWindow(), f);
    qvtest::Drain();

    ShowWindow(f, SW_MINIMIZE);
    size = log.Of({WM_SIZE}).back();
    EXPECT_EQ(size.window, f);
    EXPECT_EQ(size.wParam, SIZE_MINIMIZED);
    EXPECT_EQ(size.lParam, 0);
    EXPECT_TRUE(IsIconic(f));
    // Minimising the only visible frame leaves no foreground window.
    EXPECT_EQ(GetForegroundWindow(), kNoWindow);
    WindowPlacement placement;
    GetWindowPlacement(f, placement);
    EXPECT_EQ(placement.showCommand, SW_SHOWMINIMIZED);
    // The normal position is the creation position plus the outer size: 100+646 by 50+509.
    EXPECT_TRUE(SameRect(placement.normalPosition, Rect{100, 50, 100 + 646, 50 + 509}));
    InvalidateRect(child, nullptr, false);
    Rect update;
    // While the frame is minimised its child gathers no update region.
    EXPECT_FALSE(GetUpdateRect(child, update)) << "a minimised frame's child collects paints";

    ShowWindow(f, SW_RESTORE);
    size = log.Of({WM_SIZE}).back();
    EXPECT_EQ(size.wParam, SIZE_RESTORED);
    EXPECT_EQ(size.lParam, MakeLParam(640, 480));
    EXPECT_TRUE(GetUpdateRect(child, update));
    // Restoring invalidates the child's whole client, 624x480 with the scroll bar excluded.
    EXPECT_TRUE(SameRect(update, Rect{0, 0, 624, 480}));
    qvtest::Drain();
    DestroyWindow(f);

    // A hidden window reports the normal show state, so setting its placement shows it.
    Window h = CreateWindow(cls, "", frameStyle, 0, 0, 10, 10, kNoWindow);
    GetWindowPlacement(h, placement);
    EXPECT_EQ(placement.showCommand, SW_SHOWNORMAL);
    placement.normalPosition = Rect{10, 20, 310, 220};
    SetWindowPlacement(h, placement);
    EXPECT_TRUE(IsWindowVisible(h));
    Rect r;
    GetWindowRect(h, r);
    EXPECT_TRUE(SameRect(r, Rect{10, 20, 310, 220}));
    qvtest::Drain();
    DestroyWindow(h);
}

TEST_F(WindowModelTest, ScrollInfoClampsAndShowsHidesOrDisablesTheBar) {
    std::string cls = qvtest::NewClass(DefWindowProc);
    // A one-pixel border on a 202x202 window leaves a 200x200 client.
    Window w = CreateWindow(cls, "", WS_BORDER, 0, 0, 202, 202, kNoWindow);
    ScrollInfo si;
    si.mask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.min = 0;
    si.max = 1000;
    si.page = 300;
    si.pos = 900;
    // The largest position is max - page + 1 = 1000 - 300 + 1 = 701, so 900 is clamped to it.
    EXPECT_EQ(SetScrollInfo(w, SB_HORZ, si), 701);
    WindowInfo info;
    GetWindowInfo(w, info);
    EXPECT_TRUE(info.horizontal.visible);
    EXPECT_TRUE(info.horizontal.enabled);
    // The shown horizontal bar takes 16 pixels off the client height.
    EXPECT_EQ(info.client.Height(), 200 - 16);

    si.max = 100;
    si.page = 200;
    si.mask |= SIF_DISABLENOSCROLL;
    EXPECT_EQ(SetScrollInfo(w, SB_HORZ, si), 0);
    GetWindowInfo(w, info);
    EXPECT_TRUE(info.horizontal.visible) << "disable-no-scroll must not hide the bar";
    EXPECT_FALSE(info.horizontal.enabled);
    // Range 0..100 holds 101 units, so the page of 200 is clamped to 101 and the position to 100 -
    // 101 + 1 = 0.
    EXPECT_EQ(info.horizontal.page, 101u);

    si.mask = SIF_RANGE | SIF_PAGE | SIF_POS;
    SetScrollInfo(w, SB_HORZ, si);
    GetWindowInfo(w, info);
    // The same values without SIF_DISABLENOSCROLL hide the bar and give its height back to the
    // client.
    EXPECT_FALSE(info.horizontal.visible);
    EXPECT_EQ(info.client.Height(), 200);
    DestroyWindow(w);
}

TEST_F(WindowModelTest, SystemMenuItemsCheckAndGray) {
    std::string cls = qvtest::NewClass(DefWindowProc);
    Window f =
        CreateWindow(cls, "", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 100, 100, kNoWindow);
    Window child = CreateWindow(cls, "", WS_CHILD, 0, 0, 10, 10, f);
    Menu m = GetSystemMenu(f, false);
    ASSERT_NE(m, kNoMenu);
    // Repeated calls return the same menu handle; a child window has none.
    EXPECT_EQ(GetSystemMenu(f, false), m);
    EXPECT_EQ(GetSystemMenu(child, false), kNoMenu);
    // The style has a minimise box but no maximise box, and the maximise item is expected grayed.
    EXPECT_EQ(GetMenuState(m, SC_MAXIMIZE, MF_BYCOMMAND), static_cast<std::uint32_t>(MF_GRAYED));
    EXPECT_EQ(GetMenuState(m, SC_CLOSE, MF_BYCOMMAND), 0u);

    const int before = GetMenuItemCount(m);
    AppendMenu(m, MF_SEPARATOR, 0, "");
    AppendMenu(m, MF_STRING, 104, "Ctrl key down");
    EXPECT_EQ(GetMenuItemCount(m), before + 2);
    // CheckMenuItem and EnableMenuItem return the item's previous state, so the second check
    // returns MF_CHECKED.
    EXPECT_EQ(CheckMenuItem(m, 104, MF_BYCOMMAND | MF_CHECKED), 0u);
    EXPECT_EQ(GetMenuState(m, 104, MF_BYCOMMAND), static_cast<std::uint32_t>(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(m, 104, MF_BYCOMMAND | MF_UNCHECKED),
              static_cast<std::uint32_t>(MF_CHECKED));
    EXPECT_EQ(EnableMenuItem(m, 104, MF_BYCOMMAND | MF_GRAYED), 0u);
    EXPECT_EQ(GetMenuState(m, 104, MF_BYCOMMAND), static_cast<std::uint32_t>(MF_GRAYED));
    EXPECT_EQ(GetMenuState(m, 999, MF_BYCOMMAND), kMenuItemNotFound);
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, f), 0u);  // headless chooses nothing

    DestroyWindow(f);
    // Once the window is gone its system menu handle is invalid and the count is -1.
    EXPECT_EQ(GetMenuItemCount(m), -1) << "the system menu outlived its window";
}

TEST_F(WindowModelTest, OneDefaultItemPerMenu) {
    const Menu sub = CreatePopupMenu();
    AppendMenu(sub, MF_STRING, 7, "inner");
    const Menu m = CreatePopupMenu();
    AppendMenu(m, MF_STRING | MFS_DEFAULT, 1, "one");  // the mark is not appended
    AppendMenu(m, MF_SEPARATOR, 0, "");
    AppendMenu(m, MF_STRING, 2, "two");
    AppendMenu(m, MF_POPUP, sub, "sub");
    auto defaults = [m] {
        std::vector<std::uintptr_t> ids;
        for (const MenuItem& item : GetMenuItems(m)) {
            if (item.flags & MFS_DEFAULT) {
                ids.push_back(item.id);
            }
        }
        return ids;
    };
    EXPECT_TRUE(defaults().empty());

    // True selects by position: position 0 is the item with command 1.
    ASSERT_TRUE(SetMenuDefaultItem(m, 0, true));
    EXPECT_EQ(defaults(), std::vector<std::uintptr_t>{1});
    EXPECT_EQ(GetMenuState(m, 1, MF_BYCOMMAND), static_cast<std::uint32_t>(MFS_DEFAULT));
    ASSERT_TRUE(SetMenuDefaultItem(m, 2, false));  // by command: the mark moves
    EXPECT_EQ(defaults(), std::vector<std::uintptr_t>{2});

    // Nothing found: the mark stays where it was. A submenu's command is not this menu's.
    EXPECT_FALSE(SetMenuDefaultItem(m, 4, true));
    // Position 4 is past the last of the four items, and no item has command 99.
    EXPECT_FALSE(SetMenuDefaultItem(m, 99, false));
    EXPECT_FALSE(SetMenuDefaultItem(m, 7, false));
    // An invalid menu fails too, and none of these failures moves the mark from command 2.
    EXPECT_FALSE(SetMenuDefaultItem(kNoMenu, 0, true));
    EXPECT_EQ(defaults(), std::vector<std::uintptr_t>{2});
    EXPECT_EQ(GetMenuState(sub, 7, MF_BYCOMMAND), 0u);
    DestroyMenu(m);
}

TEST_F(WindowModelTest, FocusMovesWithKillThenSetAndFollowsActivation) {
    MessageLog log;
    std::string cls = qvtest::LoggingClass(log);
    Window a = CreateWindow(cls, "a", WS_CAPTION, 0, 0, 100, 100, kNoWindow);
    Window b = CreateWindow(cls, "b", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, a);
    ShowWindow(a, SW_SHOW);
    EXPECT_EQ(GetForegroundWindow(), a);
    // Showing a activates it, and default activation gives it the focus.
    EXPECT_EQ(GetFocus(), a);  // the default WM_ACTIVATE handling

    // SetFocus returns the previous focus holder.
    EXPECT_EQ(SetFocus(b), a);
    auto focus = log.Of({WM_KILLFOCUS, WM_SETFOCUS});
    ASSERT_GE(focus.size(), 2u);
    // The last two focus messages belong to SetFocus(b); a's focus on activation was logged before
    // them.
    const Logged& kill = focus[focus.size() - 2];
    const Logged& set = focus.back();
    EXPECT_EQ(kill.window, a);
    EXPECT_EQ(kill.message, WM_KILLFOCUS);
    // The losing window's wParam names the gainer and the gainer's names the loser, and the kill
    // comes first.
    EXPECT_EQ(kill.wParam, b);
    EXPECT_EQ(set.window, b);
    EXPECT_EQ(set.message, WM_SETFOCUS);
    EXPECT_EQ(set.wParam, a);

    // Showing a new top-level window activates it: a gets WA_INACTIVE and b loses the focus.
    Window c = CreateWindow(cls, "c", WS_CAPTION | WS_VISIBLE, 0, 0, 100, 100, kNoWindow);
    EXPECT_EQ(GetForegroundWindow(), c);
    EXPECT_EQ(GetFocus(), c);
    auto activations = log.Of({WM_ACTIVATE});
    bool aDeactivated = false;
    for (const Logged& e : activations) {
        aDeactivated = aDeactivated || (e.window == a && LoWord(e.wParam) == WA_INACTIVE);
    }
    EXPECT_TRUE(aDeactivated);
    EXPECT_EQ(log.Of({WM_KILLFOCUS}).back().window, b);

    // EnableWindow returns whether the window was disabled before the call: false here, true on
    // re-enabling.
    EXPECT_FALSE(EnableWindow(b, false));
    EXPECT_FALSE(IsWindowEnabled(b));
    EXPECT_EQ(log.Of({WM_ENABLE}).back().wParam, 0u);
    EXPECT_TRUE(EnableWindow(b, true));

    qvtest::Drain();
    DestroyWindow(c);
    DestroyWindow(a);
    // With every window destroyed no window keeps the focus.
    EXPECT_EQ(GetFocus(), kNoWindow);
}

}  // namespace
