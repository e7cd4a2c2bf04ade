// The window as the desktop drives it: minimised by the window manager, the viewer stops
// asking for updates until the window is back; and the system menu that F8 opens works
// from the keyboard.
#include "tests/desktop/DesktopFixture.h"

namespace qvtest {
namespace {

constexpr std::uint32_t kF8Keysym = 0xFFC5;

TEST_F(DesktopTest, MinimisingStopsUpdateRequestsUntilRestored) {
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    RfbServerConfig config;
    config.width = 240;
    config.height = 160;
    ASSERT_NO_FATAL_FAILURE(StartSession(config, {}, [](RfbFramebufferModel& m) { m.Fill(0); }));
    const std::string id = std::to_string(window);

    ASSERT_TRUE(Tool({"xdotool", "windowminimize", "--sync", id}).has_value());
    ASSERT_TRUE(WaitFor([&] {
        return ViewerLog().find("Entering dormant mode") != std::string::npos;
    })) << Diagnostics();
    // The update answers the request still outstanding; a minimised viewer asks for no more.
    remote->Model().FillRect(10, 10, 50, 50, 0x00FF00);
    ASSERT_TRUE(remote->SendUpdate({UpdateRect::Raw(10, 10, 50, 50)}, UpdateMode::kSendNow));
    EXPECT_FALSE(remote->WaitForRequest(1500).has_value());

    ASSERT_TRUE(Tool({"xdotool", "windowactivate", "--sync", id}).has_value());
    auto request = remote->WaitForRequest(10000);
    ASSERT_TRUE(request.has_value()) << Diagnostics();
    // Back from dormant mode the viewer asks for what changed over its whole screen.
    EXPECT_TRUE(request->incremental);
    EXPECT_EQ(request->x, 0);
    EXPECT_EQ(request->y, 0);
    EXPECT_EQ(request->w, config.width);
    EXPECT_EQ(request->h, config.height);
    EXPECT_NE(ViewerLog().find("Leaving dormant mode"), std::string::npos) << Diagnostics();
}

TEST_F(DesktopTest, F8OpensTheSystemMenuAndItsRefreshAsksForTheWholeScreen) {
    RfbServerConfig config;
    config.width = 240;
    config.height = 160;
    ASSERT_NO_FATAL_FAILURE(StartSession(config, {}, [](RfbFramebufferModel& m) { m.Fill(0); }));
    ASSERT_TRUE(Tool({"xdotool", "windowfocus", "--sync", std::to_string(window)}).has_value());
    ASSERT_EQ(FindXPopup(x.Display(), 0), 0u);

    ASSERT_TRUE(Tool({"xdotool", "key", "F8"}).has_value());
    ASSERT_NE(FindXPopup(x.Display(), 10000), 0u) << Diagnostics();
    // Up from no selection wraps to the last item; the viewer's own items end the menu:
    // Request screen refresh, Send Ctrl-Esc, Ctrl key down, Alt key down, About.
    ASSERT_TRUE(Tool({"xdotool", "key", "Up", "Up", "Up", "Up", "Up", "Return"}).has_value());

    std::optional<ClientMessage> request;
    do {
        request = remote->WaitForRequest(10000);
    } while (request.has_value() && request->incremental);
    ASSERT_TRUE(request.has_value()) << Diagnostics();
    EXPECT_EQ(request->w, config.width);
    EXPECT_EQ(request->h, config.height);
    EXPECT_TRUE(WaitFor([&] { return FindXPopup(x.Display(), 0) == 0; }));
    // F8 belonged to the menu: the server never saw it.
    for (const ClientMessage& key : remote->Messages(ClientMessageType::kKeyEvent)) {
        EXPECT_NE(key.keysym, kF8Keysym);
    }
}

}  // namespace
}  // namespace qvtest
