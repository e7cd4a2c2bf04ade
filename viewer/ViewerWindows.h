// The windows of one session: the frame (caption and system menu), the scroll window
// that fills its client area and carries the scroll bars, and the drawing window onto
// which the session's local image is painted, unscaled or scaled. Also the commands of
// the system menu, focus and held modifiers, minimising (dormant mode), palette
// messages, the clipboard exchange and the bell. The session reaches all of it through
// SessionView.
//
// Threads: the windows belong to the GUI thread, and everything not marked otherwise
// runs there. The SessionView members documented "any thread" are called by the reader
// thread; they only invalidate, post to the frame or drawing window, or change the model
// through the platform's thread-safe calls. The layout state that the reader reads
// (scroll position, and the scale in the session's options) is written under the
// session's image lock, which the reader holds while it invalidates.
//
// Lifetime: the session owns this object. Closing the frame ends the session: its
// destruction leaves the clipboard chain, forgets the windows, clears their user data
// and then calls ClientConnection::WindowDestroyed, which joins the reader and deletes
// the session and with it this object, so nothing here runs after that call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Window.h"
#include "rfb/SessionView.h"
#include "viewer/ViewerInput.h"

class ClientConnection;
class ViewerOptions;

class ViewerWindows : public SessionView {
public:
    // Window classes, as the program registers them.
    static constexpr const char* kFrameClass = "QORView";
    static constexpr const char* kScrollClass = "ScrollClass";
    static constexpr const char* kDrawingClass = "ChildClass";
    static constexpr const char* kInitialTitle = "QORview";

    // Commands of the system menu (and of the tray menu).
    enum Command : int {
        kSendCtrlEsc = 102,
        kCtrlKey = 104,
        kAltKey = 106,
        kSendCtrlAltDel = 108,
        kAbout = 109,
        kRefresh = 111,
        kCloseWindow = 166,
        kExitViewer = 40001,
    };
    // Posted by the reader thread to the drawing window when an update is processed.
    static constexpr platform::MessageId kUpdateDone = platform::WM_USER + 3;
    // Tray icon callback to the frame window.
    static constexpr platform::MessageId kTrayNotify = platform::WM_USER + 2;

    // X key symbols that the commands send.
    enum KeySym : std::uint32_t {
        kControlL = 0xFFE3,
        kControlR = 0xFFE4,
        kShiftL = 0xFFE1,
        kShiftR = 0xFFE2,
        kAltL = 0xFFE9,
        kAltR = 0xFFEA,
        kEscape = 0xFF1B,
        kDelete = 0xFFFF,
    };

    // What the layout decided, in window pixels.
    struct Layout {
        int imageW = 0, imageH = 0;    // the scaled image: the drawing window's full size
        int viewW = 0, viewH = 0;      // the visible part of it
        int scrollX = 0, scrollY = 0;  // image pixel at the drawing window's top-left
        int frameW = 0, frameH = 0;    // the frame size SizeWindow chose
    };

    explicit ViewerWindows(ClientConnection& session);
    ~ViewerWindows() override;
    ViewerWindows(const ViewerWindows&) = delete;
    ViewerWindows& operator=(const ViewerWindows&) = delete;

    // ----- SessionView -----
    void CreateWindows() override;
    void SetDrawingWindowText(const std::string& text) override;
    void SizeWindow(bool centre) override;
    void EnableInputCommands() override;
    void InvalidateImageRect(int left, int top, int right, int bottom) override;
    void PostUpdateDone() override;
    void FramebufferResized() override;
    void SetTitle(const std::string& title) override;
    void UpdateFrame() override;
    void Bell() override;
    void SetLocalClipboard(const std::string& text) override;
    void PostCloseRequest() override;
    void DestroyWindows() override;

    // ----- Layout and scrolling -----
    void LayoutWindows();
    // Moves the view by (dx, dy) image pixels, clamped to the image; false when nothing
    // moved.
    bool ScrollBy(int dx, int dy);
    void UpdateScrollBars();

    // The drawing window's paint handler.
    void PaintImage();

    // Releases every modifier on the server and unchecks the held-key items.
    void CancelModifiers();

    // The drawing window heard of a local clipboard change (WM_DRAWCLIPBOARD).
    void OnLocalClipboardChange();

    // Replaces the keyboard and pointer entry points (the display work, and tests).
    void SetInput(std::unique_ptr<ViewerInput> input);

    platform::Window Frame() const { return frame; }
    platform::Window ScrollWindow() const { return scrollWindow; }
    platform::Window DrawingWindow() const { return drawingWindow; }
    // The About box while it is open.
    platform::Window AboutBox() const { return aboutBox; }
    Layout CurrentLayout() const;
    platform::Window NextClipboardViewer() const { return nextClipboardViewer; }

private:
    static platform::LResult FrameProc(platform::Window window, platform::MessageId message,
                                       platform::WParam wParam, platform::LParam lParam);
    static platform::LResult ScrollProc(platform::Window window, platform::MessageId message,
                                        platform::WParam wParam, platform::LParam lParam);
    static platform::LResult DrawingProc(platform::Window window, platform::MessageId message,
                                         platform::WParam wParam, platform::LParam lParam);
    platform::LResult OnFrameMessage(platform::Window window, platform::MessageId message,
                                     platform::WParam wParam, platform::LParam lParam);
    platform::LResult OnScrollMessage(platform::Window window, platform::MessageId message,
                                      platform::WParam wParam, platform::LParam lParam);
    platform::LResult OnDrawingMessage(platform::Window window, platform::MessageId message,
                                       platform::WParam wParam, platform::LParam lParam);

    void RegisterClasses();
    // Runs one of the commands; false for a command that is not ours.
    bool RunCommand(int command);
    void ToggleHeldKey(int item, std::uint32_t keysym);
    void SendKey(std::uint32_t keysym, bool down);
    void OnCloseRequest();
    void OnFrameDestroyed();
    bool PointerMayPass(platform::MessageId message, platform::WParam wParam,
                        platform::LParam lParam, int& x, int& y);
    void RestoreAfterBell();
    // Sets the scroll position under the image lock, so the reader sees a whole pair.
    void StoreScroll(int x, int y);

    ClientConnection& session;
    ViewerOptions& options;
    std::unique_ptr<ViewerInput> input;

    // Read by the reader thread (invalidation, posts); written on the GUI thread.
    std::atomic<platform::Window> frame{platform::kNoWindow};
    std::atomic<platform::Window> drawingWindow{platform::kNoWindow};
    platform::Window scrollWindow = platform::kNoWindow;
    platform::Window aboutBox = platform::kNoWindow;

    // Layout state (GUI thread writes; scrollX/scrollY under the image lock).
    int imageW = 0, imageH = 0;
    int viewW = 0, viewH = 0;
    int scrollX = 0, scrollY = 0;
    int frameW = 0, frameH = 0;

    platform::Window nextClipboardViewer = platform::kNoWindow;
    bool initialClipboardSeen = false;
    // Keeps the two clipboard directions (GUI thread, reader thread) apart.
    std::mutex clipboardLock;

    // The frame received its close request; input stops going to the server.
    bool closing = false;
    // The session is destroying the windows itself (its start failed): the frame's
    // destruction must not call back into it.
    bool sessionDestroying = false;
};

namespace platform {
class Surface;
}

namespace viewer {

// Where a paint of the window rectangle `paint` reads the image and writes the window,
// at scale num/den (1/1 when unscaled) with the view scrolled to (scrollX, scrollY).
// Scaled, the rectangle is widened to whole blocks of num window pixels, so every block
// is drawn from its whole source block of den image pixels.
struct PaintBlocks {
    platform::Rect source;  // image pixels
    platform::Rect target;  // window pixels
};
PaintBlocks PaintGeometry(const platform::Rect& paint, bool scaled, int num, int den, int scrollX,
                          int scrollY);
// Copies what the window rectangle `paint` shows of image into target: a block copy
// unscaled (or at 1/1), a halftone stretch otherwise.
void PaintFromImage(const platform::Surface& image, platform::Surface& target,
                    const platform::Rect& paint, bool scaled, int num, int den, int scrollX,
                    int scrollY);

}  // namespace viewer

// Centres a window in the desktop work area (clipped to it), shows it and brings it to
// the foreground.
void CentreOnWorkArea(platform::Window window);
