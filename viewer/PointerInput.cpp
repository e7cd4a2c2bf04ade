#include "viewer/PointerInput.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "log/ViewerLog.h"
#include "platform/ByteReader.h"
#include "rfb/ClientConnection.h"
#include "rfb/Exceptions.h"
#include "rfb/ViewerOptions.h"
#include "viewer/ViewerWindows.h"

namespace {

using platform::MessageId;
using platform::WParam;

constexpr WParam kLeft = platform::MK_LBUTTON;
constexpr WParam kRight = platform::MK_RBUTTON;
constexpr WParam kMiddle = platform::MK_MBUTTON;
constexpr WParam kLeftRight = kLeft | kRight;

constexpr std::uint8_t kPointerEvent = 5;
constexpr int kWheelUp = 8;
constexpr int kWheelDown = 16;

// The signed wheel delta in the high word of the wheel's key flags (0 for other messages).
int WheelDelta(WParam keyFlags) {
    return static_cast<std::int16_t>(platform::HiWord(keyFlags));
}

// A press of the one button with the other not already down.
bool SinglePress(MessageId message, WParam keyFlags) {
    return (message == platform::WM_LBUTTONDOWN && !(keyFlags & kRight)) ||
           (message == platform::WM_RBUTTONDOWN && !(keyFlags & kLeft));
}

// A press of the other button than the held-back one.
bool SecondPress(MessageId message, WParam heldKeyFlags) {
    return (message == platform::WM_LBUTTONDOWN && (heldKeyFlags & kRight)) ||
           (message == platform::WM_RBUTTONDOWN && (heldKeyFlags & kLeft));
}

bool BeyondFuzz(int a, int b, int fuzz) {
    return std::llabs(static_cast<long long>(a) - b) > fuzz;
}

// Window position plus scroll, then the inverse of the painting's scale.
int ToFramebuffer(int window, int scroll, bool scaled, int num, int den) {
    long long v = static_cast<long long>(window) + scroll;
    if (scaled && num >= 1 && den >= 1) {
        v = v * den / num;
    }
    return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

PointerInput::PointerInput(ClientConnection& owner, ViewerWindows& view)
    : session(owner), windows(view) {}

void PointerInput::HandleMouseMessage(MessageId message, int x, int y, WParam keyFlags) {
    if (!session.Options().emulate3Buttons) {
        ForwardPointer(x, y, keyFlags);
    } else if (waitingForSecond) {
        WhileWaiting(message, x, y, keyFlags);
    } else if (emulatingMiddle) {
        if (keyFlags & kLeftRight) {
            ForwardPointer(x, y, (keyFlags & ~kLeftRight) | kMiddle);
        } else {
            emulatingMiddle = false;
            ForwardPointer(x, y, keyFlags);
        }
    } else if (SinglePress(message, keyFlags)) {
        HoldBack(x, y, keyFlags);
    } else {
        ForwardPointer(x, y, keyFlags);
    }
}

void PointerInput::WhileWaiting(MessageId message, int x, int y, WParam keyFlags) {
    const int fuzz = session.Options().emulate3Fuzz;
    const bool released = message == platform::WM_LBUTTONUP || message == platform::WM_RBUTTONUP;
    if (released || BeyondFuzz(x, heldX, fuzz) || BeyondFuzz(y, heldY, fuzz)) {
        // Not a chord after all: the held press, late, then this message.
        StopWaiting();
        if (ForwardPointer(heldX, heldY, heldKeyFlags)) {
            ForwardPointer(x, y, keyFlags);
        }
    } else if (SecondPress(message, heldKeyFlags)) {
        StopWaiting();
        emulatingMiddle = true;
        ForwardPointer(x, y, (keyFlags & ~kLeftRight) | kMiddle);
    } else {
        // The server follows the pointer, but does not see the held button yet.
        ForwardPointer(x, y, keyFlags & ~(heldKeyFlags & kLeftRight));
    }
}

void PointerInput::HoldBack(int x, int y, WParam keyFlags) {
    if (!platform::SetTimer(windows.DrawingWindow(), kEmulationTimerId,
                            session.Options().emulate3Timeout)) {
        TheViewerLog().Print(0, "Failed to create timer for emulating 3 buttons\n");
        windows.PostCloseRequest();
        return;
    }
    heldKeyFlags = keyFlags;
    heldX = x;
    heldY = y;
    waitingForSecond = true;
}

void PointerInput::StopWaiting() {
    platform::KillTimer(windows.DrawingWindow(), kEmulationTimerId);
    waitingForSecond = false;
}

void PointerInput::EmulationTimerFired() {
    if (!waitingForSecond) {
        // A tick of a timer already done with: nothing is held back any more.
        platform::KillTimer(windows.DrawingWindow(), kEmulationTimerId);
        return;
    }
    StopWaiting();
    ForwardPointer(heldX, heldY, heldKeyFlags);
}

void PointerInput::CancelEmulationTimer() {
    StopWaiting();
}

void PointerInput::ReleaseButtons() {
    if (waitingForSecond) {
        StopWaiting();  // the server never saw that press
    }
    emulatingMiddle = false;
    if (sentMask != 0 && session.IsConnected()) {
        Send(sentX, sentY, 0);
    }
}

int PointerInput::ButtonMask(WParam keyFlags) const {
    const bool swap = session.Options().swapMouse;
    int mask = 0;
    if (keyFlags & kLeft) {
        mask |= 1;
    }
    if (keyFlags & kMiddle) {
        mask |= swap ? 4 : 2;
    }
    if (keyFlags & kRight) {
        mask |= swap ? 2 : 4;
    }
    const int wheel = WheelDelta(keyFlags);
    if (wheel > 0) {
        mask |= kWheelUp;
    } else if (wheel < 0) {
        mask |= kWheelDown;
    }
    return mask;
}

bool PointerInput::ForwardPointer(int x, int y, WParam keyFlags) {
    const ViewerOptions& options = session.Options();
    const ViewerWindows::Layout layout = windows.CurrentLayout();
    const int fx =
        ToFramebuffer(x, layout.scrollX, options.scaling, options.scaleNum, options.scaleDen);
    const int fy =
        ToFramebuffer(y, layout.scrollY, options.scaling, options.scaleNum, options.scaleDen);
    if (!Send(fx, fy, ButtonMask(keyFlags))) {
        return false;
    }
    // A wheel notch is a press and a release; a button held meanwhile goes up with it.
    return WheelDelta(keyFlags) == 0 || Send(fx, fy, 0);
}

bool PointerInput::Send(int x, int y, int mask) {
    try {
        WritePointerMessage(x, y, mask);
        return true;
    } catch (Exception& e) {
        windows.CloseAfterFailure("sending pointer event", e);
        return false;
    }
}

void PointerInput::WritePointerMessage(int x, int y, int mask) {
    // Never off the framebuffer, and always within what the message's fields carry.
    const int right = std::max(0, static_cast<int>(session.FramebufferWidth()) - 1);
    const int bottom = std::max(0, static_cast<int>(session.FramebufferHeight()) - 1);
    x = std::clamp(x, 0, std::min(right, 0xFFFF));
    y = std::clamp(y, 0, std::min(bottom, 0xFFFF));
    session.MoveCursor(x, y);
    std::uint8_t message[6] = {kPointerEvent, static_cast<std::uint8_t>(mask)};
    platform::StoreBE16(message + 2, static_cast<std::uint16_t>(x));
    platform::StoreBE16(message + 4, static_cast<std::uint16_t>(y));
    session.WriteExact(reinterpret_cast<const char*>(message), sizeof message);
    sentX = x;
    sentY = y;
    sentMask = mask;
}
