// What a session asks of its windows. The viewer (viewer/) implements it; the session
// owns one, made by its host, and reaches the windows only through it, so the session
// and its decoders build and run without any window code (tests use a view of their
// own or none).
//
// Threads: the members marked "any thread" are called by the reader thread (with the
// image lock held where said) and only post or queue work for the GUI thread or change
// the model in ways the platform makes thread-safe; the others run on the GUI thread.
#pragma once

#include <string>

class SessionView {
public:
    virtual ~SessionView() = default;

    // Start of the session (GUI thread).
    virtual void CreateWindows() = 0;
    virtual void SetDrawingWindowText(const std::string& text) = 0;
    // Sizes and places the frame for the framebuffer; centre on the first time.
    virtual void SizeWindow(bool centre) = 0;
    virtual void EnableInputCommands() = 0;

    // Any thread: a framebuffer rectangle changed (image lock held). On the GUI thread
    // the window region showing it is marked at once; the reader's changes are collected
    // and marked when their update is done (PostUpdateDone).
    virtual void InvalidateImageRect(int left, int top, int right, int bottom) = 0;
    // Any thread: an update was processed (the drawing window paints, then asks for the
    // next one).
    virtual void PostUpdateDone() = 0;
    // Any thread: the framebuffer has a new size; the windows follow on the GUI thread.
    virtual void FramebufferResized() = 0;
    // Any thread: the server's window title.
    virtual void SetTitle(const std::string& title) = 0;
    // Any thread: repaint the frame window now (the reader's start).
    virtual void UpdateFrame() = 0;
    // Any thread: the server rang the bell.
    virtual void Bell() = 0;
    // Any thread: the server's clipboard text, already in the server's line ends.
    virtual void SetLocalClipboard(const std::string& text) = 0;
    // Any thread: ask the frame window to close (a failed connection ends this way).
    virtual void PostCloseRequest() = 0;

    // Destruction of the session: destroy the frame if it still exists (GUI thread).
    virtual void DestroyWindows() = 0;
};
