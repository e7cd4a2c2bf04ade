// The server's screen in a real window on a real X server, read back from the X server:
// pixel for pixel at a scale of 100, within a small tolerance when fitted to the window;
// and the window's title following the server.
#include <cmath>
#include <sstream>

#include "tests/desktop/DesktopFixture.h"
#include "tests/support/TextFiles.h"

namespace qvtest {
namespace {

std::string Describe(const Box& b) {
    std::ostringstream s;
    s << "image found at " << b.x << "," << b.y << " size " << b.w << "x" << b.h << "\n";
    return s.str();
}

TEST_F(DesktopTest, UnscaledWindowShowsTheServersScreenPixelForPixel) {
    RfbServerConfig config;
    config.width = 320;
    config.height = 200;
    ASSERT_NO_FATAL_FAILURE(StartSession(config, {"-scaling", "100"}, [](RfbFramebufferModel& m) {
        m.Noise(0, 0, m.Width(), m.Height(), 7);
    }));
    // Every pixel differs from its neighbours, so an image off by one pixel anywhere, or
    // resampled, or in the wrong channel order cannot pass.
    auto matches = [&](const XImageGrab& g, Box& box, ImageDiff& diff) {
        const Image expected = remote->ExpectedImage();
        box = FindMarkerBox(g, 0);
        if (box.w != expected.width || box.h != expected.height) {
            return false;
        }
        diff = CompareImages(expected, Crop(g, box));
        return diff.Equal();
    };
    XImageGrab grab;
    Box box;
    ImageDiff diff;
    ASSERT_TRUE(WaitForGrab([&](const XImageGrab& g) { return matches(g, box, diff); }, grab))
        << Describe(box) << diff.Describe() << Diagnostics(&grab);

    // A change to part of the screen reaches the window, and the rest stays as it was.
    remote->Model().HorizontalGradient(40, 30, 150, 90, 0x102030, 0xF0E0D0);
    remote->Model().DrawText(50, 60, "qorview", 0xFFFFFF, 2);
    ASSERT_TRUE(remote->SendUpdate({UpdateRect::Raw(40, 30, 150, 90)}));
    EXPECT_TRUE(WaitForGrab([&](const XImageGrab& g) { return matches(g, box, diff); }, grab))
        << Describe(box) << diff.Describe() << Diagnostics(&grab);
}

TEST_F(DesktopTest, FittedWindowShowsTheWholeScreenScaledToTheWindow) {
    // Larger than the X screen: the window can only show it scaled down.
    RfbServerConfig config;
    config.width = 1600;
    config.height = 1200;
    // Smooth in both directions, so that any reasonable resampling lands within the
    // tolerance, while a wrong scale or offset shifts colours far beyond it.
    auto smooth = [&](int x, int y) {
        return static_cast<std::uint32_t>((x * 255 / (config.width - 1)) << 16 |
                                          (y * 255 / (config.height - 1)) << 8 | 0x40);
    };
    ASSERT_NO_FATAL_FAILURE(StartSession(config, {}, [&](RfbFramebufferModel& m) {
        for (int y = 0; y < m.Height(); ++y) {
            for (int x = 0; x < m.Width(); ++x) {
                m.SetPixel(x, y, smooth(x, y));
            }
        }
    }));
    constexpr int kTolerance = 6;
    auto matches = [&](const XImageGrab& g, Box& box, ImageDiff& diff) {
        box = FindMarkerBox(g, 60);
        const double scale = static_cast<double>(box.w) / config.width;
        // The whole screen in view, its proportions kept.
        if (box.w == 0 || box.w >= config.width || std::abs(box.h - config.height * scale) > 2.0) {
            return false;
        }
        // The model's colour at each window pixel's centre; near the marker, where the
        // resampling mixes the two, anything goes.
        const double margin = kMarkerWidth + 2.0 / scale + 2.0;
        Image expected(box.w, box.h, kUnknownPixel);
        for (int y = 0; y < box.h; ++y) {
            for (int x = 0; x < box.w; ++x) {
                const double mx = (x + 0.5) / scale, my = (y + 0.5) / scale;
                if (mx > margin && mx < config.width - margin && my > margin &&
                    my < config.height - margin) {
                    expected.Set(x, y, smooth(static_cast<int>(mx), static_cast<int>(my)));
                }
            }
        }
        diff = CompareImages(expected, Crop(g, box), kTolerance);
        return diff.Equal();
    };
    XImageGrab grab;
    Box box;
    ImageDiff diff;
    EXPECT_TRUE(WaitForGrab([&](const XImageGrab& g) { return matches(g, box, diff); }, grab))
        << Describe(box) << diff.Describe() << Diagnostics(&grab);
}

TEST_F(DesktopTest, WindowTitleFollowsTheServer) {
    RfbServerConfig config;
    config.width = 200;
    config.height = 120;
    ASSERT_NO_FATAL_FAILURE(StartSession(config, {}, [](RfbFramebufferModel& m) { m.Fill(0); }));
    EXPECT_EQ(XWindowTitle(x.Display(), window), kViewerTitle);
    // The session's text is Latin-1; the desktop's is UTF-8.
    for (const auto& [sent, shown] : std::vector<std::pair<std::string, std::string>>{
             {"Caf\xE9 \xE0 la carte", "Caf\xC3\xA9 \xC3\xA0 la carte"},
             {"Second title", "Second title"}}) {
        ASSERT_TRUE(remote->SendViewMode(1, sent));
        EXPECT_TRUE(WaitFor([&] { return XWindowTitle(x.Display(), window) == shown; }))
            << "shown: " << XWindowTitle(x.Display(), window) << "\n"
            << Diagnostics();
    }
}

}  // namespace
}  // namespace qvtest
