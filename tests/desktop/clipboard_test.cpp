// The X clipboard and the server's, both ways, as a user's other programs see it: text
// set with xclip reaches the server, and the server's text can be pasted with xclip. The
// session's text is Latin-1, the desktop's UTF-8.
#include <fstream>

#include "tests/desktop/DesktopFixture.h"

namespace qvtest {
namespace {

TEST_F(DesktopTest, ClipboardTextCrossesBetweenTheDesktopAndTheServer) {
    RfbServerConfig config;
    config.width = 200;
    config.height = 120;
    ASSERT_NO_FATAL_FAILURE(StartSession(config, {}, [](RfbFramebufferModel& m) { m.Fill(0); }));

    // From the desktop: a character Latin-1 lacks arrives as '?'.
    const std::string file = env.File("clip.txt");
    std::ofstream(file) << "Gr\xC3\xBC\xC3\x9F"
                           "e aus K\xC3\xB6ln, \xE2\x82\xAC"
                           "5";
    ASSERT_NO_FATAL_FAILURE(StartLingeringTool({"xclip", "-selection", "clipboard", "-i", file}));
    auto cut = remote->WaitForMessage(ClientMessageType::kClientCutText, 10000);
    ASSERT_TRUE(cut.has_value()) << Diagnostics();
    EXPECT_EQ(cut->cutText,
              "Gr\xFC\xDF"
              "e aus K\xF6ln, ?5");

    // From the server: the desktop's programs paste it as UTF-8.
    ASSERT_TRUE(
        remote->SendServerCutText("Caf\xE9 cr\xE8me \xB1"
                                  "1"));
    const std::string expected =
        "Caf\xC3\xA9 cr\xC3\xA8me \xC2\xB1"
        "1";
    std::string pasted;
    EXPECT_TRUE(WaitFor([&] {
        pasted = Tool({"xclip", "-selection", "clipboard", "-o"}).value_or("");
        return pasted == expected;
    })) << "pasted: "
        << pasted << "\n"
        << Diagnostics();
    // The viewer now owns the clipboard with the server's own text: nothing goes back.
    EXPECT_EQ(remote->Messages(ClientMessageType::kClientCutText).size(), 1u);
}

}  // namespace
}  // namespace qvtest
