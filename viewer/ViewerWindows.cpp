#include "viewer/ViewerWindows.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>

#include "log/ViewerLog.h"
#include "platform/Surface.h"
#include "platform/Sync.h"
#include "rfb/AgentNotify.h"
#include "rfb/ClientConnection.h"
#include "rfb/Exceptions.h"
#include "rfb/ImageRegion.h"
#include "rfb/ViewerOptions.h"
#include "viewer/AboutBox.h"

namespace {

ViewerLog& Log() {
    return TheViewerLog();
}

using platform::LParam;
using platform::LResult;
using platform::MessageId;
using platform::Rect;
using platform::Window;
using platform::WParam;

// Private messages of the frame window: work the reader thread hands to the GUI thread.
constexpr MessageId kFramebufferResized = platform::WM_APP + 1;
constexpr MessageId kRestoreOnBell = platform::WM_APP + 2;

constexpr std::uint32_t kButtonFace = 0x00F0F0F0;  // 0x00BBGGRR
constexpr std::uint32_t kBlack = 0x00000000;
constexpr int kFrameIcon = 159;

constexpr std::uint32_t kFrameStyle = platform::WS_CAPTION | platform::WS_SYSMENU |
                                      platform::WS_MINIMIZEBOX | platform::WS_CLIPCHILDREN;
constexpr std::uint32_t kScrollStyle = platform::WS_CHILD | platform::WS_CLIPSIBLINGS |
                                       platform::WS_CLIPCHILDREN | platform::WS_BORDER;
constexpr std::uint32_t kDrawingStyle = platform::WS_CHILD | platform::WS_CLIPSIBLINGS;

// Character messages the drawing window swallows (translation is the keyboard's job).
constexpr MessageId kDeadChar = 0x0103;
constexpr MessageId kSysChar = 0x0106;
constexpr MessageId kSysDeadChar = 0x0107;

constexpr int VK_CONTROL = 17;
constexpr int VK_MENU = 18;

// The drawing window's class cursor for each local-cursor choice.
int DrawingCursor(int localCursor) {
    switch (localCursor) {
        case 0:
            return 153;
        case 2:
            return platform::IDC_ARROW;
        case 3:
            return 164;
        default:
            return 105;
    }
}

// Window pixels beyond this would make scroll arithmetic overflow an int; no display
// comes near it, so a larger scaled image is cut there.
constexpr long long kMaxImageExtent = 1 << 28;

int ScaledExtent(int fbExtent, int num, int den) {
    if (den < 1) {
        return fbExtent;
    }
    const long long v = static_cast<long long>(num) * fbExtent / den;
    return static_cast<int>(std::clamp<long long>(v, 0, kMaxImageExtent));
}

long long FloorDiv(long long a, long long b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

long long CeilDiv(long long a, long long b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

ViewerWindows* ViewOf(Window window) {
    return reinterpret_cast<ViewerWindows*>(platform::GetWindowUserData(window));
}

bool IsPointerMessage(MessageId message) {
    switch (message) {
        case platform::WM_MOUSEMOVE:
        case platform::WM_LBUTTONDOWN:
        case platform::WM_LBUTTONUP:
        case platform::WM_RBUTTONDOWN:
        case platform::WM_RBUTTONUP:
        case platform::WM_MBUTTONDOWN:
        case platform::WM_MBUTTONUP:
        case platform::WM_MOUSEWHEEL:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ----- Construction ----------------------------------------------------------------------

ViewerWindows::ViewerWindows(ClientConnection& owner)
    : session(owner), options(owner.MutableOptions()), input(std::make_unique<ViewerInput>()) {}

ViewerWindows::~ViewerWindows() {
    const Window f = frame;
    if (f != platform::kNoWindow && platform::IsWindow(f) &&
        platform::GetWindowThreadId(f) == platform::CurrentThreadId()) {
        DestroyWindows();
        return;
    }
    // Windows we cannot destroy from here must at least not lead back to us.
    for (Window w : {f, scrollWindow, drawingWindow.load()}) {
        if (w != platform::kNoWindow) {
            platform::SetWindowUserData(w, 0);
        }
    }
}

void ViewerWindows::SetInput(std::unique_ptr<ViewerInput> replacement) {
    input = replacement ? std::move(replacement) : std::make_unique<ViewerInput>();
}

ViewerWindows::Layout ViewerWindows::CurrentLayout() const {
    Layout l;
    l.imageW = imageW;
    l.imageH = imageH;
    l.viewW = viewW;
    l.viewH = viewH;
    l.scrollX = scrollX;
    l.scrollY = scrollY;
    l.frameW = frameW;
    l.frameH = frameH;
    return l;
}

void ViewerWindows::RegisterClasses() {
    platform::WindowClass frameClass;
    frameClass.name = kFrameClass;
    frameClass.proc = FrameProc;
    frameClass.background = kButtonFace;
    frameClass.cursor = platform::IDC_ARROW;
    frameClass.icon = kFrameIcon;
    platform::RegisterClass(frameClass);

    platform::WindowClass scrollClass;
    scrollClass.name = kScrollClass;
    scrollClass.proc = ScrollProc;
    scrollClass.background = kBlack;
    scrollClass.cursor = platform::IDC_ARROW;
    platform::RegisterClass(scrollClass);

    // The first session's choice of local cursor stays with the class, as registering
    // a class again changes nothing.
    platform::WindowClass drawingClass;
    drawingClass.name = kDrawingClass;
    drawingClass.proc = DrawingProc;
    drawingClass.background = kBlack;
    drawingClass.cursor = DrawingCursor(options.localCursor);
    platform::RegisterClass(drawingClass);
}

void ViewerWindows::CreateWindows() {
    RegisterClasses();
    const LParam self = reinterpret_cast<LParam>(this);

    frame = platform::CreateWindow(kFrameClass, kInitialTitle, kFrameStyle, platform::CW_USEDEFAULT,
                                   platform::CW_USEDEFAULT, platform::CW_USEDEFAULT,
                                   platform::CW_USEDEFAULT, platform::kNoWindow);
    platform::SetWindowUserData(frame, self);

    scrollWindow = platform::CreateWindow(kScrollClass, "", kScrollStyle, platform::CW_USEDEFAULT,
                                          platform::CW_USEDEFAULT, platform::CW_USEDEFAULT,
                                          platform::CW_USEDEFAULT, frame);
    platform::SetWindowUserData(scrollWindow, self);

    const platform::Menu menu = platform::GetSystemMenu(frame, false);
    platform::AppendMenu(menu, platform::MF_SEPARATOR, 0, "");
    platform::AppendMenu(menu, platform::MF_STRING, kRefresh, "Request screen refresh");
    platform::AppendMenu(menu, platform::MF_STRING, kSendCtrlEsc, "Send Ctrl-Esc");
    platform::AppendMenu(menu, platform::MF_STRING, kCtrlKey, "Ctrl key down");
    platform::AppendMenu(menu, platform::MF_STRING, kAltKey, "Alt key down");
    platform::AppendMenu(menu, platform::MF_SEPARATOR, 0, "");
    platform::AppendMenu(menu, platform::MF_STRING, kAbout, "&About Demo Viewer...");
    platform::DrawMenuBar(frame);

    drawingWindow = platform::CreateWindow(
        kDrawingClass, "", kDrawingStyle, platform::CW_USEDEFAULT, platform::CW_USEDEFAULT,
        platform::CW_USEDEFAULT, platform::CW_USEDEFAULT, scrollWindow);
    platform::SetWindowUserData(drawingWindow, self);

    initialClipboardSeen = false;
    nextClipboardViewer = platform::SetClipboardViewer(drawingWindow);
    // The tray icon comes with the display work.
}

void ViewerWindows::SetDrawingWindowText(const std::string& text) {
    platform::SetWindowText(drawingWindow, text);
}

// ----- Sizing and layout ---------------------------------------------------------------------

void ViewerWindows::SizeWindow(bool centre) {
    const Window f = frame;
    if (f == platform::kNoWindow) {
        return;
    }
    const Rect workArea = platform::GetWorkArea();
    const int waW = workArea.Width();
    const int waH = workArea.Height();
    Log().Print(2, "Screen work area is %d x %d\n", waW, waH);

    const int fbW = session.FramebufferWidth();
    const int fbH = session.FramebufferHeight();
    {
        omni_mutex_lock lock(session.ImageLock());
        if (options.scaling) {
            imageW = ScaledExtent(fbW, options.scaleNum, options.scaleDen);
            imageH = ScaledExtent(fbH, options.scaleNum, options.scaleDen);
        } else {
            imageW = fbW;
            imageH = fbH;
        }
    }

    Rect r{0, 0, imageW, imageH};
    platform::AdjustWindowRect(
        r, kScrollStyle & ~(platform::WS_BORDER | platform::WS_HSCROLL | platform::WS_VSCROLL));
    platform::AdjustWindowRect(r, kFrameStyle);
    const int rectW = r.Width();
    const int rectH = r.Height();

    frameW = std::min(rectW, waW);
    frameH = std::min(rectH, waH);
    // Room for the scroll bar that the cut dimension brings, when the other has it.
    if (waW < rectW && waH - frameH > 15) {
        frameH += 16;
    }
    if (waH < rectH && waW - frameW > 15) {
        frameW += 16;
    }

    platform::WindowPlacement placement;
    platform::GetWindowPlacement(f, placement);
    int left, top;
    if (centre) {
        left = (waW - frameW) / 2;
        top = (waH - frameH) / 2;
    } else {
        Rect current;
        if (placement.showCommand != platform::SW_SHOWNORMAL) {
            current = placement.normalPosition;
        } else {
            platform::GetWindowRect(f, current);
        }
        left = current.left - workArea.left;
        top = current.top - workArea.top;
        if (left + frameW > waW) {
            left = waW - frameW;
        }
        if (top + frameH > waH) {
            top = waH - frameH;
        }
    }
    placement.normalPosition = Rect{workArea.left + left, workArea.top + top,
                                    workArea.left + left + frameW, workArea.top + top + frameH};
    platform::SetWindowPlacement(f, placement);
    platform::SetForegroundWindow(f);
    LayoutWindows();
}

void ViewerWindows::StoreScroll(int x, int y) {
    omni_mutex_lock lock(session.ImageLock());
    scrollX = x;
    scrollY = y;
}

void ViewerWindows::LayoutWindows() {
    const Window f = frame;
    const Window drawing = drawingWindow;
    if (f == platform::kNoWindow || scrollWindow == platform::kNoWindow ||
        drawing == platform::kNoWindow) {
        return;
    }
    Rect client;
    platform::GetClientRect(f, client);
    platform::MoveWindow(scrollWindow, -1, -1, client.Width() + 2, client.Height() + 2);
    platform::ShowWindow(scrollWindow, platform::SW_SHOW);

    const int fbW = session.FramebufferWidth();
    const int fbH = session.FramebufferHeight();
    int cw = 0, ch = 0;
    bool haveClient = false;
    if (options.fitToWindow) {
        if (!platform::IsIconic(f)) {
            platform::ShowScrollBar(scrollWindow, platform::SB_BOTH, false);
            Rect sc;
            platform::GetClientRect(scrollWindow, sc);
            cw = sc.Width();
            ch = sc.Height();
            haveClient = true;
            if (cw < 1 || ch < 1) {
                return;
            }
            // The largest scale 100/d (d whole) at which the whole framebuffer fits. A
            // framebuffer far smaller than the window would give d = 0; 1 is the limit.
            long long d = std::max(static_cast<long long>(fbH) * 100 / ch,
                                   static_cast<long long>(fbW) * 100 / cw);
            d = std::max<long long>(d, 1);
            long long w, h;
            for (;;) {
                w = CeilDiv(static_cast<long long>(fbW) * 100, d);
                h = CeilDiv(static_cast<long long>(fbH) * 100, d);
                if (w <= cw && h <= ch) {
                    break;
                }
                ++d;
            }
            omni_mutex_lock lock(session.ImageLock());
            options.scaleNum = 100;
            options.scaleDen = static_cast<int>(d);
            options.ValidateScale();
            imageW = static_cast<int>(w);
            imageH = static_cast<int>(h);
        }
    } else {
        // One bar can take the room that makes the other necessary, hence twice.
        platform::ShowScrollBar(scrollWindow, platform::SB_VERT, client.Height() < imageH);
        platform::ShowScrollBar(scrollWindow, platform::SB_HORZ, client.Width() < imageW);
        Rect sc;
        platform::GetClientRect(scrollWindow, sc);
        platform::ShowScrollBar(scrollWindow, platform::SB_VERT, sc.Height() < imageH);
        platform::ShowScrollBar(scrollWindow, platform::SB_HORZ, sc.Width() < imageW);
    }
    if (!haveClient) {
        Rect sc;
        platform::GetClientRect(scrollWindow, sc);
        cw = sc.Width();
        ch = sc.Height();
    }

    const int x = imageW < cw ? (cw - imageW) / 2 : 0;
    const int y = imageH < ch ? (ch - imageH) / 2 : 0;
    viewW = std::min(cw, imageW);
    viewH = std::min(ch, imageH);
    platform::MoveWindow(drawing, x, y, viewW, viewH);
    platform::ShowWindow(drawing, platform::SW_SHOW);

    int newX = 0, newY = 0;
    if (!options.fitToWindow) {
        newX = std::max(0, std::min(scrollX, imageW - viewW));
        newY = std::max(0, std::min(scrollY, imageH - viewH));
    }
    const int oldX = scrollX;
    const int oldY = scrollY;
    platform::ScrollWindowEx(drawing, oldX - newX, oldY - newY);
    StoreScroll(newX, newY);

    if (options.fitToWindow) {
        platform::InvalidateRect(drawing, nullptr, false);
    } else {
        UpdateScrollBars();
    }
    platform::UpdateWindow(drawing);
}

void ViewerWindows::UpdateScrollBars() {
    if (scrollWindow == platform::kNoWindow) {
        return;
    }
    // The bar's maximum is inclusive: with 0..imageW - 1 and a page of viewW the thumb
    // can go exactly as far as the view can scroll, and an image that fits exactly
    // leaves the bar disabled instead of offering one pixel of travel.
    platform::ScrollInfo info;
    info.mask = platform::SIF_RANGE | platform::SIF_PAGE | platform::SIF_POS |
                platform::SIF_DISABLENOSCROLL;
    info.min = 0;
    info.max = std::max(imageW - 1, 0);
    info.page = static_cast<std::uint32_t>(std::max(viewW, 0));
    info.pos = scrollX;
    platform::SetScrollInfo(scrollWindow, platform::SB_HORZ, info, true);
    info.max = std::max(imageH - 1, 0);
    info.page = static_cast<std::uint32_t>(std::max(viewH, 0));
    info.pos = scrollY;
    platform::SetScrollInfo(scrollWindow, platform::SB_VERT, info, true);
}

bool ViewerWindows::ScrollBy(int dx, int dy) {
    dx = std::max(-scrollX, std::min(dx, imageW - viewW - scrollX));
    dy = std::max(-scrollY, std::min(dy, imageH - viewH - scrollY));
    if (dx == 0 && dy == 0) {
        return false;
    }
    StoreScroll(scrollX + dx, scrollY + dy);
    const Window drawing = drawingWindow;
    platform::ScrollWindowEx(drawing, -dx, -dy);
    UpdateScrollBars();
    platform::UpdateWindow(drawing);
    return true;
}

// ----- Invalidation and painting
// ------------------------------------------------------------------

void ViewerWindows::InvalidateImageRect(int left, int top, int right, int bottom) {
    const Window drawing = drawingWindow;
    if (drawing == platform::kNoWindow) {
        return;
    }
    // Called with the image lock held, so scale and scroll position are one pair.
    Rect r = ImageRectToWindow(left, top, right, bottom, options.scaling, options.scaleNum,
                               options.scaleDen, scrollX, scrollY);
    platform::InvalidateRect(drawing, &r, false);
}

void ViewerWindows::PaintImage() {
    const Window drawing = drawingWindow;
    if (drawing == platform::kNoWindow) {
        return;
    }
    if (!session.HasImage() || !session.IsConnected()) {
        // Nothing to show yet; validating keeps the queue from repeating the paint
        // until the reader starts (its start invalidates everything again).
        platform::PaintStruct ps;
        platform::BeginPaint(drawing, ps);
        platform::EndPaint(drawing, ps);
        return;
    }
    omni_mutex_lock lock(session.ImageLock());
    platform::PaintStruct ps;
    platform::BeginPaint(drawing, ps);
    platform::Surface* target = platform::GetWindowSurface(drawing);
    if (!ps.paint.Empty()) {
        if (target == nullptr) {
            Log().Print(0, "Blit error %d\n", 0);
        } else {
            viewer::PaintFromImage(session.Image(), *target, ps.paint, options.scaling,
                                   options.scaleNum, options.scaleDen, scrollX, scrollY);
        }
    }
    platform::EndPaint(drawing, ps);
}

// ----- Reader-thread entry points
// -------------------------------------------------------------------

void ViewerWindows::PostUpdateDone() {
    platform::PostMessage(drawingWindow, kUpdateDone, 0, 0);
}

void ViewerWindows::FramebufferResized() {
    platform::PostMessage(frame, kFramebufferResized, 0, 0);
}

void ViewerWindows::SetTitle(const std::string& title) {
    platform::SetWindowText(frame, title);
}

void ViewerWindows::UpdateFrame() {
    // Invalidating rather than painting synchronously: a send to the GUI thread from
    // here could wait on a GUI thread that is joining this very reader.
    platform::InvalidateRect(frame, nullptr, false);
    platform::InvalidateRect(drawingWindow, nullptr, false);
}

void ViewerWindows::Bell() {
    platform::MessageBeep(platform::MB_SIMPLEBEEP);
    if (options.deiconifyOnBell && platform::IsIconic(frame)) {
        // Restoring sends size messages to the frame; the GUI thread does it, so the
        // reader never waits on it.
        platform::PostMessage(frame, kRestoreOnBell, 0, 0);
    }
    Log().Print(6, "Bell!\n");
}

void ViewerWindows::RestoreAfterBell() {
    const Window f = frame;
    if (f == platform::kNoWindow || !platform::IsIconic(f)) {
        return;
    }
    try {
        session.SetDormant(false);
    } catch (Exception& e) {
        Log().Print(0, "Exception while leaving dormant mode : %s\n", e.Message());
        PostCloseRequest();
        return;
    }
    platform::ShowWindow(f, platform::SW_SHOWNORMAL);
}

void ViewerWindows::PostCloseRequest() {
    platform::PostMessage(frame, platform::WM_CLOSE, 0, 0);
}

void ViewerWindows::DestroyWindows() {
    sessionDestroying = true;
    const Window f = frame;
    if (f != platform::kNoWindow && platform::IsWindow(f)) {
        platform::DestroyWindow(f);
    }
    OnFrameDestroyed();
}

// ----- Commands and modifiers ---------------------------------------------------------------

void ViewerWindows::SendKey(std::uint32_t keysym, bool down) {
    if (closing) {
        return;
    }
    try {
        session.SendKeyEvent(keysym, down);
    } catch (Exception& e) {
        Log().Print(0, "Exception while sending key event : %s\n", e.Message());
        closing = true;
        PostCloseRequest();
    }
}

void ViewerWindows::ToggleHeldKey(int item, std::uint32_t keysym) {
    const platform::Menu menu = platform::GetSystemMenu(frame, false);
    if (platform::GetMenuState(menu, item, platform::MF_BYCOMMAND) == platform::MF_CHECKED) {
        SendKey(keysym, false);
        platform::CheckMenuItem(menu, item, platform::MF_BYCOMMAND | platform::MF_UNCHECKED);
    } else {
        platform::CheckMenuItem(menu, item, platform::MF_BYCOMMAND | platform::MF_CHECKED);
        SendKey(keysym, true);
    }
}

void ViewerWindows::CancelModifiers() {
    const platform::Menu menu = platform::GetSystemMenu(frame, false);
    platform::CheckMenuItem(menu, kAltKey, platform::MF_BYCOMMAND | platform::MF_UNCHECKED);
    platform::CheckMenuItem(menu, kCtrlKey, platform::MF_BYCOMMAND | platform::MF_UNCHECKED);
    for (std::uint32_t key : {kAltL, kControlL, kShiftL, kAltR, kControlR, kShiftR}) {
        SendKey(key, false);
    }
}

void ViewerWindows::EnableInputCommands() {
    const platform::Menu menu = platform::GetSystemMenu(frame, false);
    const std::uint32_t state = options.viewOnly ? platform::MF_GRAYED : platform::MF_ENABLED;
    if (options.viewOnly) {
        CancelModifiers();
    }
    for (int item : {kSendCtrlAltDel, kCtrlKey, kAltKey, kSendCtrlEsc}) {
        platform::EnableMenuItem(menu, item, platform::MF_BYCOMMAND | state);
    }
}

bool ViewerWindows::RunCommand(int command) {
    switch (command) {
        case kSendCtrlEsc:
            SendKey(kControlL, true);
            SendKey(kEscape, true);
            SendKey(kEscape, false);
            SendKey(kControlL, false);
            return true;
        case kCtrlKey:
            ToggleHeldKey(kCtrlKey, kControlL);
            return true;
        case kAltKey:
            ToggleHeldKey(kAltKey, kAltL);
            return true;
        case kSendCtrlAltDel:
            SendKey(kControlL, true);
            SendKey(kAltL, true);
            SendKey(kDelete, true);
            SendKey(kDelete, false);
            SendKey(kAltL, false);
            SendKey(kControlL, false);
            return true;
        case kRefresh:
            try {
                session.SendFullUpdateRequest();
            } catch (Exception& e) {
                Log().Print(0, "Exception while requesting a refresh : %s\n", e.Message());
                closing = true;
                PostCloseRequest();
            }
            return true;
        case kCloseWindow:
            platform::SendMessage(frame, platform::WM_CLOSE, 0, 0);
            return true;
        default:
            return false;
    }
}

// ----- Close sequence ------------------------------------------------------------------------

void ViewerWindows::OnCloseRequest() {
    closing = true;
    PostToAgent(kShutdownMessage);
    session.CloseConnection();
    // The tray icon and its menu come with the display work; nothing to remove yet.
    const Window f = frame;
    if (f != platform::kNoWindow) {
        platform::DestroyWindow(f);
    }
}

void ViewerWindows::OnFrameDestroyed() {
    const Window drawing = drawingWindow;
    if (drawing != platform::kNoWindow) {
        platform::ChangeClipboardChain(drawing, nextClipboardViewer);
    }
    if (input->EmulationTimerPending()) {
        input->CancelEmulationTimer();
    }
    if (aboutBox != platform::kNoWindow && platform::IsWindow(aboutBox)) {
        platform::DestroyWindow(aboutBox);
    }
    aboutBox = platform::kNoWindow;
    for (Window w : {frame.load(), scrollWindow, drawing}) {
        if (w != platform::kNoWindow) {
            platform::SetWindowUserData(w, 0);
        }
    }
    frame = platform::kNoWindow;
    drawingWindow = platform::kNoWindow;
    scrollWindow = platform::kNoWindow;
    nextClipboardViewer = platform::kNoWindow;
    if (!sessionDestroying) {
        // Joins the reader; the session, and this object with it, may be gone after.
        session.WindowDestroyed();
    }
}

// ----- Window procedures ---------------------------------------------------------------------

LResult ViewerWindows::FrameProc(Window window, MessageId message, WParam wParam, LParam lParam) {
    if (ViewerWindows* view = ViewOf(window)) {
        return view->OnFrameMessage(window, message, wParam, lParam);
    }
    return platform::DefWindowProc(window, message, wParam, lParam);
}

LResult ViewerWindows::ScrollProc(Window window, MessageId message, WParam wParam, LParam lParam) {
    if (ViewerWindows* view = ViewOf(window)) {
        return view->OnScrollMessage(window, message, wParam, lParam);
    }
    return platform::DefWindowProc(window, message, wParam, lParam);
}

LResult ViewerWindows::DrawingProc(Window window, MessageId message, WParam wParam, LParam lParam) {
    if (ViewerWindows* view = ViewOf(window)) {
        return view->OnDrawingMessage(window, message, wParam, lParam);
    }
    return platform::DefWindowProc(window, message, wParam, lParam);
}

LResult ViewerWindows::OnFrameMessage(Window window, MessageId message, WParam wParam,
                                      LParam lParam) {
    switch (message) {
        case platform::WM_SIZE:
            LayoutWindows();
            return 0;
        case platform::WM_SETFOCUS:
            platform::SetFocus(drawingWindow);
            return 0;
        case platform::WM_KILLFOCUS:
            if (!options.viewOnly) {
                CancelModifiers();
            }
            return 0;
        case platform::WM_ACTIVATE:
            // The focus sits in the drawing window, so switching to another application
            // never takes it from the frame itself: release held keys here as well.
            if (platform::LoWord(wParam) == platform::WA_INACTIVE && !options.viewOnly) {
                CancelModifiers();
            }
            return platform::DefWindowProc(window, message, wParam, lParam);
        case platform::WM_CLOSE:
            OnCloseRequest();
            return 0;
        case platform::WM_DESTROY:
            OnFrameDestroyed();
            return 0;  // this object may be gone
        case platform::WM_COMMAND:
        case platform::WM_SYSCOMMAND: {
            const int command = platform::LoWord(wParam);
            if (command == kAbout) {
                // Runs a nested loop in which the session may end; nothing of this object
                // is touched after it returns.
                viewer::ShowAboutBox(window, [this](Window box) { aboutBox = box; });
                return 0;
            }
            if (command == kExitViewer) {
                const int answer = platform::MessageBox(
                    platform::kNoWindow, "Are you sure you want to exit?", "Closing Demo viewer",
                    platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
                if (answer == platform::IDYES) {
                    platform::PostQuitMessage(0);
                }
                return 0;
            }
            if (RunCommand(command)) {
                return 0;
            }
            if (message == platform::WM_SYSCOMMAND) {
                const WParam code = wParam & 0xFFF0;
                try {
                    if (code == platform::SC_MINIMIZE) {
                        session.SetDormant(true);
                    } else if (code == platform::SC_RESTORE) {
                        session.SetDormant(false);
                    }
                } catch (Exception& e) {
                    Log().Print(0, "Exception while changing dormant mode : %s\n", e.Message());
                    closing = true;
                    PostCloseRequest();
                }
            }
            return platform::DefWindowProc(window, message, wParam, lParam);
        }
        case kTrayNotify:
            // The tray icon comes with the display work.
            return 0;
        case kFramebufferResized:
            SizeWindow(false);
            return 0;
        case kRestoreOnBell:
            RestoreAfterBell();
            return 0;
        default:
            return platform::DefWindowProc(window, message, wParam, lParam);
    }
}

LResult ViewerWindows::OnScrollMessage(Window window, MessageId message, WParam wParam,
                                       LParam lParam) {
    if (message != platform::WM_HSCROLL && message != platform::WM_VSCROLL) {
        return platform::DefWindowProc(window, message, wParam, lParam);
    }
    const bool horizontal = message == platform::WM_HSCROLL;
    const int view = horizontal ? viewW : viewH;
    const int position = horizontal ? scrollX : scrollY;
    int delta = 0;
    switch (platform::LoWord(wParam)) {
        case platform::SB_LINEUP:
            delta = -2;
            break;
        case platform::SB_LINEDOWN:
            delta = 2;
            break;
        case platform::SB_PAGEUP:
            delta = -view / 4;
            break;
        case platform::SB_PAGEDOWN:
            delta = view / 4;
            break;
        case platform::SB_THUMBPOSITION:
        case platform::SB_THUMBTRACK:
            delta = platform::HiWord(wParam) - position;
            break;
        default:
            break;
    }
    if (!options.fitToWindow) {
        if (horizontal) {
            ScrollBy(delta, 0);
        } else {
            ScrollBy(0, delta);
        }
    }
    return 0;
}

bool ViewerWindows::PointerMayPass(MessageId message, WParam, LParam lParam, int& x, int& y) {
    const Window drawing = drawingWindow;
    const Window focus = platform::GetFocus();
    if (focus != drawing && focus != frame) {
        return false;
    }
    x = platform::GetXLParam(lParam);
    y = platform::GetYLParam(lParam);
    if (message == platform::WM_MOUSEWHEEL) {
        // The wheel reports the screen position; only a point over the visible image counts.
        platform::ScreenToClient(drawing, x, y);
        if (x < 0 || y < 0 || x >= viewW || y >= viewH) {
            return false;
        }
    }
    platform::SetFocus(drawing);
    return true;
}

LResult ViewerWindows::OnDrawingMessage(Window window, MessageId message, WParam wParam,
                                        LParam lParam) {
    switch (message) {
        case platform::WM_PAINT:
            PaintImage();
            return 0;
        case kUpdateDone:
            PaintImage();
            try {
                session.SendNextUpdateRequest();
            } catch (Exception& e) {
                Log().Print(0, "Exception while requesting an update : %s\n", e.Message());
                closing = true;
                PostCloseRequest();
            }
            return 0;
        case platform::WM_KILLFOCUS:
            if (session.IsConnected()) {
                Log().Print(6, "Losing focus - cancelling modifiers\n");
            }
            return 0;
        case platform::WM_SETCURSOR:
            if (platform::GetFocus() == window) {
                return platform::DefWindowProc(window, message, wParam, lParam);
            }
            // Handled: the presenter shows the system arrow while another window has
            // the focus.
            return 1;
        case platform::WM_KEYDOWN:
        case platform::WM_KEYUP:
        case platform::WM_SYSKEYDOWN:
        case platform::WM_SYSKEYUP: {
            if (!session.IsConnected() || options.viewOnly) {
                return 0;
            }
            if (wParam == VK_CONTROL || wParam == VK_MENU) {
                const bool down =
                    message == platform::WM_KEYDOWN || message == platform::WM_SYSKEYDOWN;
                platform::CheckMenuItem(platform::GetSystemMenu(frame, false),
                                        wParam == VK_CONTROL ? kCtrlKey : kAltKey,
                                        platform::MF_BYCOMMAND |
                                            (down ? platform::MF_CHECKED : platform::MF_UNCHECKED));
            }
            input->ProcessKeyMessage(message, wParam, lParam);
            return 0;
        }
        case platform::WM_TIMER:
            input->ForwardPointer();
            return 0;
        case platform::WM_DRAWCLIPBOARD:
            OnLocalClipboardChange();
            return 0;
        case platform::WM_CHANGECBCHAIN: {
            const Window leaving = static_cast<Window>(wParam);
            if (leaving == nextClipboardViewer) {
                nextClipboardViewer = static_cast<Window>(lParam);
            } else if (nextClipboardViewer != platform::kNoWindow) {
                platform::SendMessage(nextClipboardViewer, message, wParam, lParam);
            }
            return 0;
        }
        case platform::WM_QUERYNEWPALETTE:
            // Surfaces are true colour; realising the colour cube is a repaint here.
            platform::InvalidateRect(window, nullptr, false);
            platform::UpdateWindow(window);
            return 1;
        case platform::WM_PALETTECHANGED:
            if (static_cast<Window>(wParam) != window) {
                platform::InvalidateRect(window, nullptr, false);
            }
            return platform::DefWindowProc(window, message, wParam, lParam);
        case platform::WM_SETFOCUS:
        case platform::WM_CHAR:
        case kDeadChar:
        case kSysChar:
        case kSysDeadChar:
            return 0;
        default:
            break;
    }
    if (IsPointerMessage(message)) {
        if (!session.IsConnected()) {
            return 0;
        }
        int x = 0, y = 0;
        if (!PointerMayPass(message, wParam, lParam, x, y)) {
            return 0;
        }
        if (!options.viewOnly) {
            input->HandleMouseMessage(message, x, y, wParam);
        }
        return 0;
    }
    return platform::DefWindowProc(window, message, wParam, lParam);
}

// ----- Clipboard ----------------------------------------------------------------------------

void ViewerWindows::OnLocalClipboardChange() {
    const Window drawing = drawingWindow;
    Log().Print(2, "Clipboard changed\n");
    if (platform::GetClipboardOwner() == drawing) {
        // SetLocalClipboard emptied it, which made us the owner: no echo to the server.
        Log().Print(2, "We changed it - ignore!\n");
    } else if (!initialClipboardSeen) {
        // Joining the chain brings one notification: what was on the clipboard before
        // the session is not the user's to send.
        Log().Print(2, "Don't send initial clipboard!\n");
        initialClipboardSeen = true;
    } else if (!options.disableClipboard) {
        std::lock_guard<std::mutex> lock(clipboardLock);
        if (platform::OpenClipboard(drawing)) {
            std::string text;
            const bool haveText = platform::GetClipboardData(text);
            platform::CloseClipboard();
            if (haveText) {
                text = text.substr(0, text.find('\0'));
                text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
                try {
                    session.SendClientCutText(text);
                } catch (Exception& e) {
                    Log().Print(0, "Exception while sending clipboard text : %s\n", e.Message());
                    closing = true;
                    PostCloseRequest();
                }
            }
        }
    }
    if (nextClipboardViewer != platform::kNoWindow) {
        platform::SendMessage(nextClipboardViewer, platform::WM_DRAWCLIPBOARD, 0, 0);
    }
}

void ViewerWindows::SetLocalClipboard(const std::string& serverText) {
    if (options.disableClipboard) {
        return;
    }
    // The server's line ends are LF; the desktop's are CR LF. A CR LF already there
    // becomes CR CR LF, as the text is taken as it comes.
    std::string text;
    const std::size_t end = std::min(serverText.find('\0'), serverText.size());
    text.reserve(end + end / 8 + 1);
    for (std::size_t i = 0; i < end; ++i) {
        if (serverText[i] == '\n') {
            text.push_back('\r');
        }
        text.push_back(serverText[i]);
    }
    const Window drawing = drawingWindow;
    std::lock_guard<std::mutex> lock(clipboardLock);
    if (!platform::OpenClipboard(drawing)) {
        throw WarningException("Failed to open clipboard\n");
    }
    if (!platform::EmptyClipboard()) {
        // Closing first, so a failure never leaves the clipboard open to us.
        platform::CloseClipboard();
        throw WarningException("Failed to empty clipboard\n");
    }
    platform::SetClipboardText(text);
    if (!platform::CloseClipboard()) {
        throw WarningException("Failed to close clipboard\n");
    }
}

// ----- Painting geometry -------------------------------------------------------------------

namespace viewer {

PaintBlocks PaintGeometry(const Rect& p, bool scaled, int scaleNum, int scaleDen, int scrollX,
                          int scrollY) {
    const long long sx = scrollX;
    const long long sy = scrollY;
    auto toInt = [](long long v) {
        return static_cast<int>(std::clamp<long long>(v, INT_MIN / 2, INT_MAX / 2));
    };
    PaintBlocks blocks;
    if (!scaled || scaleNum < 1 || scaleDen < 1) {
        blocks.target = p;
        blocks.source =
            Rect{toInt(p.left + sx), toInt(p.top + sy), toInt(p.right + sx), toInt(p.bottom + sy)};
        return blocks;
    }
    const long long num = scaleNum;
    const long long den = scaleDen;
    const long long left = num * FloorDiv(sx + p.left, num) - sx;
    const long long right = num * CeilDiv(sx + p.right, num) - sx;
    const long long top = num * FloorDiv(sy + p.top, num) - sy;
    const long long bottom = num * CeilDiv(sy + p.bottom, num) - sy;
    // Integer divisions after the multiplications, in this order.
    const long long srcX = den * (left + sx) / num;
    const long long srcY = den * (top + sy) / num;
    const long long srcW = (right - left) * den / num;
    const long long srcH = den * (bottom - top) / num;
    blocks.target = Rect{toInt(left), toInt(top), toInt(right), toInt(bottom)};
    blocks.source = Rect{toInt(srcX), toInt(srcY), toInt(srcX + srcW), toInt(srcY + srcH)};
    return blocks;
}

void PaintFromImage(const platform::Surface& image, platform::Surface& target, const Rect& paint,
                    bool scaled, int num, int den, int scrollX, int scrollY) {
    const PaintBlocks b = PaintGeometry(paint, scaled, num, den, scrollX, scrollY);
    if (!scaled || num == den) {
        // 1/1 averages single pixels: the same result as a copy, at a copy's cost.
        target.Blit(image, b.source.left, b.source.top, b.target.Width(), b.target.Height(),
                    b.target.left, b.target.top);
    } else {
        target.StretchHalftone(image, b.source, b.target);
    }
}

}  // namespace viewer

// ----- Shared helper -----------------------------------------------------------------------

void CentreOnWorkArea(Window window) {
    const Rect work = platform::GetWorkArea();
    Rect r;
    platform::GetWindowRect(window, r);
    const int w = std::min(r.Width(), work.Width());
    const int h = std::min(r.Height(), work.Height());
    const int x = work.left + (work.Width() - w) / 2;
    const int y = work.top + (work.Height() - h) / 2;
    platform::MoveWindow(window, x, y, w, h);
    platform::ShowWindow(window, platform::SW_SHOW);
    platform::SetForegroundWindow(window);
}
