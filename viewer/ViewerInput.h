// Where the drawing window hands the user's keyboard and pointer messages once it has
// decided they may reach the server (connected, not view-only, focus rules applied).
// This base accepts every message and sends nothing; the keyboard translation
// (viewer/KeyboardInput.h) and the pointer handling with three-button emulation
// (viewer/PointerInput.h) fill the entry points in, joined in viewer/SessionInput.h.
//
// Threads: GUI thread only, from inside the drawing window's procedure.
#pragma once

#include "platform/Window.h"

class ViewerInput {
public:
    virtual ~ViewerInput() = default;

    // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP with their virtual key and key data.
    virtual void ProcessKeyMessage(platform::MessageId message, platform::WParam virtualKey,
                                   platform::LParam keyData);
    // Pointer movement, buttons and wheel; (x, y) in the drawing window's client
    // coordinates, keys the button and modifier state the message carried (for the
    // wheel the whole wParam, its delta in the high word).
    virtual void HandleMouseMessage(platform::MessageId message, int x, int y,
                                    platform::WParam keys);
    // The three-button emulation timer of the drawing window fired.
    virtual void EmulationTimerFired();
    // Whether that timer is running (the frame's destruction kills it).
    virtual bool EmulationTimerPending() const;
    virtual void CancelEmulationTimer();
    // The viewer lost the focus: whatever button the server holds down goes up.
    virtual void ReleaseButtons();
};
