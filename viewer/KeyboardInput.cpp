/*
 * Routes key messages to a KeyTranslator whose sender writes through the session, and ignores them
 * once the windows are closing.
 */
#include "viewer/KeyboardInput.h"

#include "rfb/ClientConnection.h"
#include "rfb/Exceptions.h"
#include "viewer/ViewerWindows.h"

KeyboardInput::KeyboardInput(ClientConnection& session, ViewerWindows& view)
    : windows(view), translator([&session](std::uint32_t keysym, bool down) {
          session.SendKeyEvent(keysym, down);
      }) {}

void KeyboardInput::ProcessKeyMessage(platform::MessageId, platform::WParam virtualKey,
                                      platform::LParam keyData) {
    if (windows.IsClosing()) {
        return;
    }
    // A failed write closes the frame instead of propagating.
    try {
        translator.ProcessKeyMessage(virtualKey, keyData);
    } catch (Exception& e) {
        windows.CloseAfterFailure("sending key event", e);
    }
}
