// RRE, CoRRE and Hextile in live sessions against the scripted test server: desktop-like
// content at 8, 16 and 32 bits per pixel must match the server's model pixel for pixel,
// and a sub-rectangle count no rectangle can hold ends the session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/rfb/ScriptedSession.h"
#include "tests/support/RfbScript.h"

namespace qvtest {
namespace {

class RreHextileSessionTest : public ScriptedSessionTest {};

// Text on a flat background, a gradient and a photo-like block.
void DrawDesktop(RfbFramebufferModel& model, std::uint32_t seed) {
    model.Fill(0xF0F0F0);
    model.FillRect(0, 0, 300, 14, 0x203A60 + seed);
    model.DrawText(4, 3, "File  Edit  View", 0xFFFFFF);
    model.DrawText(10, 30, "The quick brown fox 0123456789", 0x101010, 1);
    model.DrawText(10, 50, "Big", 0xC02020, 3);
    model.HorizontalGradient(0, 90, 300, 40, 0x000080, 0xFFC040);
    model.Noise(200, 20, 90, 60, seed);
}

TEST_F(RreHextileSessionTest, DesktopContentMatchesTheServerModelAtEveryDepth) {
    for (int depth : {8, 16, 0}) {
        SCOPED_TRACE(depth);
        host.options.colourDepth = depth;
        RfbServerConfig config;
        config.width = 300;
        config.height = 140;
        auto s = Run(
            [](RfbServerSession& s, ClientConnection& session) {
                auto check = [&](const char* step) {
                    ASSERT_TRUE(Processed(s)) << step;
                    ImageDiff d = CompareImages(s.ExpectedImage(), LocalImage(session));
                    EXPECT_TRUE(d.Equal()) << step << ": " << d.Describe();
                };
                DrawDesktop(s.Model(), 1);
                ASSERT_TRUE(s.SendUpdate({UpdateRect::Encoded(rfbenc::kHextile, 0, 0, 300, 140)}));
                check("hextile");
                DrawDesktop(s.Model(), 2);
                ASSERT_TRUE(s.SendUpdate({UpdateRect::Encoded(rfbenc::kRRE, 0, 0, 300, 140)}));
                check("rre");
                DrawDesktop(s.Model(), 3);
                // CoRRE rectangles are at most 255 on a side: the server splits the screen.
                ASSERT_TRUE(s.SendUpdate({UpdateRect::Encoded(rfbenc::kCoRRE, 0, 0, 255, 140),
                                          UpdateRect::Encoded(rfbenc::kCoRRE, 255, 0, 45, 140)}));
                check("corre");
                // Mixed, with odd edge tiles and a rectangle reaching past the screen.
                DrawDesktop(s.Model(), 4);
                ASSERT_TRUE(
                    s.SendUpdate({UpdateRect::Encoded(rfbenc::kHextile, 3, 5, 17, 33),
                                  UpdateRect::Encoded(rfbenc::kRRE, 20, 40, 100, 50),
                                  UpdateRect::Encoded(rfbenc::kCoRRE, 150, 60, 150, 80),
                                  UpdateRect::Encoded(rfbenc::kHextile, 0, 0, 300, 140),
                                  UpdateRect::Encoded(rfbenc::kHextile, 290, 130, 40, 40)}));
                check("mixed");
            },
            config);
        ASSERT_TRUE(s);
    }
}

TEST_F(RreHextileSessionTest, ImpossibleCountsEndTheSession) {
    struct Case {
        const char* what;
        UpdateRect rect;
    } cases[] = {
        // 4 GB of records promised for 16 pixels: nothing allocated, the session ends.
        {"RRE count",
         UpdateRect::Header(0, 0, 4, 4, rfbenc::kRRE, RfbU32(0xFFFFFFFF) + std::string(4, '\0'))},
        {"CoRRE count",
         UpdateRect::Header(0, 0, 4, 4, rfbenc::kCoRRE, RfbU32(17) + std::string(4, '\0'))},
    };
    for (Case& c : cases) {
        host.views->closeRequests = 0;
        auto s = Run([&](RfbServerSession& s, ClientConnection&) {
            ASSERT_TRUE(Processed(s));
            s.SendUpdate({c.rect}, {UpdateMode::kSendNow});
            EXPECT_TRUE(host.views->WaitFor([&] { return host.views->closeRequests > 0; }))
                << c.what;
        });
        ASSERT_TRUE(s) << c.what;
    }
}

}  // namespace
}  // namespace qvtest
