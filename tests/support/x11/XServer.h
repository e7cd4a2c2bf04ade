// A real X server for the desktop tests: Xvfb started on a display number of its own
// choosing (-displayfd, so parallel tests never collide), stopped with the object; and
// reading back what a window shows from the X server itself.
//
// Threads: create, use and destroy on the test's own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DaemonProcess.h"

namespace qvtest {

class XServer {
public:
    XServer() = default;
    ~XServer() { Stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Starts Xvfb with one screen of width x height at 24 bits. False when Xvfb is not
    // installed or did not come up within timeoutMs.
    bool Start(int width = 1280, int height = 1024, int timeoutMs = 20000);
    void Stop();
    // ":N", for DISPLAY.
    const std::string& Display() const { return display_; }

private:
    DaemonProcess process_;
    std::string display_;
};

// What one window shows, as the X server holds it: 0x00RRGGBB, rows packed.
struct XImageGrab {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The first mapped top-level window whose title (_NET_WM_NAME or WM_NAME) contains
// titlePart, waited for up to timeoutMs; 0 when none appeared.
unsigned long FindXWindow(const std::string& display, const std::string& titlePart, int timeoutMs);
// The window's title as the X server has it ("" when it has none).
std::string XWindowTitle(const std::string& display, unsigned long window);
// A popup (a mapped override-redirect window right under the root, such as an open menu),
// waited for up to timeoutMs; 0 when none appeared.
unsigned long FindXPopup(const std::string& display, int timeoutMs);
// A window manager has announced itself (_NET_SUPPORTING_WM_CHECK on the root).
bool XWindowManagerRunning(const std::string& display);
// Where the window's top-left corner is on the screen; false when the window is gone.
bool XWindowOrigin(const std::string& display, unsigned long window, int& x, int& y);
// The window's content (its own area, children included, without the frame).
bool GrabXWindow(const std::string& display, unsigned long window, XImageGrab& grab);

}  // namespace qvtest
