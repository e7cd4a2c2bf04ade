// A live session against the scripted test server: the message loop, the local image at
// every pixel format, the soft cursor, the update-request policy, dormant and view-only
// modes, clipboard and bell, and servers that send what no image can hold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "rfb/ImageRegion.h"
#include "tests/rfb/ScriptedSession.h"
#include "tests/support/RfbScript.h"

namespace qvtest {
namespace {

// Fixture for live sessions, adding a request-count helper and an image dump path to
// ScriptedSessionTest. Tests read the image back from dumpPath after Run returns.
class RuntimeTest : public ScriptedSessionTest {
protected:
    // No request beyond the first `count` arrives within the time.
    static bool NoRequestBeyond(RfbServerSession& s, std::size_t count, int ms = 300) {
        // Waiting for count + 1 requests and timing out shows that at most count arrived within
        // ms. The 300 ms default bounds how long a passing check takes.
        return !s.WaitForMessageCount(ClientMessageType::kFramebufferUpdateRequest, count + 1, ms);
    }

    // Members initialise in declaration order, so dumpPath is built from env before dumpEnv sets
    // QORVIEW_DUMP_IMAGE to it for the fixture's lifetime.
    std::string dumpPath = env.File("image.ppm");
    ScopedEnv dumpEnv{"QORVIEW_DUMP_IMAGE", dumpPath};
};

TEST_F(RuntimeTest, AsksForTheDefaultFormatAndEncodings) {
    struct Case {
        int colourDepth;
        RfbPixelFormat expected;
    } cases[] = {{8, RfbPixelFormat::Client8()},
                 {16, RfbPixelFormat::Client16()},
                 {0, RfbPixelFormat::Server32()}};
    // colourDepth 8 and 16 select the client's own formats, while 0 keeps the server's 32-bit one.
    for (const Case& c : cases) {
        host.options.colourDepth = c.colourDepth;
        auto s = Run([](RfbServerSession& s, ClientConnection&) { Processed(s); });
        ASSERT_TRUE(s);
        EXPECT_EQ(s->ClientFormat(), c.expected) << c.colourDepth;
        EXPECT_EQ(s->ClientEncodings(),
                  (std::vector<std::int32_t>{7, 8, 6, 5, 4, 2, 1, 0, -247, -240, -239, -232, -23,
                                             -224, -223}));
        // The first request is full and covers the framebuffer.
        auto requests = s->Messages(ClientMessageType::kFramebufferUpdateRequest);
        ASSERT_FALSE(requests.empty());
        // The first request is non-incremental and spans the default 640 by 480 framebuffer, so
        // the whole image is sent.
        EXPECT_FALSE(requests[0].incremental);
        EXPECT_EQ(requests[0].w, 640);
        EXPECT_EQ(requests[0].h, 480);
    }
    host.options.colourDepth = 0;
    // With useEncoding[7] off, 7 disappears from the list and 6 becomes the first entry.
    host.options.useEncoding[7] = false;
    auto s = Run([](RfbServerSession& s, ClientConnection&) { Processed(s); });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ClientEncodings().front(), 6);
}

TEST_F(RuntimeTest, RawCopyRectAndNewSizeMatchTheServerModelAtEveryDepth) {
    for (int depth : {8, 16, 0}) {
        host.options.colourDepth = depth;
        RfbServerConfig config;
        config.width = 160;
        config.height = 100;
        auto s = Run(
            [](RfbServerSession& s, ClientConnection& session) {
                // Fills the whole 160 by 100 model so that every pixel of the local image can be
                // compared.
                s.Model().Noise(0, 0, 160, 100, 3);
                ASSERT_TRUE(s.SendUpdate({UpdateRect::Raw(0, 0, 160, 100)}));
                ASSERT_TRUE(Processed(s));
                // The rectangles are applied in order, so the second CopyRect copies an area that
                // overlaps what the first has just written. A client applying them in any other
                // order would differ from the model.
                ASSERT_TRUE(s.SendUpdate({UpdateRect::CopyRect(10, 10, 100, 60, 0, 0),
                                          UpdateRect::CopyRect(0, 0, 100, 60, 20, 15),
                                          UpdateRect::Raw(150, 90, 10, 10)}));
                ASSERT_TRUE(Processed(s));
                ImageDiff d = CompareImages(s.ExpectedImage(), LocalImage(session));
                EXPECT_TRUE(d.Equal()) << d.Describe();
                // A new size ends its update (the empty Raw header after it is left unread,
                // and then reads as three empty updates) and starts plain light grey.
                ASSERT_TRUE(
                    s.SendUpdate({UpdateRect::NewSize(90, 70), UpdateRect::Header(0, 0, 0, 0, 0)}));
                ASSERT_TRUE(Processed(s));
                // After the resize only the top 35 rows of the 90 by 70 image are updated, and the
                // rows below keep the starting colour.
                s.Model().HorizontalGradient(0, 0, 90, 35, 0x102030, 0xF0E0D0);
                ASSERT_TRUE(s.SendUpdate({UpdateRect::Raw(0, 0, 90, 35)}));
                ASSERT_TRUE(Processed(s));
                EXPECT_EQ(session.FramebufferWidth(), 90);
                ImageDiff d2 = CompareImages(s.ExpectedImage(), LocalImage(session));
                EXPECT_TRUE(d2.Equal()) << "live " << d2.Describe();
            },
            config);
        ASSERT_TRUE(s);
        std::string error;
        auto dumped = ReadPpm(dumpPath, &error);
        ASSERT_TRUE(dumped) << error;
        // ExpectedImage(false) leaves the soft cursor out of the model image; the dump is compared
        // without one.
        ImageDiff d = CompareImages(s->ExpectedImage(false), *dumped);
        EXPECT_TRUE(d.Equal()) << "depth " << depth << ": " << d.Describe();
        // 0xCCCCCC is the light grey a new size starts with. Pixel 89,69 is the bottom-right
        // corner, below the gradient, so no update touched it.
        EXPECT_EQ(dumped->At(89, 69), 0xCCCCCCu);
        EXPECT_GE(host.views->resized, 1);
    }
}

TEST_F(RuntimeTest, SoftCursorFollowsThePointerAndLeavesNoTrail) {
    // Both cursor encodings must produce the same image against the same model.
    for (bool rich : {false, true}) {
        auto s = Run([rich](RfbServerSession& s, ClientConnection& session) {
            s.Model().Noise(0, 0, 640, 480, 9);
            RfbCursorShape arrow = RfbCursorShape::Arrow();
            ASSERT_TRUE(
                s.SendUpdate({UpdateRect::Raw(0, 0, 640, 480),
                              rich ? UpdateRect::RichCursor(arrow) : UpdateRect::XCursor(arrow),
                              UpdateRect::PointerPos(100, 100)}));
            ASSERT_TRUE(Processed(s));
            auto check = [&](const char* step) {
                // ExpectedImage(true) draws the cursor at the model's pointer position, so any
                // pixels a previous cursor position left behind show up as differences.
                ImageDiff d = CompareImages(s.ExpectedImage(true), LocalImage(session));
                EXPECT_TRUE(d.Equal()) << step << ": " << d.Describe();
            };
            check("drawn");
            // An update under the cursor, a CopyRect whose source holds it, a move.
            s.Model().FillRect(95, 95, 20, 20, 0x00FF00);
            ASSERT_TRUE(s.SendUpdate({UpdateRect::Raw(95, 95, 20, 20),
                                      UpdateRect::CopyRect(300, 300, 40, 40, 90, 90),
                                      UpdateRect::PointerPos(5000, 5000)}));
            ASSERT_TRUE(Processed(s));
            check("after update and move to the corner");
            EXPECT_EQ(session.CursorX(), 639);
            EXPECT_EQ(session.CursorY(), 479);
            // The local pointer moves it too; partly outside at the top-left.
            session.MoveCursor(-3, -5);
            s.SetCursorPosition(-3, -5);
            check("moved partly outside");
            ASSERT_TRUE(s.SendUpdate({UpdateRect::NoCursor()}));
            ASSERT_TRUE(Processed(s));
            // After NoCursor no shape remains, and the image must match the model without a
            // cursor.
            EXPECT_FALSE(session.CursorShapeSet());
            ImageDiff d = CompareImages(s.ExpectedImage(false), LocalImage(session));
            EXPECT_TRUE(d.Equal()) << "removed: " << d.Describe();
        });
        ASSERT_TRUE(s);
    }
}

TEST_F(RuntimeTest, HotSpotIsClampedAndIgnoredShapesAreSkipped) {
    auto s = Run([](RfbServerSession& s, ClientConnection& session) {
        // The hot spot 40,3 lies on a 16 by 16 shape. The x of 40 is past the width and is
        // expected to clamp to 15; the y of 3 is inside and kept.
        RfbCursorShape shape = RfbCursorShape::Solid(16, 16, 0xFF0000, 40, 3);
        ASSERT_TRUE(s.SendUpdate({UpdateRect::XCursor(shape), UpdateRect::PointerPos(50, 50)}));
        ASSERT_TRUE(Processed(s));
        EXPECT_EQ(session.CursorHotX(), 15);
        EXPECT_EQ(session.CursorHotY(), 3);
        ImageDiff d = CompareImages(s.ExpectedImage(true), LocalImage(session));
        EXPECT_TRUE(d.Equal()) << d.Describe();
    });
    ASSERT_TRUE(s);

    // With ignoreShapeUpdates on, the cursor shape is skipped, its pixels do not reach the image,
    // and the advertised list below lacks -232.
    host.options.ignoreShapeUpdates = true;
    s = Run([](RfbServerSession& s, ClientConnection& session) {
        s.Model().Fill(0x123456);
        ASSERT_TRUE(s.SendUpdate(
            {UpdateRect::RichCursor(RfbCursorShape::Arrow()), UpdateRect::Raw(0, 0, 640, 480)}));
        ASSERT_TRUE(Processed(s));
        EXPECT_FALSE(session.CursorShapeSet());
        ImageDiff d = CompareImages(s.ExpectedImage(false), LocalImage(session));
        EXPECT_TRUE(d.Equal()) << d.Describe();
    });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ClientEncodings(), (std::vector<std::int32_t>{7, 8, 6, 5, 4, 2, 1, 0, -247, -240,
                                                               -239, -23, -224, -223}));
}

TEST_F(RuntimeTest, OneRequestOutstandingAndDormantModeSendsNone) {
    auto s = Run([this](RfbServerSession& s, ClientConnection& session) {
        ASSERT_TRUE(s.SendUpdate({UpdateRect::Raw(0, 0, 8, 8)}));
        ASSERT_TRUE(Processed(s));
        // An update of no rectangles is answered by nothing (it answers the request).
        std::size_t count = s.RequestCount();
        ASSERT_TRUE(s.SendUpdate({}));
        // Only one request is outstanding at a time; count was taken after the previous update had
        // been processed.
        EXPECT_TRUE(NoRequestBeyond(s, count));
        // Dormant: an update is processed but asks for nothing; leaving asks at once.
        session.SetDormant(true);
        // kSendNow is needed because no request is outstanding after the empty update.
        ASSERT_TRUE(s.SendUpdate({UpdateRect::Raw(0, 0, 8, 8)}, {UpdateMode::kSendNow}));
        // No request follows this update, so the view's update counter is what shows it was
        // handled.
        ASSERT_TRUE(host.views->WaitFor([&] { return host.views->updatesDone >= 2; }));
        EXPECT_TRUE(NoRequestBeyond(s, count));
        session.SetDormant(false);
        ASSERT_TRUE(
            s.WaitForMessageCount(ClientMessageType::kFramebufferUpdateRequest, count + 1, 5000));
        const ClientMessage request =
            s.Messages(ClientMessageType::kFramebufferUpdateRequest).back();
        // The request sent on leaving dormant mode is incremental and covers the full width.
        EXPECT_TRUE(request.incremental);
        EXPECT_EQ(request.w, 640);
        // A last-rectangle marker ends its update early.
        ASSERT_TRUE(s.SendUpdate({UpdateRect::LastRect()}));
        ASSERT_TRUE(Processed(s));
        // Exactly one new request is outstanding after LastRect, showing that the update ended at
        // the marker.
        EXPECT_EQ(s.OutstandingRequests(), 1u);
    });
    ASSERT_TRUE(s);
}

TEST_F(RuntimeTest, ViewModeTitleBellAndClipboard) {
    // Captures the viewer log in clipboard.log so that the sent-bytes line can be checked after
    // Run.
    ViewerLogCapture log(env.File("clipboard.log"));
    auto s = Run([this](RfbServerSession& s, ClientConnection& session) {
        // Mode 0 turns view-only on and its text becomes the first title; mode 1 below turns it
        // off again.
        ASSERT_TRUE(s.SendViewMode(0, "Watching the operator"));
        ASSERT_TRUE(s.SendBell());
        ASSERT_TRUE(s.SendServerCutText("line one\nline two"));
        ASSERT_TRUE(s.SendServerCutText(""));
        // The text is cut at the first zero byte, so "cut\0here" reaches the view as "cut".
        ASSERT_TRUE(s.SendServerCutText(std::string("cut\0here", 8)));
        ASSERT_TRUE(host.views->WaitFor([&] { return host.views->clipboard.size() == 3; }));
        EXPECT_TRUE(session.Options().viewOnly);
        // An 80-character title is expected to reach the view shortened to 64.
        ASSERT_TRUE(s.SendViewMode(1, std::string(80, 'T')));
        ASSERT_TRUE(host.views->WaitFor([&] { return host.views->titles.size() == 2; }));
        EXPECT_FALSE(session.Options().viewOnly);
        session.SendKeyEvent(0xFF0D, true);
        session.SendClientCutText("to the server");
        EXPECT_TRUE(s.WaitForMessage(ClientMessageType::kClientCutText, 5000));
        EXPECT_TRUE(s.WaitForMessage(ClientMessageType::kKeyEvent, 5000));
    });
    ASSERT_TRUE(s);
    ViewRecord& v = *host.views;
    EXPECT_EQ(v.titles[0], "Watching the operator");
    EXPECT_EQ(v.titles[1], std::string(64, 'T'));
    EXPECT_EQ(v.bells, 1);
    EXPECT_EQ(v.clipboard[0], "line one\nline two");
    EXPECT_EQ(v.clipboard[1], "");
    EXPECT_EQ(v.clipboard[2], "cut");
    auto keys = s->Messages(ClientMessageType::kKeyEvent);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].keysym, 0xFF0Du);
    EXPECT_TRUE(keys[0].down);
    EXPECT_EQ(s->Messages(ClientMessageType::kClientCutText)[0].cutText, "to the server");
    // "to the server" is 13 bytes.
    EXPECT_TRUE(log.HasLine("Sent 13 bytes of clipboard"));
    EXPECT_EQ(v.drawingWindowText, "");
    EXPECT_EQ(v.windowsCreated, 1);
    EXPECT_EQ(v.inputEnabled, 1);
}

TEST_F(RuntimeTest, HostileRectanglesAreClippedAndTheStreamStaysInStep) {
    RfbServerConfig config;
    config.width = 64;
    config.height = 48;
    auto s = Run(
        [](RfbServerSession& s, ClientConnection& session) {
            s.Model().Noise(0, 0, 64, 48, 5);
            ASSERT_TRUE(s.SendUpdate({UpdateRect::Raw(0, 0, 64, 48)}));
            ASSERT_TRUE(Processed(s));
            // Beyond the framebuffer: data still read, nothing written outside; the update
            // after them must still arrive intact.
            std::string raw(20 * 20 * 4, '\x55');
            ASSERT_TRUE(s.SendUpdate({UpdateRect::Header(60, 40, 20, 20, 0, raw),
                                      UpdateRect::Header(65535, 65535, 2, 2, 0, std::string(16, 1)),
                                      UpdateRect::Header(0, 0, 10, 10, 1, RfbU16(60) + RfbU16(45)),
                                      UpdateRect::Header(0, 0, 0, 0, 0)}));
            ASSERT_TRUE(Processed(s));
            Image local = LocalImage(session);
            // Pixel 63,47 lies inside the clipped first rectangle and outside the copied area, so
            // it keeps the 0x55 bytes.
            EXPECT_EQ(local.At(63, 47), 0x555555u);
            EXPECT_EQ(local.width, 64);
            // A cursor bigger than the framebuffer, with its hot spot far outside it.
            ASSERT_TRUE(s.SendUpdate(
                {UpdateRect::XCursor(RfbCursorShape::Solid(200, 150, 0xFF00FF, 9000, 9000)),
                 UpdateRect::PointerPos(10, 10)}));
            ASSERT_TRUE(Processed(s));
            EXPECT_TRUE(session.CursorShapeSet());
            ASSERT_TRUE(s.SendUpdate({UpdateRect::NoCursor()}));
            ASSERT_TRUE(Processed(s));
        },
        config);
    ASSERT_TRUE(s);
}

TEST_F(RuntimeTest, ServersAskingForTooMuchEndTheSession) {
    struct Case {
        const char* what;
        std::function<void(RfbServerSession&)> send;
    } cases[] = {
        {"cursor 65535x65535",
         [](RfbServerSession& s) {
             // The header promises a 65535 by 65535 area with no data after it.
             s.SendUpdate({UpdateRect::Header(0, 0, 65535, 65535, -239)}, {UpdateMode::kSendNow});
         }},
        {"new size 65535x65535",
         [](RfbServerSession& s) {
             // As bare bytes: the server's own model would not hold it either.
             s.SendUpdate({UpdateRect::Header(0, 0, 65535, 65535, rfbenc::kNewSize)},
                          {UpdateMode::kSendNow});
         }},
        {"SetColourMapEntries", [](RfbServerSession& s) { s.SendRaw(std::string(6, '\1')); }},
    };
    for (Case& c : cases) {
        // Reset for each case, so each WaitFor sees only the close request from its own session.
        host.views->closeRequests = 0;
        auto s = Run([&](RfbServerSession& s, ClientConnection&) {
            ASSERT_TRUE(Processed(s));
            c.send(s);
            // The session closes its window by itself (the server would hold on).
            EXPECT_TRUE(host.views->WaitFor([&] { return host.views->closeRequests > 0; }))
                << c.what;
        });
        ASSERT_TRUE(s) << c.what;
    }
}

TEST_F(RuntimeTest, ClipboardLongerThanTheLimitEndsTheSession) {
    // 4 GB promised, a few bytes sent: the session allocates nothing for it and asks its
    // frame to close at once, without waiting for the server to hang up.
    auto s = Run([this](RfbServerSession& s, ClientConnection&) {
        ASSERT_TRUE(Processed(s));
        // The second argument is the announced length, 0xFFFFFFFF, while only the five bytes of
        // "short" follow.
        ASSERT_TRUE(s.SendServerCutText("short", 0xFFFFFFFFu));
        EXPECT_TRUE(host.views->WaitFor([this] { return host.views->closeRequests > 0; }));
    });
    ASSERT_TRUE(s);
    // No clipboard text may reach the view from the oversized message.
    EXPECT_TRUE(host.views->clipboard.empty());
}

TEST_F(RuntimeTest, UnknownTypesAndZeroSizeAreSurvived) {
    auto s = Run([](RfbServerSession& s, ClientConnection& session) {
        // A message type of 0x63 followed by one byte must not end the session.
        ASSERT_TRUE(s.SendRaw(std::string("\x63\x64", 2)));
        // A 0 by 0 new size leaves the session with no image.
        ASSERT_TRUE(s.SendUpdate({UpdateRect::NewSize(0, 0)}));
        ASSERT_TRUE(Processed(s));
        EXPECT_FALSE(session.HasImage());
        // The zero-sized Raw rectangle carries no data, and the NewSize after it gives a 32 by 16
        // image.
        ASSERT_TRUE(s.SendUpdate({UpdateRect::Raw(0, 0, 0, 0), UpdateRect::NewSize(32, 16)}));
        ASSERT_TRUE(Processed(s));
        EXPECT_TRUE(session.HasImage());
    });
    ASSERT_TRUE(s);
}

TEST(ImageRegionTest, ScaledRectanglesWidenToWholeMultiples) {
    // The expected values fit outward rounding at a scale of 1/2: 3 to 5 becomes 1.5 to 2.5,
    // widened to 1 and 3.
    platform::Rect r = ImageRectToWindow(3, 3, 5, 5, true, 1, 2, 0, 0);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 3);
    r = ImageRectToWindow(3, 3, 5, 5, false, 1, 2, 2, 1);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 4);
    // At a scale of 2/3, 10 to 11 becomes about 6.67 to 7.33, widened to 6 and 8, and then the
    // offset 4 is subtracted.
    r = ImageRectToWindow(10, 0, 11, 1, true, 2, 3, 4, 0);
    EXPECT_EQ(r.left, 6 - 4);
    EXPECT_EQ(r.right, 8 - 4);
}

}  // namespace
}  // namespace qvtest
