/*
 * Default entry points for a subclass to override: each key and pointer message is dropped, and no
 * emulation timer ever runs.
 */
#include "viewer/ViewerInput.h"

void ViewerInput::ProcessKeyMessage(platform::MessageId, platform::WParam, platform::LParam) {}

void ViewerInput::HandleMouseMessage(platform::MessageId, int, int, platform::WParam) {}

void ViewerInput::EmulationTimerFired() {}

bool ViewerInput::EmulationTimerPending() const {
    return false;
}

void ViewerInput::CancelEmulationTimer() {}

void ViewerInput::ReleaseButtons() {}
