// A session against a server that stops: at every byte of a short session that uses each
// encoding and server message once, and in the middle of a message without closing. The
// session must end with the reason in the log, and never wait on a server that has gone.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/rfb/ScriptedSession.h"
#include "tests/support/HostileScripts.h"
#include "tests/support/RfbEncodersTight.h"

namespace qvtest {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Everything a server sends after ServerInit in a short session: one update with a
// rectangle in each encoding and each pseudo-encoding, then the other server messages.
std::string ShortSession(const RfbServerConfig& config) {
    const RfbPixelFormat format = RfbPixelFormat::FromBytes(config.pixelFormat);
    RfbFramebufferModel model(config.width, config.height, 0x202020);
    model.FillRect(0, 0, 16, 16, 0x3366CC);
    model.FillRect(2, 2, 3, 5, 0xFFFFFF);
    EncoderState state;
    std::string rects;
    int count = 0;
    auto add = [&](const UpdateRect& r) {
        rects += RectHeader(r.x, r.y, r.w, r.h, r.encoding) +
                 (*FindEncoder(r.encoding))(EncodeContext{format, model, state}, r);
        ++count;
    };
    for (std::int32_t e : {rfbenc::kRaw, rfbenc::kRRE, rfbenc::kCoRRE, rfbenc::kHextile,
                           rfbenc::kZlib, rfbenc::kZlibHex, rfbenc::kTight}) {
        add(UpdateRect::Encoded(e, static_cast<std::uint16_t>(e), 0, 4, 4));
    }
    UpdateRect gradient = UpdateRect::Encoded(rfbenc::kTight, 0, 0, 6, 6);
    gradient.params["type"] = 6;
    add(gradient);
    add(UpdateRect::CopyRect(20, 20, 4, 4, 0, 0));
    rects += RectHeader(1, 1, 2, 2, rfbenc::kRichCursor) +
             EncodeRichCursorBody(RfbCursorShape::Solid(2, 2, 0xFF0000), format);
    rects += RectHeader(1, 1, 9, 1, rfbenc::kXCursor) +
             EncodeXCursorBody(RfbCursorShape::Solid(9, 1, 0x00FF00));
    rects += RectHeader(5, 5, 0, 0, rfbenc::kPointerPos);
    count += 3;
    std::string title(66, '\0');
    title[0] = 12;
    title[1] = 1;
    title.replace(2, 5, "title");
    return HostileUpdate(static_cast<std::uint16_t>(count), rects) + std::string(1, '\x02') +
           std::string("\x03\0\0\0\0\0\0\x05", 8) + "clips" + title;
}

class HostileSessionTest : public ScriptedSessionTest {};

TEST_F(HostileSessionTest, StreamCutAtEveryByteEndsTheSessionWithTheReason) {
    RfbServerConfig config;
    config.width = 32;
    config.height = 32;
    config.desktopName = "d";
    config.postInitBytes = ShortSession(config);
    config.holdMs = 0;
    std::size_t total = 0;
    {
        RfbTestServer whole(config);
        ViewerLogCapture log(env.File("whole.log"));
        ASSERT_EQ(StartAgainst(whole), "");
        EXPECT_EQ(RunUntilQuit(), 0);
        ASSERT_TRUE(whole.WaitForEnded(1, 5000));
        total = whole.Sessions()[0].serverBytesSent;
        // Read to its end in step: the view-mode title is the last message.
        EXPECT_TRUE(log.HasLine("Server sets control mode, title \"title\"")) << total;
    }
    ASSERT_GT(total, config.postInitBytes.size());

    for (std::size_t cut = 0; cut < total; ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total));
        RfbServerConfig cutConfig = config;
        cutConfig.closeAfterBytes = cut;
        RfbTestServer server(cutConfig);
        const std::string path = env.File("cut.log");
        ViewerLogCapture log(path);
        const auto start = std::chrono::steady_clock::now();
        if (StartAgainst(server).empty()) {
            EXPECT_EQ(RunUntilQuit(), 0);
        }
        EXPECT_EQ(host.Live(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        const std::string text = ReadAll(path);
        EXPECT_NE(text.find("Connection closed"), std::string::npos) << text;
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

// Nothing in the program limits how long a session waits for the rest of a message once
// the handshake is done: the user closing the window is what ends such a wait.
TEST_F(HostileSessionTest, StallInTheMiddleOfAMessageEndsWhenTheUserCloses) {
    ViewerLogCapture log(env.File("stall.log"));
    std::chrono::steady_clock::time_point closed;
    auto remote = Run([&](RfbServerSession& s, ClientConnection& session) {
        ASSERT_TRUE(s.WaitForRequest(5000).has_value());
        // A Raw rectangle of 8 x 8 with 10 of its 256 bytes.
        ASSERT_TRUE(s.SendRaw(
            HostileUpdate(1, RectHeader(0, 0, 8, 8, rfbenc::kRaw) + std::string(10, '\x7f'))));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(s.ClientGone());
        EXPECT_EQ(host.Live(), 1);
        // The window's close box: a close request to the frame.
        closed = std::chrono::steady_clock::now();
        session.View()->PostCloseRequest();
        EXPECT_TRUE(s.WaitUntilGone(5000));
    });
    ASSERT_NE(remote, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
    // The viewer ended it: nothing says the server closed.
    EXPECT_EQ(ReadAll(env.File("stall.log")).find("closed by the server"), std::string::npos);
}

}  // namespace
}  // namespace qvtest
