// The desktop tests' stage: a real X server of the test's own (Xvfb), optionally a window
// manager on it, our scripted RFB server on loopback, and the real qorview binary with the
// Qt presenter on that display; plus the X tools a user's desktop would use on it (xclip,
// xdotool), run to their end with a bound.
//
// Threads: everything on the test's own thread. The scripted session records on threads of
// its own (tests/support/RfbScript.h); the test sends its updates from the test thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/DaemonProcess.h"
#include "tests/support/Ppm.h"
#include "tests/support/RfbScript.h"
#include "tests/support/TempDir.h"
#include "tests/support/x11/XServer.h"

namespace qvtest {

// The screen the tests' Xvfb has.
// How long a viewer may take to start, connect and show its window: generous, since a
// loaded machine can hold a starting process up for many seconds.
constexpr int kStartMs = 60000;
constexpr int kScreenW = 1024;
constexpr int kScreenH = 768;
// The colour of the frame drawn around every test image, so that the image can be found
// in what the X server shows, scaled or not.
constexpr std::uint32_t kMarker = 0xFF00FF;
constexpr int kMarkerWidth = 8;
// The viewer window's title until the server names it.
constexpr const char* kViewerTitle = "QORview";

// Where something sits in a grab: x, y, width, height.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

class DesktopTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs openbox on the display and waits until it manages windows.
    void StartWindowManager();
    // Starts the server with `config` and qorview against it with the extra arguments,
    // waits for the session, fills the model with `draw`'s picture (framed in kMarker)
    // and sends it all; then waits for the viewer's window
    // and for the request that shows the client has processed the picture. The window is
    // found by its first title, kViewerTitle.
    void StartSession(const RfbServerConfig& config, const std::vector<std::string>& extraArgs,
                      const std::function<void(RfbFramebufferModel&)>& draw);

    // Runs an X tool (xclip, xdotool, setxkbmap) on the display to its end, at most 10 s;
    // its standard output, or nothing when it failed.
    std::optional<std::string> Tool(const std::vector<std::string>& argv);
    // Starts a tool that stays (xclip keeps owning a selection it was given) and lets it run
    // until the test ends.
    void StartLingeringTool(const std::vector<std::string>& argv);

    // Polls the window's content until `ok` holds or timeoutMs passed; false then, with the
    // last grab kept in `grab`.
    bool WaitForGrab(const std::function<bool(const XImageGrab&)>& ok, XImageGrab& grab,
                     int timeoutMs = 10000);
    // The box of the pixels within `tolerance` of kMarker; empty when there is none.
    static Box FindMarkerBox(const XImageGrab& grab, int tolerance);
    static Image Crop(const XImageGrab& grab, const Box& box);
    // What went wrong: the viewer's standard error and log, and the grab kept as a file.
    std::string Diagnostics(const XImageGrab* grab = nullptr);
    // The running viewer's thread stacks (gdb), or nothing when they cannot be had.
    std::string ThreadStacks();

    // Polls `condition` every 20 ms for up to timeoutMs.
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000);
    // The viewer's diagnostic log so far.
    std::string ViewerLog() const;

    IsolatedTestEnv env;
    XServer x;
    DaemonProcess windowManager;
    std::unique_ptr<RfbScriptServer> server;
    std::shared_ptr<RfbServerSession> remote;
    DaemonProcess viewer;
    std::vector<std::unique_ptr<DaemonProcess>> lingering;
    // The viewer's top-level window, as the X server knows it.
    unsigned long window = 0;
};

}  // namespace qvtest
