// The connecting window as a user meets it on a real desktop: every way to the server
// refused on loopback, so the run reaches the point where only the user can help. The
// window shows with its layout, Configure opens the proxy dialog, what is typed there is
// the proxy of the next attempt, and Cancel ends the process by itself.
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/ViewerProcess.h"
#include "tests/desktop/DesktopFixture.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/TextFiles.h"

namespace qvtest {
namespace {

constexpr const char* kSplashTitle = "Tessaron Connecting ...";
constexpr const char* kProxyDialogTitle = "Pelmar cannot connect.";
constexpr const char* kLastTry = "Last try, require a custom proxy";

// Client coordinates of the window's buttons (their centres).
constexpr int kToggleX = 270, kToggleY = 14;
constexpr int kConfigureX = 45, kConfigureY = 149;
constexpr int kCancelX = 275, kCancelY = 149;

// A loopback port nobody listens on: connecting to it is refused at once.
std::uint16_t RefusedPort() {
    RfbTestServer probe;
    return probe.Port();
}

class SplashDesktopTest : public DesktopTest {
protected:
    // qorview with server, tunnel and port-forward service all on refused ports and no
    // proxy from the desktop: it falls through every step to the last try.
    void StartUnreachable() {
        const std::string dead = std::to_string(RefusedPort());
        const std::vector<std::string> args = {"-connect", "127.0.0.1", "-port",         dead,
                                               "-tunnel",  "127.0.0.1", "-port_tun",     dead,
                                               "-morvane", "127.0.0.1", "-port_morvane", dead};
        // The process's exit code is part of what is checked, and the sanitizer build's
        // leak check at exit would replace it: D-Bus keeps a buffer that the toolkit's
        // bus connection never frees. Only that library's leaks are let pass.
        const std::string suppressions = env.File("lsan.supp");
        std::ofstream(suppressions) << "leak:libdbus-1.so\n";
        ASSERT_TRUE(
            StartViewer(viewer, args, env.Dir().Path(),
                        {"DISPLAY=" + x.Display(), "QORVIEW_PRESENTER=qt", "QT_QPA_PLATFORM=xcb",
                         "XDG_RUNTIME_DIR=" + env.Dir().Path(), "LC_ALL=C.UTF-8",
                         "QORVIEW_GSETTINGS=", "LSAN_OPTIONS=suppressions=" + suppressions}));
        window = FindXWindow(x.Display(), kSplashTitle, kStartMs);
        ASSERT_NE(window, 0u) << Diagnostics();
    }

    std::string StrategyLog() const { return ReadFile(env.File("qorview.log")); }

    void Click(unsigned long target, int cx, int cy) {
        ASSERT_TRUE(Tool({"xdotool", "mousemove", "--window", std::to_string(target),
                          std::to_string(cx), std::to_string(cy), "click", "1"})
                        .has_value());
    }

    // The window's size as the X server has it.
    std::pair<int, int> Size() {
        XImageGrab grab;
        if (!GrabXWindow(x.Display(), window, grab)) {
            return {-1, -1};
        }
        return {grab.width, grab.height};
    }

    bool WaitForSize(std::pair<int, int> size) {
        return WaitFor([&] { return Size() == size; }, 5000);
    }

    bool WaitForLog(const std::string& line, int timeoutMs) {
        return WaitFor([&] { return StrategyLog().find(line) != std::string::npos; }, timeoutMs);
    }

    ScopedEnv noProxyVariable{"http_proxy", std::nullopt};
    ScopedEnv noProxyVariableUpper{"HTTP_PROXY", std::nullopt};
};

TEST_F(SplashDesktopTest, LastTryAsksForAProxyAndCancelEndsTheProcess) {
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    ASSERT_NO_FATAL_FAILURE(StartUnreachable());

    // The window's 330x60 and 330x200 include the frame the window manager draws: what
    // the X server has is the client area, the same frame off both sizes.
    std::pair<int, int> start;
    ASSERT_TRUE(WaitFor([&] { return (start = Size()).first > 0; }));
    ASSERT_EQ(StrategyLog().find(kLastTry), std::string::npos) << "already at the last try";
    EXPECT_LE(start.first, 330);
    EXPECT_GE(start.first, 300);
    EXPECT_LE(start.second, 60);
    EXPECT_GE(start.second, 20);

    // Everything refused: the last try opens the window and waits for the user; the
    // toggle closes and opens it again, 140 pixels at a time.
    ASSERT_TRUE(WaitForLog(kLastTry, 60000)) << Diagnostics();
    std::pair<int, int> lastTry;
    EXPECT_TRUE(WaitFor([&] { return (lastTry = Size()).second > 140; }, 5000));
    Click(window, kToggleX, kToggleY);
    std::pair<int, int> collapsed;
    EXPECT_TRUE(WaitFor([&] { return (collapsed = Size()).second <= 60; }, 5000));
    EXPECT_LE(collapsed.first, 330);
    Click(window, kToggleX, kToggleY);
    const std::pair<int, int> expanded = {collapsed.first, collapsed.second + 140};
    EXPECT_TRUE(WaitForSize(expanded)) << Size().first << "x" << Size().second;
    // The same outer size gives the same window, whether the frame was known already
    // when the window was sized or learnt after it showed.
    EXPECT_EQ(expanded, lastTry);

    Click(window, kConfigureX, kConfigureY);
    const unsigned long dialog = FindXWindow(x.Display(), kProxyDialogTitle, 10000);
    ASSERT_NE(dialog, 0u) << Diagnostics();
    const std::string proxyPort = std::to_string(RefusedPort());
    ASSERT_TRUE(Tool({"xdotool", "windowactivate", "--sync", std::to_string(dialog)}).has_value());
    // The host edit has the focus; the port edit, reached by Tab, starts at 0 and takes
    // digits only.
    ASSERT_TRUE(Tool({"xdotool", "type", "--delay", "20", "127.0.0.1"}).has_value());
    ASSERT_TRUE(Tool({"xdotool", "key", "Tab", "ctrl+a"}).has_value());
    ASSERT_TRUE(Tool({"xdotool", "type", "--delay", "20", "x" + proxyPort + "y"}).has_value());
    ASSERT_TRUE(Tool({"xdotool", "key", "Return"}).has_value());

    // The next attempt goes through what was typed.
    const std::string configured = "PROXY manual configured: <127.0.0.1>:<" + proxyPort + ">";
    ASSERT_TRUE(WaitForLog(configured, 30000)) << Diagnostics();
    EXPECT_TRUE(WaitFor([&] { return FindXWindow(x.Display(), kProxyDialogTitle, 0) == 0; }));

    Click(window, kCancelX, kCancelY);
    const std::optional<int> code = viewer.WaitExit(20000);
    ASSERT_TRUE(code.has_value()) << "qorview did not end by itself\n" << Diagnostics();
    viewer.Stop(0);
    // No connection was made: the run's only session ended, which is the process's
    // ordinary end; the log says why.
    EXPECT_EQ(*code, 0) << Diagnostics();
    const std::string log = StrategyLog();
    EXPECT_EQ(log.find("] Connected\n"), std::string::npos) << log;
    EXPECT_NE(ViewerLog().find("Exiting"), std::string::npos) << Diagnostics();
    // The transcript has the detail pane's lines, the click's among them, and the outcome.
    const std::string transcript = ReadFile(env.File("qorview-connect.log"));
    EXPECT_NE(transcript.find(configured), std::string::npos) << transcript;
    const std::size_t closing = transcript.find("Closing Connection ...");
    EXPECT_NE(closing, std::string::npos) << transcript;
    EXPECT_NE(transcript.find("Run ended: no connection", closing), std::string::npos)
        << transcript;
}

}  // namespace
}  // namespace qvtest
