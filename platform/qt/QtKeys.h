// A best-effort key message from a Qt key event: the virtual-key code and key data for
// the common keys, with the event's native keysym, key code and modifier state, which
// the keyboard translation relies on for everything else.
//
// Threads: pure functions.
#pragma once

#include "platform/PresenterInput.h"

class QKeyEvent;

namespace platform::qt {

constexpr WParam kVkF8 = 0x77;

WParam VirtualKeyOf(int qtKey);
KeyInput TranslateKey(const QKeyEvent& event);

}  // namespace platform::qt
