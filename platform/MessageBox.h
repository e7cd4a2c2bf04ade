// Message boxes, shown by the presenter while the caller waits for the answer. The
// dialogs that come with the desktop presenter belong beside them.
//
// Threads: MessageBox may be called from any thread that may wait; it waits without the
// window model's lock, handling the calling thread's messages.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Messages.h"

namespace platform {

enum MessageBoxFlags : std::uint32_t {
    MB_OK = 0x0000,
    MB_OKCANCEL = 0x0001,
    MB_YESNO = 0x0004,
    MB_ICONERROR = 0x0010,
    MB_ICONQUESTION = 0x0020,
    MB_ICONWARNING = 0x0030,
    MB_ICONINFORMATION = 0x0040,
    MB_DEFBUTTON2 = 0x0100,
    MB_TOPMOST = 0x40000,
};
enum MessageBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Shown by the presenter; the headless one writes "caption: text" to standard error
// and answers with the default button. While the box is up the calling thread goes on
// handling its messages (sent ones, posted ones, paints, timers), so other threads that
// send to it are not blocked; a WM_QUIT seen meanwhile is posted again afterwards.
int MessageBox(Window owner, const std::string& text, const std::string& caption,
               std::uint32_t flags);

}  // namespace platform
