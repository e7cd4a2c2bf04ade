// The drawing window's keyboard entry point: key messages that may reach the server go
// through the session's key translator and out as key events. A failed send closes the
// frame, which ends the session.
//
// Threads: GUI thread only. Lifetime: owned by its ViewerWindows, as its input.
#pragma once

#include "viewer/KeyTranslator.h"
#include "viewer/ViewerInput.h"

class ClientConnection;
class ViewerWindows;

class KeyboardInput : public ViewerInput {
public:
    KeyboardInput(ClientConnection& session, ViewerWindows& windows);

    void ProcessKeyMessage(platform::MessageId message, platform::WParam virtualKey,
                           platform::LParam keyData) override;

private:
    ViewerWindows& windows;
    KeyTranslator translator;
};
