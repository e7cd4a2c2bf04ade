// The windows of one session: the frame (caption and system menu), the scroll window
// that fills its client area and carries the scroll bars, and the drawing window onto
// which the session's local image is painted, unscaled or scaled. This class owns them,
// runs their procedures (focus, palette, input routing, the close sequence, the bell)
// and applies the layout; the layout arithmetic is viewer/WindowLayout.h, painting
// viewer/ImagePaint.h, the commands viewer/ViewerCommands.h, the clipboard
// viewer/ClipboardBridge.h and the tray icon viewer/TrayIcon.h. The session reaches all of it
// through SessionView.
//
// Threads: the windows belong to the GUI thread, and everything not marked otherwise
// runs there. The SessionView members documented "any thread" are called by the reader
// thread; they only collect damage, invalidate, post to the frame or drawing window, or
// change the model through the platform's thread-safe calls. The reader's damage waits
// under the session's image lock until the update-done message, which turns it into the
// drawing window's update region with the layout state of that moment (scroll position,
// and the scale in the session's options), written under the same lock.
//
// Lifetime: the session owns this object. Closing the frame ends the session: its
// destruction leaves the clipboard chain, forgets the windows, clears their user data
// and then calls ClientConnection::WindowDestroyed, which joins the reader and deletes
// the session and with it this object, so nothing here runs after that call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Region.h"
#include "platform/Window.h"
#include "rfb/SessionView.h"
#include "viewer/ClipboardBridge.h"
#include "viewer/TrayIcon.h"
#include "viewer/ViewerCommands.h"
#include "viewer/ViewerInput.h"
#include "viewer/WindowLayout.h"

class ClientConnection;
class Exception;
class ViewerOptions;

class ViewerWindows : public SessionView {
public:
    // Window classes, as the program registers them.
    static constexpr const char* kFrameClass = "QORView";
    static constexpr const char* kScrollClass = "ScrollClass";
    static constexpr const char* kDrawingClass = "ChildClass";
    static constexpr const char* kInitialTitle = "QORview";

    // Tray icon callback to the frame window.
    static constexpr platform::MessageId kTrayNotify = viewer::TrayIcon::kCallbackMessage;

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

    // Whether the frame received its close request (or a failure began it): input
    // stops going to the server.
    bool IsClosing() const { return closing; }
    // A request to the server failed while doing `doing`: logs it and closes the frame,
    // which ends the session.
    void CloseAfterFailure(const char* doing, const Exception& e);

    // Replaces the keyboard and pointer entry points (tests); none gives back the
    // pointer handling the windows start with.
    void SetInput(std::unique_ptr<ViewerInput> input);

    platform::Window Frame() const { return frame; }
    platform::Window ScrollWindow() const { return scrollWindow; }
    platform::Window DrawingWindow() const { return drawingWindow; }
    // The About box while it is open.
    platform::Window AboutBox() const { return commands.AboutBox(); }
    Layout CurrentLayout() const;
    platform::Window NextClipboardViewer() const { return clipboard.NextViewer(); }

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
    void OnCloseRequest();
    void OnFrameDestroyed();
    void OnUpdateDone();
    // Marks the drawing window's part that shows an image rectangle (image lock held).
    void InvalidateWindowPart(const platform::Rect& image);
    void OnKeyMessage(platform::MessageId message, platform::WParam wParam,
                      platform::LParam lParam);
    void OnPointerMessage(platform::MessageId message, platform::WParam wParam,
                          platform::LParam lParam);
    bool PointerMayPass(platform::MessageId message, platform::LParam lParam, int& x, int& y);
    void FollowButtons(platform::WParam keyFlags);
    // The frame lost the focus (to newFocus) or the activation: no modifier stays down
    // on the server, and unless the focus went to the drawing window, no button either.
    void OnFocusLeaving(platform::Window newFocus);
    // Palette messages; false for any other message.
    bool OnPaletteMessage(platform::Window window, platform::MessageId message,
                          platform::WParam wParam, platform::LParam lParam,
                          platform::LResult& result);
    void RestoreAfterBell();
    // The layout's measurements of the windows as they stand.
    viewer::LayoutInput MeasureLayout(platform::Window frameWindow) const;
    void ApplyLayout(const viewer::LayoutResult& layout, platform::Window drawing);
    // Sets the scroll position under the image lock, so the reader sees a whole pair.
    void StoreScroll(int x, int y);

    ClientConnection& session;
    ViewerOptions& options;
    std::unique_ptr<ViewerInput> input;
    ViewerCommands commands;
    ClipboardBridge clipboard;
    viewer::TrayIcon tray;

    // Read by the reader thread (invalidation, posts); written on the GUI thread.
    std::atomic<platform::Window> frame{platform::kNoWindow};
    std::atomic<platform::Window> drawingWindow{platform::kNoWindow};
    platform::Window scrollWindow = platform::kNoWindow;

    // The thread the windows belong to; set before the reader starts.
    std::atomic<std::uint32_t> guiThread{0};
    // What the reader drew since the last update-done, in image coordinates, under the
    // image lock; the update-done message hands it to the drawing window.
    platform::Region updateDamage;

    // Layout state (GUI thread writes; scrollX/scrollY under the image lock).
    int imageW = 0, imageH = 0;
    int viewW = 0, viewH = 0;
    int scrollX = 0, scrollY = 0;
    int frameW = 0, frameH = 0;

    // The frame received its close request; input stops going to the server.
    bool closing = false;
    // The session is destroying the windows itself (its start failed): the frame's
    // destruction must not call back into it.
    bool sessionDestroying = false;
};
