#include "viewer/ViewerWindows.h"

#include <algorithm>

#include "log/ViewerLog.h"
#include "platform/Sync.h"
#include "rfb/ClientConnection.h"
#include "rfb/Exceptions.h"
#include "rfb/ImageRegion.h"
#include "rfb/SessionWindow.h"
#include "rfb/ViewerOptions.h"
#include "viewer/Appearance.h"
#include "viewer/ImagePaint.h"
#include "viewer/SessionInput.h"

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

constexpr std::uint32_t kBlack = 0x00000000;

// The bell's fixed tone.
constexpr int kBellFrequencyHz = 440;
constexpr int kBellDurationMs = 125;

using viewer::kDrawingStyle;
using viewer::kFrameStyle;
using viewer::kScrollStyle;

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
        case platform::WM_LBUTTONDBLCLK:
        case platform::WM_RBUTTONDBLCLK:
        case platform::WM_MBUTTONDBLCLK:
            return true;
        default:
            return false;
    }
}

// The drawing window does not ask for double clicks: a second press is a press.
MessageId WithoutDoubleClick(MessageId message) {
    switch (message) {
        case platform::WM_LBUTTONDBLCLK:
            return platform::WM_LBUTTONDOWN;
        case platform::WM_RBUTTONDBLCLK:
            return platform::WM_RBUTTONDOWN;
        case platform::WM_MBUTTONDBLCLK:
            return platform::WM_MBUTTONDOWN;
        default:
            return message;
    }
}

}  // namespace

// ----- Construction ----------------------------------------------------------------------

ViewerWindows::ViewerWindows(ClientConnection& owner)
    : session(owner),
      options(owner.MutableOptions()),
      input(std::make_unique<SessionInput>(owner, *this)),
      commands(owner, *this),
      clipboard(owner, *this) {}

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
    input = replacement ? std::move(replacement) : std::make_unique<SessionInput>(session, *this);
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
    frameClass.background = viewer::kButtonFace;
    frameClass.cursor = platform::IDC_ARROW;
    frameClass.icon = viewer::kProgramIcon;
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

    commands.AddMenuItems(frame);

    guiThread = platform::CurrentThreadId();
    drawingWindow = platform::CreateWindow(
        kDrawingClass, "", kDrawingStyle, platform::CW_USEDEFAULT, platform::CW_USEDEFAULT,
        platform::CW_USEDEFAULT, platform::CW_USEDEFAULT, scrollWindow);
    platform::SetWindowUserData(drawingWindow, self);

    clipboard.Join(drawingWindow);
    if (options.connectionSpecified) {
        tray.Add(frame);
    }
}

void ViewerWindows::SetDrawingWindowText(const std::string& text) {
    platform::SetWindowText(drawingWindow, text);
}

void ViewerWindows::EnableInputCommands() {
    commands.EnableInputCommands();
}

void ViewerWindows::CloseAfterFailure(const char* doing, const Exception& e) {
    Log().Print(0, "Exception while %s : %s\n", doing, e.Message());
    closing = true;
    PostCloseRequest();
}

// ----- Invalidation and painting ---------------------------------------------------------

void ViewerWindows::InvalidateImageRect(int left, int top, int right, int bottom) {
    const Window drawing = drawingWindow;
    if (drawing == platform::kNoWindow) {
        return;
    }
    if (platform::CurrentThreadId() != guiThread) {
        // The reader's rectangles wait for the end of their update, so that the window
        // paints once per update rather than whenever the GUI thread idles mid-update.
        platform::AddToRegion(updateDamage, Rect{left, top, right, bottom});
        return;
    }
    // The soft cursor following the local pointer shows at once, between updates too.
    InvalidateWindowPart(Rect{left, top, right, bottom});
}

void ViewerWindows::InvalidateWindowPart(const Rect& image) {
    // Called with the image lock held, so scale and scroll position are one pair.
    Rect r = ImageRectToWindow(image.left, image.top, image.right, image.bottom, options.scaling,
                               options.scaleNum, options.scaleDen, scrollX, scrollY);
    platform::InvalidateRect(drawingWindow, &r, false);
}

void ViewerWindows::PaintImage() {
    // The scroll position changes only on this thread, so it needs no lock here.
    viewer::PaintDrawingWindow(drawingWindow, session, scrollX, scrollY);
}

void ViewerWindows::OnUpdateDone() {
    {
        omni_mutex_lock lock(session.ImageLock());
        // Converted now, with the scale and scroll position the paint uses.
        for (const Rect& r : updateDamage) {
            InvalidateWindowPart(r);
        }
        updateDamage.clear();
    }
    PaintImage();
    if (!RequestNextUpdate(session)) {
        closing = true;
        PostCloseRequest();
    }
}

// ----- Reader-thread entry points ---------------------------------------------------------

void ViewerWindows::PostUpdateDone() {
    platform::PostMessage(drawingWindow, ClientConnection::kUpdateDoneMessage, 0, 0);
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

void ViewerWindows::SetLocalClipboard(const std::string& text) {
    clipboard.SetLocal(drawingWindow, text);
}

void ViewerWindows::Bell() {
    platform::Beep(kBellFrequencyHz, kBellDurationMs);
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

// ----- Close sequence ------------------------------------------------------------------------

void ViewerWindows::OnCloseRequest() {
    closing = true;
    const Window f = frame;
    CloseSessionWindow(session, f, [this, f] {
        tray.Remove(f);
        tray.DestroyMenu();
    });
}

void ViewerWindows::OnFrameDestroyed() {
    const Window drawing = drawingWindow;
    clipboard.Leave(drawing);
    if (input->EmulationTimerPending()) {
        input->CancelEmulationTimer();
    }
    commands.CloseAboutBox();
    for (Window w : {frame.load(), scrollWindow, drawing}) {
        if (w != platform::kNoWindow) {
            platform::SetWindowUserData(w, 0);
        }
    }
    frame = platform::kNoWindow;
    drawingWindow = platform::kNoWindow;
    scrollWindow = platform::kNoWindow;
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
            OnFocusLeaving(static_cast<Window>(wParam));
            return 0;
        case platform::WM_ACTIVATE:
            // The focus sits in the drawing window, so switching to another application
            // never takes it from the frame itself: release held keys here as well.
            if (platform::LoWord(wParam) == platform::WA_INACTIVE) {
                OnFocusLeaving(platform::kNoWindow);
            }
            return platform::DefWindowProc(window, message, wParam, lParam);
        case platform::WM_CLOSE:
            OnCloseRequest();
            return 0;
        case platform::WM_DESTROY:
            OnFrameDestroyed();
            return 0;  // this object may be gone
        case platform::WM_COMMAND:
        case platform::WM_SYSCOMMAND:
            // The About box runs a nested loop in which the session may end; nothing of
            // this object is touched after the command returns.
            return commands.OnCommandMessage(window, message, wParam, lParam);
        case kTrayNotify:
            // May run the menu's nested loop; nothing of this object is touched after it.
            tray.OnNotify(window, lParam);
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

LResult ViewerWindows::OnDrawingMessage(Window window, MessageId message, WParam wParam,
                                        LParam lParam) {
    LResult result = 0;
    if (OnPaletteMessage(window, message, wParam, lParam, result)) {
        return result;
    }
    if (IsPointerMessage(message)) {
        OnPointerMessage(WithoutDoubleClick(message), wParam, lParam);
        return 0;
    }
    switch (message) {
        case platform::WM_PAINT:
            PaintImage();
            return 0;
        case ClientConnection::kUpdateDoneMessage:
            OnUpdateDone();
            return 0;
        case platform::WM_KILLFOCUS:
            if (session.IsConnected()) {
                Log().Print(6, "Losing focus - cancelling modifiers\n");
            }
            return 0;
        case platform::WM_SETCURSOR:
            // The class cursor (the local pointer choice) while the drawing window has
            // the focus, the system arrow otherwise.
            platform::SetCursor(platform::GetFocus() == window ? platform::WindowCursor(window)
                                                               : platform::IDC_ARROW);
            return 1;
        case platform::WM_KEYDOWN:
        case platform::WM_KEYUP:
        case platform::WM_SYSKEYDOWN:
        case platform::WM_SYSKEYUP:
            OnKeyMessage(message, wParam, lParam);
            return 0;
        case platform::WM_TIMER:
            if (wParam == PointerInput::kEmulationTimerId) {
                input->EmulationTimerFired();
                return 0;
            }
            return platform::DefWindowProc(window, message, wParam, lParam);
        case platform::WM_DRAWCLIPBOARD:
            clipboard.OnLocalChange(drawingWindow);
            return 0;
        case platform::WM_CHANGECBCHAIN:
            clipboard.OnChainChange(wParam, lParam);
            return 0;
        case platform::WM_SETFOCUS:
        case platform::WM_CHAR:
        case platform::WM_DEADCHAR:
        case platform::WM_SYSCHAR:
        case platform::WM_SYSDEADCHAR:
            return 0;
        default:
            return platform::DefWindowProc(window, message, wParam, lParam);
    }
}

bool ViewerWindows::OnPaletteMessage(Window window, MessageId message, WParam wParam, LParam lParam,
                                     LResult& result) {
    switch (message) {
        case platform::WM_QUERYNEWPALETTE:
            // Surfaces are true colour; realising the colour cube is a repaint here.
            platform::InvalidateRect(window, nullptr, false);
            platform::UpdateWindow(window);
            result = 1;
            return true;
        case platform::WM_PALETTECHANGED:
            if (static_cast<Window>(wParam) != window) {
                platform::InvalidateRect(window, nullptr, false);
            }
            result = platform::DefWindowProc(window, message, wParam, lParam);
            return true;
        default:
            return false;
    }
}

void ViewerWindows::OnKeyMessage(MessageId message, WParam wParam, LParam lParam) {
    if (!session.IsConnected() || options.viewOnly) {
        return;
    }
    commands.FollowModifierKey(
        wParam, message == platform::WM_KEYDOWN || message == platform::WM_SYSKEYDOWN);
    input->ProcessKeyMessage(message, wParam, lParam);
}

void ViewerWindows::OnFocusLeaving(Window newFocus) {
    if (!options.viewOnly) {
        commands.CancelModifiers();
    }
    if (newFocus == drawingWindow) {
        return;  // the frame hands the focus on: the user is still here
    }
    // Nor may a button stay down on the server, or the capture stay with a window the
    // user has left.
    if (!options.viewOnly) {
        input->ReleaseButtons();
    }
    if (platform::GetCapture() == drawingWindow) {
        platform::ReleaseCapture();
    }
}

bool ViewerWindows::PointerMayPass(MessageId message, LParam lParam, int& x, int& y) {
    const Window drawing = drawingWindow;
    const Window focus = platform::GetFocus();
    if (focus != drawing && focus != frame) {
        return false;
    }
    // Signed: a captured pointer left of or above the window has negative coordinates.
    x = platform::GetXLParam(lParam);
    y = platform::GetYLParam(lParam);
    if (message == platform::WM_MOUSEWHEEL) {
        // The wheel reports the screen position; only a point over the visible image counts.
        if (platform::WindowFromPoint(x, y) != drawing ||
            !platform::ScreenToClient(drawing, x, y) || x < 0 || y < 0 || x >= viewW ||
            y >= viewH) {
            return false;
        }
    }
    platform::SetFocus(drawing);
    return true;
}

// While a button is down the drawing window keeps the pointer, so a drag that leaves it
// still ends here, and on the server.
void ViewerWindows::FollowButtons(WParam keyFlags) {
    const Window drawing = drawingWindow;
    constexpr WParam kButtons = platform::MK_LBUTTON | platform::MK_RBUTTON | platform::MK_MBUTTON;
    if (keyFlags & kButtons) {
        if (platform::GetCapture() != drawing) {
            platform::SetCapture(drawing);
        }
    } else if (platform::GetCapture() == drawing) {
        platform::ReleaseCapture();
    }
}

void ViewerWindows::OnPointerMessage(MessageId message, WParam wParam, LParam lParam) {
    if (!session.IsConnected()) {
        return;
    }
    int x = 0, y = 0;
    if (!PointerMayPass(message, lParam, x, y)) {
        return;
    }
    // The wheel's key flags keep its delta in the high word; the others' high word is
    // not theirs.
    const WParam keyFlags = message == platform::WM_MOUSEWHEEL ? wParam : wParam & 0xFFFF;
    if (message != platform::WM_MOUSEWHEEL) {
        FollowButtons(keyFlags);
    }
    if (!options.viewOnly) {
        input->HandleMouseMessage(message, x, y, keyFlags);
    }
}
