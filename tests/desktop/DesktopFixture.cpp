/*
 * Test fixture methods for the desktop tests. SetUp starts an Xvfb of kScreenW by kScreenH and
 * writes the viewer's settings file. StartSession starts the scripted server and the viewer,
 * frames the test picture in kMarker, and waits for the window. TearDown stops the viewer, the
 * server, the lingering tools, the window manager and the X server, in that order. Grabs of the
 * window are polled through WaitFor, and FindMarkerBox and Crop locate and cut the framed picture
 * out of them.
 */
#include "tests/desktop/DesktopFixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/app/ViewerProcess.h"
#include "tests/support/TextFiles.h"

namespace qvtest {

namespace {

// The largest absolute difference over the three low bytes of two pixels; the top byte plays no
// part. Example: 0xFF00FF against 0xF810FF gives 0, 16 and 7 per byte, so 16.
int ChannelDistance(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        most = std::max(most, std::abs(d));
    }
    return most;
}

}  // namespace

void DesktopTest::SetUp() {
    // The test is skipped rather than failed on a machine without Xvfb.
    if (FindProgram({"/usr/bin/Xvfb"}).empty()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    ASSERT_TRUE(x.Start(kScreenW, kScreenH));
    // The viewer's log with every line, for the dormant-mode lines and for diagnostics.
    std::ofstream(env.File("Share.ini")) << "[Generale]\n[Viewer]\nFileName=viewer\nDebugMode=10\n";
}

void DesktopTest::TearDown() {
    // The viewer goes before its server and its display, so that neither ending is what
    // the test sees it react to; until then it must have kept running (a crash after the
    // server got what the test waited for shows here).
    if (viewer.Running()) {
        EXPECT_FALSE(viewer.Ended()) << Diagnostics();
    }
    viewer.Stop(3000);
    if (server != nullptr) {
        server->Stop();
    }
    // Clearing destroys the lingering tools, such as an xclip owning a selection, before the X
    // server they talk to is stopped.
    lingering.clear();
    windowManager.Stop(3000);
    x.Stop();
}

void DesktopTest::StartWindowManager() {
    if (FindProgram({"/usr/bin/openbox"}).empty()) {
        GTEST_SKIP() << "openbox is not installed";
    }
    ASSERT_TRUE(windowManager.Spawn({"/usr/bin/openbox", "--sm-disable"}, env.File("openbox.out"),
                                    {"DISPLAY=" + x.Display()}));
    // Bounded by WaitFor's default 10 s; on failure openbox's own output explains why.
    ASSERT_TRUE(WaitFor([&] { return XWindowManagerRunning(x.Display()); }))
        << ReadFile(env.File("openbox.out"));
}

void DesktopTest::StartSession(const RfbServerConfig& config,
                               const std::vector<std::string>& extraArgs,
                               const std::function<void(RfbFramebufferModel&)>& draw) {
    server = std::make_unique<RfbScriptServer>(config);
    // The server's port goes in first, and extraArgs follow it.
    std::vector<std::string> args = {"-connect", "127.0.0.1", "-port",
                                     std::to_string(server->Port())};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    ASSERT_TRUE(StartViewer(viewer, args, env.Dir().Path(),
                            {"DISPLAY=" + x.Display(), "QORVIEW_PRESENTER=qt",
                             "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + env.Dir().Path(),
                             // Dead keys compose as in any UTF-8 locale.
                             "LC_ALL=C.UTF-8"}));
    // The first session and its first request show the viewer has connected and asked for a frame
    // before any picture is drawn.
    remote = server->WaitForSession(0, kStartMs);
    ASSERT_NE(remote, nullptr) << Diagnostics();
    ASSERT_TRUE(remote->WaitForRequest(kStartMs).has_value()) << Diagnostics();

    RfbFramebufferModel& model = remote->Model();
    draw(model);
    // Ring i is inset by i pixels on all four sides, so the frame is kMarkerWidth pixels thick and
    // overwrites the edges of draw's picture. For 200x120 with i = 0: rows 0 and 119 at width 200,
    // columns 0 and 199 at height 120.
    for (int i = 0; i < kMarkerWidth; ++i) {
        model.FillRect(i, i, model.Width() - 2 * i, 1, kMarker);
        model.FillRect(i, model.Height() - 1 - i, model.Width() - 2 * i, 1, kMarker);
        model.FillRect(i, i, 1, model.Height() - 2 * i, kMarker);
        model.FillRect(model.Width() - 1 - i, i, 1, model.Height() - 2 * i, kMarker);
    }
    ASSERT_TRUE(remote->SendUpdate({UpdateRect::Raw(0, 0, config.width, config.height)}));
    window = FindXWindow(x.Display(), kViewerTitle, kStartMs);
    ASSERT_NE(window, 0u) << Diagnostics();
    // A request after the update means the client has processed the picture.
    ASSERT_TRUE(remote->WaitForRequest(kStartMs).has_value()) << Diagnostics();
}

std::optional<std::string> DesktopTest::Tool(const std::vector<std::string>& argv) {
    // argv[0] is looked up only under /usr/bin; argv must not be empty.
    std::vector<std::string> full = {"/usr/bin/" + argv[0]};
    full.insert(full.end(), argv.begin() + 1, argv.end());
    const std::string out = env.File("tool.out");
    DaemonProcess tool;
    if (!tool.Spawn(full, out, {"DISPLAY=" + x.Display()})) {
        return std::nullopt;
    }
    const std::optional<int> code = tool.WaitExit(10000);
    tool.Stop(0);
    // An empty code, when the tool did not end within 10 s, also differs from 0 and counts as
    // failure.
    if (code != 0) {
        return std::nullopt;
    }
    return ReadFile(out);
}

void DesktopTest::StartLingeringTool(const std::vector<std::string>& argv) {
    auto tool = std::make_unique<DaemonProcess>();
    std::vector<std::string> full = {"/usr/bin/" + argv[0]};
    full.insert(full.end(), argv.begin() + 1, argv.end());
    // Every lingering tool writes to the same lingering.out.
    ASSERT_TRUE(tool->Spawn(full, env.File("lingering.out"), {"DISPLAY=" + x.Display()}));
    lingering.push_back(std::move(tool));
}

bool DesktopTest::WaitForGrab(const std::function<bool(const XImageGrab&)>& ok, XImageGrab& grab,
                              int timeoutMs) {
    // A failed grab counts as not yet; `grab` keeps the last one taken.
    return WaitFor([&] { return GrabXWindow(x.Display(), window, grab) && ok(grab); }, timeoutMs);
}

Box DesktopTest::FindMarkerBox(const XImageGrab& grab, int tolerance) {
    // Bounds start inverted, so the first matching pixel sets all four. right still at -1 means no
    // match and an empty Box. Stray pixels near the marker colour widen the box.
    int left = grab.width, top = grab.height, right = -1, bottom = -1;
    for (int y = 0; y < grab.height; ++y) {
        for (int x = 0; x < grab.width; ++x) {
            if (ChannelDistance(grab.At(x, y), kMarker) <= tolerance) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? Box{} : Box{left, top, right - left + 1, bottom - top + 1};
}

// `box` must lie within the grab, as a box from FindMarkerBox does; pixels are copied one by one.
Image DesktopTest::Crop(const XImageGrab& grab, const Box& box) {
    Image image(box.w, box.h);
    for (int y = 0; y < box.h; ++y) {
        for (int x = 0; x < box.w; ++x) {
            image.Set(x, y, grab.At(box.x + x, box.y + y));
        }
    }
    return image;
}

std::string DesktopTest::Diagnostics(const XImageGrab* grab) {
    std::string text = "--- qorview's standard error ---\n" + ReadFile(env.File("stderr.txt")) +
                       "--- its log (last 4000 bytes) ---\n";
    const std::string log = ViewerLog();
    text += log.size() > 4000 ? log.substr(log.size() - 4000) : log;
    text += ThreadStacks();
    if (grab != nullptr && grab->width > 0) {
        // Kept outside the test's own directory, which goes with the test.
        Image image(grab->width, grab->height);
        image.pixels = grab->pixels;
        // Named by the test alone, so a later run of the same test overwrites the file.
        const std::string kept = std::string("/tmp/qorview-desktop-") +
                                 testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 ".ppm";
        WritePpm(kept, image);
        text += "\n--- the window's content: " + kept + "\n";
    }
    return text;
}

std::string DesktopTest::ThreadStacks() {
    // Where each of the viewer's threads stands, for a viewer that stopped answering.
    if (!viewer.Running() || viewer.Ended() || FindProgram({"/usr/bin/gdb"}).empty()) {
        return "";
    }
    const std::string out = env.File("stacks.txt");
    DaemonProcess gdb;
    if (!gdb.Spawn({"/usr/bin/gdb", "-p", std::to_string(viewer.Pid()), "-batch", "-nx", "-ex",
                    "thread apply all bt 16"},
                   out)) {
        return "";
    }
    // Bounded at 30 s, then stopped whatever state it is in.
    gdb.WaitExit(30000);
    gdb.Stop(0);
    return "\n--- its threads ---\n" + ReadFile(out);
}

bool DesktopTest::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline each round, so a condition already true returns
    // at once, and even a timeout of 0 tests it once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string DesktopTest::ViewerLog() const {
    // Both log files are joined, viewer.log first.
    return ReadFile(env.File("viewer.log")) + ReadFile(env.File("qorview.log"));
}

}  // namespace qvtest
