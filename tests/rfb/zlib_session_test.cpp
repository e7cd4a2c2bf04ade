// Zlib and ZlibHex in whole sessions against the scripted test server: the local image
// must equal the server's model at every pixel format, with each stream carried across
// updates, and damaged data must leave the session running and in step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/rfb/ScriptedSession.h"
#include "tests/support/RfbEncodersZlib.h"
#include "tests/support/RfbScript.h"

namespace qvtest {
namespace {

class ZlibSessionTest : public ScriptedSessionTest {
protected:
    static void ExpectModel(RfbServerSession& s, ClientConnection& session, const char* step) {
        ImageDiff d = CompareImages(s.ExpectedImage(false), LocalImage(session));
        EXPECT_TRUE(d.Equal()) << step << ": " << d.Describe();
    }
};

UpdateRect ZlibHex(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, int force) {
    UpdateRect r = UpdateRect::Encoded(rfbenc::kZlibHex, x, y, w, h);
    r.params["force"] = force;
    return r;
}

TEST_F(ZlibSessionTest, DecodesTheServerModelAtEveryDepth) {
    for (int depth : {8, 16, 0}) {
        host.options.colourDepth = depth;
        RfbServerConfig config;
        config.width = 200;
        config.height = 120;
        auto s = Run(
            [](RfbServerSession& s, ClientConnection& session) {
                RfbFramebufferModel& m = s.Model();
                m.Noise(0, 0, 200, 60, 5);
                m.HorizontalGradient(0, 60, 200, 60, 0x203040, 0xE0C0A0);
                m.FillRect(10, 70, 120, 30, 0xFFFFFF);
                m.DrawText(12, 72, "qorview", 0x000000, 2);
                ASSERT_TRUE(s.SendUpdate({UpdateRect::Encoded(rfbenc::kZlib, 0, 0, 200, 60),
                                          ZlibHex(0, 60, 200, 60, 0)}));
                ASSERT_TRUE(Processed(s));
                ExpectModel(s, session, "first");
                // The same streams go on in the next update, every tile kind in turn.
                m.Noise(30, 20, 50, 50, 6);
                m.FillRect(100, 10, 33, 17, 0x00FF00);
                ASSERT_TRUE(s.SendUpdate({UpdateRect::Encoded(rfbenc::kZlib, 30, 20, 50, 50),
                                          ZlibHex(100, 0, 50, 40, 1), ZlibHex(100, 40, 50, 40, 32),
                                          ZlibHex(150, 0, 50, 120, 64)}));
                ASSERT_TRUE(Processed(s));
                ExpectModel(s, session, "second");
            },
            config);
        ASSERT_TRUE(s) << depth;
    }
}

TEST_F(ZlibSessionTest, DamagedStreamsLeaveTheSessionInStep) {
    RfbServerConfig config;
    config.width = 64;
    config.height = 32;
    auto s = Run(
        [](RfbServerSession& s, ClientConnection& session) {
            s.Model().Noise(0, 0, 64, 32, 1);
            ASSERT_TRUE(s.SendUpdate({UpdateRect::Raw(0, 0, 64, 32)}));
            ASSERT_TRUE(Processed(s));
            // A Zlib rectangle of garbage and a ZlibHex tile of garbage are read whole and
            // not drawn; the Raw rectangle after them still lands.
            const std::string garbage(40, '\xEE');
            s.Model().FillRect(0, 0, 8, 8, 0x336699);
            ASSERT_TRUE(s.SendUpdate(
                {UpdateRect::Header(0, 0, 64, 32, rfbenc::kZlib, RfbU32(40) + garbage),
                 UpdateRect::Header(0, 0, 16, 16, rfbenc::kZlibHex, "\x20" + RfbU16(40) + garbage),
                 UpdateRect::Raw(0, 0, 8, 8)}));
            ASSERT_TRUE(Processed(s));
            ExpectModel(s, session, "after damage");
            EXPECT_TRUE(session.IsConnected());
        },
        config);
    ASSERT_TRUE(s);
}

}  // namespace
}  // namespace qvtest
