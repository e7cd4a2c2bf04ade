// The pointer side of the drawing window: mouse messages become RFB PointerEvents. The
// buttons map to the RFB button bits (right and middle swapped on request), a wheel
// notch is a press and release of button 4 or 5, window positions become framebuffer
// positions through the scroll position and the scale, and the soft cursor follows
// every event. Because many pointers have only two buttons, left and right pressed
// together within a short time-out and a few pixels stand for the middle button: a
// single left or right press is held back until the other button, a release, a larger
// move or the emulation timer decides what it was.
//
// Threads: GUI thread only (the drawing window's procedure and its timer). The soft
// cursor's move takes the session's cursor lock; writes take its write lock.
#pragma once

#include <cstdint>

#include "platform/Window.h"
#include "viewer/ViewerInput.h"

class ClientConnection;
class ViewerWindows;

class PointerInput : public ViewerInput {
public:
    // The drawing window's timer that ends the wait for the second button.
    static constexpr std::uintptr_t kEmulationTimerId = 152;

    PointerInput(ClientConnection& session, ViewerWindows& windows);

    void HandleMouseMessage(platform::MessageId message, int x, int y,
                            platform::WParam keyFlags) override;
    // The held-back press is sent late, where it happened.
    void EmulationTimerFired() override;
    bool EmulationTimerPending() const override { return waitingForSecond; }
    // The held-back press is dropped unsent.
    void CancelEmulationTimer() override;
    void ReleaseButtons() override;

    // The event(s) for one position in window coordinates; false when a write failed
    // (the frame has then been asked to close).
    bool ForwardPointer(int x, int y, platform::WParam keyFlags);
    // One PointerEvent at a framebuffer position, pinned to the framebuffer; throws an
    // Exception when the write fails.
    void WritePointerMessage(int x, int y, int mask);

private:
    // A message while a press is held back.
    void WhileWaiting(platform::MessageId message, int x, int y, platform::WParam keyFlags);
    // Holds a single left or right press back and starts the emulation timer.
    void HoldBack(int x, int y, platform::WParam keyFlags);
    void StopWaiting();
    int ButtonMask(platform::WParam keyFlags) const;
    bool Send(int x, int y, int mask);

    ClientConnection& session;
    ViewerWindows& windows;

    // The emulation state; all clear when the session starts.
    bool waitingForSecond = false;
    bool emulatingMiddle = false;
    platform::WParam heldKeyFlags = 0;
    int heldX = 0;
    int heldY = 0;

    // What the server was last told, so that losing the focus can release a held button.
    int sentX = 0;
    int sentY = 0;
    int sentMask = 0;
};
