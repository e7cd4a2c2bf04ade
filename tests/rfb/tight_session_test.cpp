// Tight in a live session against the scripted test server: every filter, fill and JPEG at
// 8, 16 and 32 bits per pixel (packed and not), persistent streams with their resets, short
// streams and damaged JPEG survived, and the rectangles too wide to hold ending the session.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "tests/rfb/ScriptedSession.h"
#include "tests/support/RfbEncodersTight.h"
#include "tests/support/RfbScript.h"

namespace qvtest {
namespace {

UpdateRect Tight(int x, int y, int w, int h, int type, std::map<std::string, int> more = {}) {
    UpdateRect r = UpdateRect::Encoded(rfbenc::kTight, static_cast<std::uint16_t>(x),
                                       static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(w),
                                       static_cast<std::uint16_t>(h));
    r.params = std::move(more);
    r.params["type"] = type;
    return r;
}

class TightSessionTest : public ScriptedSessionTest {};

void Paint(RfbFramebufferModel& m) {
    m.Noise(0, 0, 200, 80, 4);
    m.HorizontalGradient(0, 80, 200, 40, 0x0000FF, 0xFFFF00);
    m.FillRect(0, 120, 200, 30, 0xF0F0F0);
    m.DrawText(2, 122, "qorview", 0x202020, 2);
    std::mt19937 random(5);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 50; ++x) {
            m.SetPixel(150 + x, 120 + y, random() & 0xFFFFFF);
        }
    }
}

TEST_F(TightSessionTest, EveryKindOfRectangleMatchesTheServerModel) {
    // 8, 16, the server's packed 32-bit format, and a 32-bit format of depth 32.
    const struct {
        int colourDepth;
        int depthByte;
    } cases[] = {{8, 24}, {16, 24}, {0, 24}, {0, 32}};
    for (const auto& c : cases) {
        host.options.colourDepth = c.colourDepth;
        RfbServerConfig config;
        config.width = 200;
        config.height = 150;
        config.pixelFormat[1] = static_cast<std::uint8_t>(c.depthByte);
        auto s = Run(
            [](RfbServerSession& s, ClientConnection& session) {
                Paint(s.Model());
                ASSERT_TRUE(s.SendUpdate({Tight(0, 0, 200, 80, 0), Tight(0, 80, 200, 40, 6),
                                          Tight(0, 120, 150, 30, -1), Tight(150, 120, 50, 30, 6),
                                          Tight(3, 3, 2, 1, 4)}));
                ASSERT_TRUE(Processed(s));
                ImageDiff d = CompareImages(s.ExpectedImage(false), LocalImage(session));
                EXPECT_TRUE(d.Equal()) << d.Describe();
                // Same streams again with new content, two of them reset on both sides.
                s.Model().Noise(0, 0, 200, 80, 9);
                s.Model().FillRect(20, 90, 60, 20, 0x123456);
                ASSERT_TRUE(s.SendUpdate({Tight(0, 0, 200, 80, 0, {{"reset", 1}}),
                                          Tight(20, 90, 60, 20, 8, {{"reset", 4}}),
                                          Tight(100, 80, 100, 40, 6)}));
                ASSERT_TRUE(Processed(s));
                ImageDiff d2 = CompareImages(s.ExpectedImage(false), LocalImage(session));
                EXPECT_TRUE(d2.Equal()) << "second " << d2.Describe();
            },
            config);
        ASSERT_TRUE(s) << c.colourDepth;
        EXPECT_EQ(s->ClientEncodings().front(), rfbenc::kTight);
    }
}

TEST_F(TightSessionTest, JpegWithinToleranceAndDamagedJpegIsSurvived) {
    RfbServerConfig config;
    config.width = 128;
    config.height = 96;
    auto s = Run(
        [](RfbServerSession& s, ClientConnection& session) {
            s.Model().HorizontalGradient(0, 0, 128, 96, 0x103050, 0xF0D0B0);
            ASSERT_TRUE(s.SendUpdate({Tight(0, 0, 128, 96, 9)}));
            ASSERT_TRUE(Processed(s));
            ImageDiff d = CompareImages(s.ExpectedImage(false), LocalImage(session), 12);
            EXPECT_TRUE(d.Equal()) << d.Describe();
            // A truncated and a corrupted image, each followed by a fill that must land.
            std::vector<std::uint32_t> px(64 * 32, 0x808080);
            const std::string jpeg = TightJpeg(px, 64, 32, 80);
            std::string corrupted = jpeg;
            for (std::size_t i = 2; i < 40; ++i) {
                corrupted[i] = static_cast<char>(0x5A);
            }
            for (const std::string& bad : {jpeg.substr(0, 25), corrupted}) {
                const std::string body =
                    "\x90" + TightCompactLength(static_cast<std::uint32_t>(bad.size())) + bad;
                s.Model().FillRect(100, 70, 28, 26, 0x00FF00);
                ASSERT_TRUE(s.SendUpdate(
                    {UpdateRect::Header(0, 0, 64, 32, 7, body), Tight(100, 70, 28, 26, 8)}));
                ASSERT_TRUE(Processed(s));
                EXPECT_EQ(LocalImage(session).At(127, 95), 0x00FF00u);
            }
        },
        config);
    ASSERT_TRUE(s);
}

TEST_F(TightSessionTest, RectanglesTheDecoderCannotFollowEndTheSession) {
    // A gradient wider than the decoder holds; a fill at 24 bits per pixel, the server's
    // own format kept, whose bytes would otherwise be read as the next message.
    std::array<std::uint8_t, 16> format24 = RfbServerConfig{}.pixelFormat;
    format24[0] = 24;
    const struct {
        std::uint16_t width;
        std::array<std::uint8_t, 16> format;
        UpdateRect rect;
    } cases[] = {
        {2100, RfbServerConfig{}.pixelFormat, Tight(0, 0, 2100, 2, 6)},
        {64, format24, UpdateRect::Header(0, 0, 4, 2, rfbenc::kTight, "\x80\x01\x02\x03")},
    };
    for (const auto& c : cases) {
        RfbServerConfig config;
        config.width = c.width;
        config.height = 4;
        config.pixelFormat = c.format;
        auto s = Run(
            [&](RfbServerSession& s, ClientConnection&) {
                ASSERT_TRUE(s.SendUpdate({c.rect}));
                // The client hangs up instead of asking for more.
                EXPECT_FALSE(
                    s.WaitForMessageCount(ClientMessageType::kFramebufferUpdateRequest, 2, 1000));
            },
            config);
        ASSERT_TRUE(s) << c.width;
    }
}

}  // namespace
}  // namespace qvtest
