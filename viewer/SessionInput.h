// The drawing window's whole input: key messages go through the keyboard translation,
// pointer messages, the emulation timer and the release on focus loss to the pointer
// handling.
//
// Threads: GUI thread only. Lifetime: owned by its ViewerWindows, as its input.
#pragma once

#include "viewer/KeyboardInput.h"
#include "viewer/PointerInput.h"
#include "viewer/ViewerInput.h"

class SessionInput : public ViewerInput {
public:
    SessionInput(ClientConnection& session, ViewerWindows& windows)
        : keys(session, windows), pointer(session, windows) {}

    void ProcessKeyMessage(platform::MessageId message, platform::WParam virtualKey,
                           platform::LParam keyData) override {
        keys.ProcessKeyMessage(message, virtualKey, keyData);
    }
    void HandleMouseMessage(platform::MessageId message, int x, int y,
                            platform::WParam keyFlags) override {
        pointer.HandleMouseMessage(message, x, y, keyFlags);
    }
    void EmulationTimerFired() override { pointer.EmulationTimerFired(); }
    bool EmulationTimerPending() const override { return pointer.EmulationTimerPending(); }
    void CancelEmulationTimer() override { pointer.CancelEmulationTimer(); }
    void ReleaseButtons() override { pointer.ReleaseButtons(); }

private:
    KeyboardInput keys;
    PointerInput pointer;
};
