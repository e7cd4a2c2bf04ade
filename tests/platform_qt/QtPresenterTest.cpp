// The Qt presenter under Qt's offscreen platform: what the widgets show, what the user's
// actions send to the windows, and the desktop's clipboard, tray and boxes.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/PresenterInput.h"
#include "platform/Surface.h"
#include "platform/qt/QtPresenterFactory.h"
#include "platform/qt/QtTestDriver.h"
#include "tests/platform_qt/QtFixture.h"

namespace qvtest {
namespace {

namespace drv = platform::qt::testing;
using namespace platform;

// ----- Painting -----

// An image of w x h whose every pixel says where it is and which pattern it belongs to.
std::vector<std::uint32_t> Pattern(int w, int h, std::uint32_t tag) {
    // One 32-bit value per pixel: the tag in bits 16 and up, y in bits 8 to 15, x in the low byte.
    // For example, tag 0x11 at x=3, y=2 gives 0x110203. Values stay distinct while x and y are
    // below 256, which holds for every size used here.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Row-major order, matching the layout that PaintWith and Shown compare against.
            pixels[static_cast<std::size_t>(y) * w + x] = (tag << 16) | (y << 8) | x;
        }
    }
    return pixels;
}

// Paints the whole surface with pixels, with only damage invalidated: only the damaged
// part may reach the desktop.
void PaintWith(Window w, const Rect& damage, const std::vector<std::uint32_t>& pixels) {
    // The invalidation is made without erasing. The loop below then overwrites the entire surface,
    // so any pixel outside damage that reaches the desktop shows the presenter sent more than the
    // damaged part.
    InvalidateRect(w, &damage, false);
    PaintStruct paint;
    ASSERT_TRUE(BeginPaint(w, paint));
    Surface* surface = GetWindowSurface(w);
    ASSERT_NE(surface, nullptr);
    for (int y = 0; y < surface->Height(); ++y) {
        // pixels is read with the surface's own width as the row stride, so it must hold at least
        // Width() x Height() values.
        std::copy_n(pixels.data() + static_cast<std::size_t>(y) * surface->Width(),
                    surface->Width(), surface->Row(y));
    }
    EndPaint(w, paint);
}

// EXPECT rather than ASSERT, because gtest's fatal assertions need a void function. On failure the
// grab's pixels come back as they are, and the caller's comparison fails instead.
std::vector<std::uint32_t> Shown(Window w) {
    drv::Grab grab;
    EXPECT_TRUE(drv::GrabClient(w, grab));
    return grab.pixels;
}

TEST_F(QtTest, TheWidgetShowsExactlyThePaintedPixels) {
    constexpr int kW = 40;
    constexpr int kH = 30;
    const Window w = TopLevel(WS_POPUP | WS_VISIBLE, kW, kH);
    ASSERT_TRUE(drv::WidgetVisible(w));

    std::vector<std::uint32_t> expected = Pattern(kW, kH, 0x11);
    // A full-size damage rectangle, so the first paint must replace everything shown.
    PaintWith(w, Rect{0, 0, kW, kH}, expected);
    Pump();
    EXPECT_EQ(Shown(w), expected);

    // A small paint changes only its own rectangle, at its place.
    const std::vector<std::uint32_t> second = Pattern(kW, kH, 0x22);
    // The fields are left, top, right, bottom with exclusive right and bottom edges. This covers x
    // 5..14 and y 6..11, which is 60 pixels taken from pattern 0x22.
    const Rect damage{5, 6, 15, 12};
    PaintWith(w, damage, second);
    Pump();
    for (int y = damage.top; y < damage.bottom; ++y) {
        for (int x = damage.left; x < damage.right; ++x) {
            expected[y * kW + x] = second[y * kW + x];
        }
    }
    EXPECT_EQ(Shown(w), expected);

    // A scroll moves what is shown with the surface; the part still covered must match.
    ASSERT_TRUE(ScrollWindowEx(w, 3, -2));
    Pump();
    const std::vector<std::uint32_t> shown = Shown(w);
    ASSERT_EQ(shown.size(), expected.size());
    for (int y = 0; y < kH - 2; ++y) {
        for (int x = 3; x < kW; ++x) {
            ASSERT_EQ(shown[y * kW + x], expected[(y + 2) * kW + (x - 3)]) << x << "," << y;
        }
    }
}

TEST_F(QtTest, AChildWithABorderShowsItsClientAreaInsideIt) {
    const Window top = TopLevel(WS_POPUP | WS_VISIBLE, 60, 50);
    // With WS_BORDER the client area is smaller than 22 x 12, so the pattern is sized from
    // GetClientRect. Shown grabs only the client area, so the border must not appear in it.
    const Window child =
        CreateWindow(LoggingClass(log_), "", WS_CHILD | WS_VISIBLE | WS_BORDER, 7, 9, 22, 12, top);
    Pump();
    Rect client;
    ASSERT_TRUE(GetClientRect(child, client));
    const std::vector<std::uint32_t> pixels = Pattern(client.Width(), client.Height(), 0x33);
    PaintWith(child, client, pixels);
    Pump();
    EXPECT_EQ(Shown(child), pixels);
}

// ----- Titles -----

TEST_F(QtTest, TitlesOfAnyBytesAreShownSafely) {
    const Window w = TopLevel(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80);
    // A case whose shown is empty is checked only against the length and control-character limits
    // below.
    struct Case {
        const char* name;
        std::string text;
        std::string shown;  // UTF-8; empty: only checked to be safe
    };
    // Bytes are read as Latin-1, so each byte of 0x80 and above becomes two UTF-8 bytes. This
    // holds for invalid UTF-8 too: 0xC3 becomes C3 83. The 12-byte control case is built with an
    // explicit length so the embedded NUL survives. Its NUL, CR, LF, ESC and 0x7F each become one
    // space, which keeps it at 12 characters. "[*]" must stay literal.
    const std::vector<Case> cases = {
        {"Latin-1 bytes", "caf\xE9 \xA9", "caf\xC3\xA9 \xC2\xA9"},
        {"control characters", std::string("a\0b\r\n\x1b[31mc\x7f", 12), "a b   [31mc "},
        {"invalid UTF-8", "\xC3\x28\xFF\xFE", "\xC3\x83(\xC3\xBF\xC3\xBE"},
        {"Qt's placeholder", "desk[*]top", "desk[*]top"},
        {"64 KB", std::string(64 * 1024, 'x'), ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetWindowText(w, c.text));
        Pump();
        const std::string shown = drv::ShownTitle(w);
        if (!c.shown.empty()) {
            EXPECT_EQ(shown, c.shown) << c.name;
        }
        // Every title, including the 64 KB one, must come back at most 1024 bytes long with no
        // byte below 0x20.
        EXPECT_LE(shown.size(), 1024u) << c.name;
        for (char ch : shown) {
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << c.name;
        }
    }
}

// ----- Clipboard -----

TEST_F(QtTest, ClipboardConvertsAtTheDesktopAndDoesNotEchoItsOwnWrites) {
    const Window viewer = TopLevel(WS_POPUP, 10, 10);
    SetClipboardViewer(viewer);
    Pump();
    // A baseline count is taken because joining the viewer chain may itself have logged notices.
    const auto drawNotices = [&] { return log_.Of({WM_DRAWCLIPBOARD}).size(); };
    const std::size_t joined = drawNotices();

    // Ours: Latin-1 in, UTF-8 on the desktop, nothing reported back.
    ASSERT_TRUE(Presenter().SetClipboardText("caf\xE9"));
    Pump(50);
    EXPECT_EQ(drv::DesktopClipboard(), "caf\xC3\xA9");
    EXPECT_EQ(Presenter().GetClipboardText(), "caf\xE9");
    EXPECT_TRUE(Presenter().ClipboardHasText());
    // Pending presenter input is flushed and pumped first, so any echo of the presenter's own
    // write would have reached the log before the count is compared.
    platform::FlushPresenterInput();
    Pump(50);
    EXPECT_EQ(drawNotices(), joined);

    // Another program's: UTF-8 in, Latin-1 out, '?' for what Latin-1 lacks; reported.
    drv::SetDesktopClipboard("\xE2\x82\xAC 5 \xC3\xA0 la carte");
    EXPECT_TRUE(PumpUntil([&] { return drawNotices() > joined; }));
    EXPECT_EQ(Presenter().GetClipboardText(), "? 5 \xE0 la carte");
    // The platform-level call must agree with the presenter's own answer.
    EXPECT_EQ(platform::GetClipboardText(), "? 5 \xE0 la carte");

    ASSERT_TRUE(Presenter().EmptyClipboard());
    Pump();
    EXPECT_FALSE(Presenter().ClipboardHasText());
    EXPECT_EQ(drv::DesktopClipboard(), "");
    // The viewer leaves the chain before TearDown destroys it.
    ChangeClipboardChain(viewer, kNoWindow);
}

// ----- Tray -----

TEST_F(QtTest, TrayIconNeedsATrayAndReportsClicks) {
    const Window w = TopLevel(WS_POPUP, 10, 10);
    NotifyIconData data;
    data.window = w;
    data.id = 7;
    data.callbackMessage = WM_USER + 2;
    data.icon = 159;
    data.tip = "QORView";

    // The offscreen desktop has no tray.
    EXPECT_FALSE(ShellNotifyIcon(NIM_ADD, data));
    EXPECT_EQ(drv::TrayIconCount(), 0);

    // trayAvailable ORs this flag with the desktop's answer, so the add now succeeds.
    gStandInTray = true;
    ASSERT_TRUE(ShellNotifyIcon(NIM_ADD, data));
    EXPECT_EQ(drv::TrayIconCount(), 1);
    EXPECT_EQ(drv::TrayToolTip(0), "QORView");

    const std::pair<drv::TrayClick, MessageId> clicks[] = {
        {drv::TrayClick::kLeft, WM_LBUTTONUP},
        {drv::TrayClick::kRight, WM_RBUTTONUP},
        {drv::TrayClick::kDouble, 0x0203},
    };
    for (const auto& [click, mouse] : clicks) {
        // Counts are taken before each click because the log keeps every earlier callback.
        const std::size_t before = log_.Of({WM_USER + 2}).size();
        ASSERT_TRUE(drv::ClickTrayIcon(0, click));
        ASSERT_TRUE(PumpUntil([&] { return log_.Of({WM_USER + 2}).size() > before; }));
        const Logged got = log_.Of({WM_USER + 2}).back();
        // The callback message carries the icon id in wParam and the mouse message in lParam.
        EXPECT_EQ(got.wParam, 7u);
        EXPECT_EQ(static_cast<MessageId>(got.lParam), mouse);
    }

    // The tab in the tip must show as a space.
    data.tip = "changed\ttip";
    EXPECT_TRUE(ShellNotifyIcon(NIM_MODIFY, data));
    EXPECT_EQ(drv::TrayToolTip(0), "changed tip");
    EXPECT_TRUE(ShellNotifyIcon(NIM_DELETE, data));
    // The icon is already gone, so a second delete fails and the count stays at zero.
    EXPECT_FALSE(ShellNotifyIcon(NIM_DELETE, data));
    EXPECT_EQ(drv::TrayIconCount(), 0);
}

// ----- Message boxes -----

TEST_F(QtTest, MessageBoxAnswersWithTheClickedButton) {
    struct Case {
        std::uint32_t flags;
        int defaultButton;
        int click;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONERROR, IDOK, IDOK},
        {MB_OKCANCEL, IDOK, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO, IDYES},
        {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO, IDNO},
    };
    for (const Case& c : cases) {
        // The caller waits on a thread of its own, as the program's GUI thread does.
        std::future<int> answer = std::async(std::launch::async, [&] {
            return platform::MessageBox(kNoWindow, std::string("line\n\x01text", 10), "caption",
                                        c.flags);
        });
        ASSERT_TRUE(PumpUntil([] { return !drv::MessageBoxText().empty(); }));
        // The driver reports the caption and text joined by '|'. The 0x01 byte counted in the
        // 10-byte message must show as a space.
        EXPECT_EQ(drv::MessageBoxText(), "caption|line\n text");
        // MB_DEFBUTTON2 on a Yes/No box makes No the default. The last two cases then click each
        // button against that default.
        EXPECT_EQ(drv::MessageBoxDefaultButton(), c.defaultButton);
        ASSERT_TRUE(drv::ClickMessageBoxButton(c.click));
        ASSERT_TRUE(PumpUntil([&] {
            return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        }));
        EXPECT_EQ(answer.get(), c.click) << c.flags;
    }
}

// ----- System menu (F8) and popup menus -----

class SystemMenuTest : public QtTest {
protected:
    // Adds a separator plus one plain, one checked and one grayed item after the system menu's own
    // entries. Tests read them from the end of the list.
    Window Framed() {
        const Window w = TopLevel(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE, 120, 90);
        const Menu menu = GetSystemMenu(w, false);
        AppendMenu(menu, MF_SEPARATOR, 0, "");
        AppendMenu(menu, MF_STRING, 111, "Request screen refresh");
        AppendMenu(menu, MF_STRING | MF_CHECKED, 104, "Ctrl key down");
        AppendMenu(menu, MF_STRING | MF_GRAYED, 106, "Alt key down");
        DrawMenuBar(w);
        Pump();
        return w;
    }
    std::vector<Logged> Keys() const { return log_.Of({WM_KEYDOWN, WM_KEYUP}); }
};

TEST_F(SystemMenuTest, F8OpensTheSystemMenuAndItsChoiceIsASystemCommand) {
    const Window w = Framed();
    drv::PressF8(w);
    Pump();
    ASSERT_TRUE(drv::SystemMenuOpen());
    const std::vector<std::string> items = drv::SystemMenuItems();
    ASSERT_GE(items.size(), 4u);
    // The driver renders a separator as "-", a checked item with "[x]" and a grayed item with
    // "(gray)".
    EXPECT_EQ(std::vector<std::string>(items.end() - 4, items.end()),
              (std::vector<std::string>{"-", "Request screen refresh", "Ctrl key down[x]",
                                        "Alt key down(gray)"}));
    EXPECT_FALSE(drv::ChooseSystemMenuItem(106));  // gray: cannot be chosen

    ASSERT_TRUE(drv::ChooseSystemMenuItem(111));
    // The chosen item's id arrives as the wParam of a WM_SYSCOMMAND.
    ASSERT_TRUE(PumpUntil([&] { return !log_.Of({WM_SYSCOMMAND}).empty(); }));
    EXPECT_EQ(log_.Of({WM_SYSCOMMAND}).back().wParam, 111u);
    EXPECT_FALSE(drv::SystemMenuOpen());
    EXPECT_TRUE(Keys().empty()) << "F8 itself is not a key for the program";
}

TEST_F(SystemMenuTest, F8TwiceSendsOneF8) {
    const Window w = Framed();
    drv::PressF8(w);
    Pump();
    ASSERT_TRUE(drv::SystemMenuOpen());
    // A second F8 while the menu is open closes it and reaches the program as a key.
    drv::PressF8(w);
    ASSERT_TRUE(PumpUntil([&] { return Keys().size() >= 2; }));
    // After two keys have arrived, an extra pump lets any duplicate show up before the exact count
    // of two is checked.
    Pump(50);
    const std::vector<Logged> keys = Keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].message, WM_KEYDOWN);
    EXPECT_EQ(keys[1].message, WM_KEYUP);
    EXPECT_EQ(keys[0].wParam, 0x77u);
    EXPECT_EQ(keys[1].wParam, 0x77u);
    EXPECT_FALSE(drv::SystemMenuOpen());
    EXPECT_TRUE(log_.Of({WM_SYSCOMMAND}).empty());
}

TEST_F(QtTest, PopupMenuAnswersOnceWithTheChoiceOrNothing) {
    const std::vector<MenuItem> items = {
        {109, MFS_DEFAULT, "About QORView"}, {0, MF_SEPARATOR, ""}, {40001, 0, "Close QORView"}};
    // Each round checks that the callback fires exactly once: with the chosen id, or with 0 when
    // the menu is closed without a choice.
    for (const std::uint32_t choice : {40001u, 0u}) {
        std::vector<std::uint32_t> answers;
        Presenter().ShowPopupMenu(items, kNoWindow, 10, 10,
                                  [&](std::uint32_t command) { answers.push_back(command); });
        Pump();
        if (choice != 0) {
            ASSERT_TRUE(drv::ChoosePopupMenuItem(choice));
        } else {
            ASSERT_TRUE(drv::ClosePopupMenu());
        }
        // A short timed pump gives a second, unwanted callback time to arrive.
        Pump(20);
        EXPECT_EQ(answers, std::vector<std::uint32_t>{choice});
    }
}

// ----- What the window manager does -----

TEST_F(QtTest, WindowManagerGeometryAndStateReachTheModel) {
    const Window w = TopLevel(WS_POPUP | WS_VISIBLE, 100, 80);
    // x 30, y 40, width 200, height 150 gives the rect 30,40 to 230,190.
    drv::WindowManagerPlaces(w, 30, 40, 200, 150);
    Rect r;
    ASSERT_TRUE(PumpUntil([&] { return GetWindowRect(w, r) && r.left == 30 && r.right == 230; }));
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.bottom, 190);

    // Degenerate sizes from a window manager stay within bounds.
    drv::WindowManagerPlaces(w, 0, 0, 0, 0);
    // A width below 200 shows the zero-size placement was applied. The width must then not be
    // negative.
    ASSERT_TRUE(PumpUntil([&] { return GetWindowRect(w, r) && r.Width() < 200; }));
    EXPECT_GE(r.Width(), 0);

    drv::WindowManagerMinimises(w);
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(w); }));
    drv::WindowManagerRestores(w);
    EXPECT_TRUE(PumpUntil([&] { return !IsIconic(w); }));

    // The close box asks; the program decides (the window stays).
    drv::WindowManagerCloses(w);
    // (Minimise and restore came as system commands before it.)
    ASSERT_TRUE(PumpUntil([&] {
        const auto commands = log_.Of({WM_SYSCOMMAND});
        return !commands.empty() && (commands.back().wParam & 0xFFF0) == SC_CLOSE;
    }));
    // The presenter only reports the close; the widget is still there afterwards.
    EXPECT_TRUE(drv::HasWidget(w));
}

TEST_F(QtTest, ScrollBarsFollowTheModelAndReportTheirMoves) {
    const Window top = TopLevel(WS_POPUP | WS_VISIBLE, 200, 150);
    const Window child = CreateWindow(LoggingClass(log_), "", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0,
                                      0, 120, 100, top);
    ScrollInfo info;
    info.mask = SIF_ALL;
    info.min = 0;
    info.max = 399;
    info.page = 100;
    info.pos = 50;
    // The model range is 0..399 with a page of 100. The widget's maximum must be 399 - 100 + 1 =
    // 300, so that value plus page covers the last 100 positions.
    SetScrollInfo(child, SB_VERT, info);
    Pump();
    const drv::ShownScrollBar bar = drv::ScrollBarOf(child, true);
    EXPECT_TRUE(bar.visible);
    EXPECT_EQ(bar.maximum, 300);
    EXPECT_EQ(bar.page, 100);
    EXPECT_EQ(bar.value, 50);
    // Only WS_VSCROLL was given, so the horizontal bar stays hidden.
    EXPECT_FALSE(drv::ScrollBarOf(child, false).visible);

    drv::PageScrollBar(child, true);
    drv::DragScrollBar(child, true, 123);
    // One page step and one drag must give three WM_VSCROLL messages: page down, then track and
    // final position. Both of the last two carry 123 in the high word.
    ASSERT_TRUE(PumpUntil([&] { return log_.Of({WM_VSCROLL}).size() >= 3; }));
    const std::vector<Logged> moves = log_.Of({WM_VSCROLL});
    EXPECT_EQ(LoWord(moves[0].wParam), SB_PAGEDOWN);
    EXPECT_EQ(LoWord(moves[1].wParam), SB_THUMBTRACK);
    EXPECT_EQ(HiWord(moves[1].wParam), 123);
    EXPECT_EQ(LoWord(moves[2].wParam), SB_THUMBPOSITION);
    EXPECT_EQ(HiWord(moves[2].wParam), 123);
}

}  // namespace
}  // namespace qvtest
