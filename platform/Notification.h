// Getting the user's attention outside the windows: the bell and the notification-area
// (tray) icon, both carried out by the presenter.
//
// Threads: every function may be called from any thread; none takes the window model's
// lock. The headless presenter records both under its own lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Messages.h"

namespace platform {

constexpr std::uint32_t MB_SIMPLEBEEP = 0xFFFFFFFFu;
// Asks the presenter for the sound (headless: recorded).
bool MessageBeep(std::uint32_t type);
// A tone of frequencyHz for durationMs; returns at once while it plays.
bool Beep(int frequencyHz, int durationMs);

enum NotifyIconMessage : int { NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2 };
struct NotifyIconData {
    Window window = kNoWindow;  // receives callbackMessage (lParam = the mouse message)
    std::uint32_t id = 0;
    MessageId callbackMessage = 0;
    int icon = 0;     // resource number
    std::string tip;  // tool tip
};
bool ShellNotifyIcon(NotifyIconMessage message, const NotifyIconData& data);

namespace detail {
// The callback message of the icon (window, id) that the presenter shows, 0 for none.
MessageId TrayCallbackMessage(Window window, std::uint32_t id);
}  // namespace detail

}  // namespace platform
