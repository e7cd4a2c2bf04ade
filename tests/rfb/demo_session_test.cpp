// The demo server's animated desktop as a viewer session sees it: after a stretch of
// frames (moving window, scrolling text, photo, cursor) the session's image is the
// server's, in each encoding the viewer may prefer, with and without CopyRect, JPEG only
// where the client's format can take it.
#include <gtest/gtest.h>

#include "tests/rfb/ScriptedSession.h"
#include "tools/demo/DemoScene.h"
#include "tools/demo/DemoServe.h"

namespace qvtest {
namespace {

class DemoSessionTest : public ScriptedSessionTest {};

TEST_F(DemoSessionTest, SessionShowsTheAnimatedDesktopInEveryEncoding) {
    const struct {
        int preferred;
        bool copyRect;
        int colourDepth;  // 0: the server's format
        int tolerance;    // JPEG is lossy: near everywhere, and off at a few sharp colour edges
    } cases[] = {
        {rfbenc::kRaw, false, 0, 0},   {rfbenc::kRRE, true, 0, 0},
        {rfbenc::kCoRRE, true, 16, 0}, {rfbenc::kHextile, true, 0, 0},
        {rfbenc::kZlib, true, 0, 0},   {rfbenc::kZlibHex, false, 0, 0},
        {rfbenc::kTight, true, 0, 64}, {rfbenc::kTight, true, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "encoding " << c.preferred << " depth " << c.colourDepth);
        host.options.preferredEncoding = c.preferred;
        host.options.useEncoding[c.preferred] = true;
        host.options.useEncoding[rfbenc::kCopyRect] = c.copyRect;
        host.options.colourDepth = c.colourDepth;
        RfbServerConfig config;
        config.width = 320;
        config.height = 240;
        long frames = 0;
        auto s = Run(
            [&](RfbServerSession& s, ClientConnection& session) {
                frames = demo::ServeDemo(s, -1, 30);
                ASSERT_TRUE(Processed(s));
                // What was sent adds up to the scene's last frame...
                qvtest::RfbFramebufferModel scene;
                demo::DemoScene(320, 240).Compose(frames, scene);
                const RfbPixelFormat format = s.ClientFormat();
                Image intended(320, 240);
                for (int y = 0; y < 240; ++y) {
                    for (int x = 0; x < 320; ++x) {
                        intended.Set(x, y, format.Quantise(scene.Pixel(x, y)));
                    }
                }
                ImageDiff sent = CompareImages(intended, s.ExpectedImage(false));
                EXPECT_TRUE(sent.Equal()) << "encoding " << c.preferred << ": " << sent.Describe();
                // ...and the session shows what was sent.
                ImageDiff d = CompareImages(s.ExpectedImage(), LocalImage(session), c.tolerance);
                const std::size_t allowed = c.tolerance == 0 ? 0 : d.compared / 1000;
                EXPECT_TRUE(d.sameSize && d.mismatches <= allowed)
                    << "encoding " << c.preferred << ": " << d.Describe();
            },
            config);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->ClientEncodings().front(), c.preferred);
        EXPECT_EQ(frames, 30);
    }
}

}  // namespace
}  // namespace qvtest
