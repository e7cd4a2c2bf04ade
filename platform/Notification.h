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

enum NotifyIconMessage : int { NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2 };
struct NotifyIconData {
    Window window = kNoWindow;  // receives callbackMessage (lParam = the mouse message)
    std::uint32_t id = 0;
    MessageId callbackMessage = 0;
    int icon = 0;     // resource number
    std::string tip;  // tool tip
};
bool ShellNotifyIcon(NotifyIconMessage message, const NotifyIconData& data);

}  // namespace platform
