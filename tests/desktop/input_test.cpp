// Real X input into the viewer's window (xdotool through the X server's test extension;
// presses and releases spelt out, as xdotool's own order of releases is its own):
// typing reaches the server as the expected KeyEvents in US and German layouts, and the
// pointer's clicks, drags, wheel and emulated middle button as the expected
// PointerEvents, unscaled and fitted.
#include <cmath>
#include <ostream>

#include "tests/desktop/DesktopFixture.h"
#include "tests/support/PointerEvents.h"

namespace qvtest {
namespace {

using Keys = std::vector<std::pair<std::uint32_t, bool>>;

constexpr std::uint32_t kShiftL = 0xFFE1, kControlL = 0xFFE3, kAltR = 0xFFEA;

struct TypingCase {
    const char* name;
    std::vector<std::string> xdotool;  // the xdotool command after "xdotool"
    Keys expected;
};

class DesktopInputTest : public DesktopTest {
protected:
    // A session in the layout, with the viewer's window focused.
    void StartTyping(const std::string& layout) {
        ASSERT_TRUE(Tool({"setxkbmap", "-layout", layout}).has_value());
        RfbServerConfig config;
        config.width = 240;
        config.height = 160;
        ASSERT_NO_FATAL_FAILURE(
            StartSession(config, {}, [](RfbFramebufferModel& m) { m.Fill(0); }));
        ASSERT_TRUE(Tool({"xdotool", "windowfocus", "--sync", std::to_string(window)}).has_value());
    }

    // Runs the xdotool command and then a space bar tap, and returns the key events the
    // server got in between: a key that sends nothing shows as nothing.
    Keys Type(const std::vector<std::string>& command) {
        const std::size_t from = remote->Messages(ClientMessageType::kKeyEvent).size();
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), command.begin(), command.end());
        EXPECT_TRUE(Tool(argv).has_value());
        EXPECT_TRUE(Tool({"xdotool", "key", "space"}).has_value());
        Keys got;
        WaitFor([&] {
            got.clear();
            auto all = remote->Messages(ClientMessageType::kKeyEvent);
            for (std::size_t i = from; i < all.size(); ++i) {
                got.emplace_back(all[i].keysym, all[i].down);
            }
            return !got.empty() && got.back() == std::make_pair(std::uint32_t{0x20}, false);
        });
        got.resize(got.size() >= 2 ? got.size() - 2 : 0);
        return got;
    }

    void Check(const std::vector<TypingCase>& cases) {
        for (const TypingCase& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(Type(c.xdotool), c.expected) << Diagnostics();
        }
    }
};

Keys AroundAltGr(std::uint32_t keysym, bool down) {
    return {{kControlL, false}, {kAltR, false}, {keysym, down}, {kAltR, true}, {kControlL, true}};
}

TEST_F(DesktopInputTest, TypingInAUsLayoutReachesTheServer) {
    ASSERT_NO_FATAL_FAILURE(StartTyping("us"));
    Check({
        {"letters and a digit",
         {"type", "a1"},
         {{'a', true}, {'a', false}, {'1', true}, {'1', false}}},
        {"a shifted letter",
         {"keydown", "shift", "keydown", "b", "keyup", "b", "keyup", "shift"},
         {{kShiftL, true}, {'B', true}, {'B', false}, {kShiftL, false}}},
        {"Ctrl+C sends the letter",
         {"keydown", "ctrl", "keydown", "c", "keyup", "c", "keyup", "ctrl"},
         {{kControlL, true}, {'c', true}, {'c', false}, {kControlL, false}}},
        {"keypad Enter", {"key", "KP_Enter"}, {{0xFF8D, true}, {0xFF8D, false}}},
        // Key code 29, between T and U: Y on a US keyboard, Z on a German one.
        {"the key code of Y", {"key", "29"}, {{'y', true}, {'y', false}}},
    });
}

TEST_F(DesktopInputTest, TypingInAGermanLayoutReachesTheServer) {
    ASSERT_NO_FATAL_FAILURE(StartTyping("de"));
    Check({
        {"the key code of Y is Z here", {"key", "29"}, {{'z', true}, {'z', false}}},
        {"AltGr+Q",
         {"keydown", "108", "keydown", "24", "keyup", "24", "keyup", "108"},
         [] {
             Keys k = {{kControlL, true}, {kAltR, true}};
             for (bool down : {true, false}) {
                 const Keys around = AroundAltGr('@', down);
                 k.insert(k.end(), around.begin(), around.end());
             }
             k.insert(k.end(), {{kAltR, false}, {kControlL, false}});
             return k;
         }()},
        {"dead acute then e", {"key", "21", "26"}, {{0xE9, true}, {0xE9, false}}},
    });
}

using Event = PointerSeen;
using Events = PointerSeenList;

class DesktopPointerTest : public DesktopTest {
protected:
    // A session whose image is found in the window; the pointer then rests over the
    // image's top-left corner.
    void StartPointing(std::uint16_t width, std::uint16_t height,
                       const std::vector<std::string>& args) {
        RfbServerConfig config;
        config.width = width;
        config.height = height;
        ASSERT_NO_FATAL_FAILURE(
            StartSession(config, args, [](RfbFramebufferModel& m) { m.Fill(0); }));
        XImageGrab grab;
        ASSERT_TRUE(
            WaitForGrab([&](const XImageGrab& g) { return FindMarkerBox(g, 60).w > 0; }, grab))
            << Diagnostics(&grab);
        image = FindMarkerBox(grab, 60);
        scale = static_cast<double>(image.w) / width;
        int wx = 0, wy = 0;
        ASSERT_TRUE(XWindowOrigin(x.Display(), window, wx, wy));
        image.x += wx;
        image.y += wy;
        Pointer({"mousemove", "--sync", std::to_string(image.x), std::to_string(image.y)});
    }

    // Runs xdotool, positions in image pixels (+x+y) made screen positions.
    void Pointer(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), command.begin(), command.end());
        ASSERT_TRUE(Tool(argv).has_value());
    }
    std::string ScreenX(int imageX) const { return std::to_string(image.x + imageX); }
    std::string ScreenY(int imageY) const { return std::to_string(image.y + imageY); }

    // The server's button changes after the first `from` PointerEvents, waited for until
    // the buttons are all up again: where each change happened.
    Events ButtonChanges(std::size_t from, std::size_t changes) {
        Events got;
        WaitFor([&] {
            got.clear();
            int mask = 0;
            auto all = remote->Messages(ClientMessageType::kPointerEvent);
            for (std::size_t i = from; i < all.size(); ++i) {
                if (all[i].buttonMask != mask) {
                    mask = all[i].buttonMask;
                    got.push_back({all[i].x, all[i].y, mask});
                }
            }
            return got.size() >= changes && mask == 0;
        });
        return got;
    }
    std::size_t Count() const { return remote->Messages(ClientMessageType::kPointerEvent).size(); }

    Box image;  // on the screen
    double scale = 1.0;
};

TEST_F(DesktopPointerTest, ClicksWheelAndEmulatedMiddleAtScale100) {
    ASSERT_NO_FATAL_FAILURE(StartPointing(240, 160, {"-scaling", "100"}));
    ASSERT_EQ(scale, 1.0);
    struct Case {
        const char* name;
        std::vector<std::string> xdotool;
        Events expected;
    };
    const std::vector<Case> cases = {
        {"left click",
         {"mousemove", "--sync", ScreenX(50), ScreenY(40), "click", "1"},
         {{50, 40, 1}, {50, 40, 0}}},
        {"right click",
         {"mousemove", "--sync", ScreenX(60), ScreenY(30), "click", "3"},
         {{60, 30, 4}, {60, 30, 0}}},
        {"wheel up and down",
         {"mousemove", "--sync", ScreenX(70), ScreenY(20), "click", "4", "click", "5"},
         {{70, 20, 8}, {70, 20, 0}, {70, 20, 16}, {70, 20, 0}}},
        {"left and right together are the middle button",
         {"mousemove", "--sync", ScreenX(80), ScreenY(90), "mousedown", "1", "mousedown", "3",
          "mouseup", "1", "mouseup", "3"},
         {{80, 90, 2}, {80, 90, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = Count();
        Pointer(c.xdotool);
        EXPECT_EQ(ButtonChanges(from, c.expected.size()), c.expected) << Diagnostics();
    }
}

TEST_F(DesktopPointerTest, DragThatLeavesTheWindowEndsOnTheServer) {
    ASSERT_NO_FATAL_FAILURE(StartPointing(240, 160, {"-scaling", "100"}));
    const std::size_t from = Count();
    // Out past the right edge and down past the bottom of the window, released there.
    Pointer({"mousemove", "--sync", ScreenX(100), ScreenY(50), "mousedown", "1", "mousemove",
             "--sync", ScreenX(400), ScreenY(300), "mouseup", "1"});
    const Events changes = ButtonChanges(from, 2);
    ASSERT_EQ(changes.size(), 2u) << Diagnostics();
    EXPECT_EQ(changes[0], (Event{100, 50, 1}));
    // The release came from outside, at the framebuffer's edge.
    EXPECT_EQ(changes[1], (Event{239, 159, 0}));
}

TEST_F(DesktopPointerTest, PositionsAreInFramebufferPixelsWhenFitted) {
    // Larger than the X screen: shown scaled down.
    ASSERT_NO_FATAL_FAILURE(StartPointing(1600, 1200, {}));
    ASSERT_LT(scale, 1.0);
    const std::size_t from = Count();
    Pointer({"mousemove", "--sync", ScreenX(300), ScreenY(200), "click", "1"});
    const Events changes = ButtonChanges(from, 2);
    ASSERT_EQ(changes.size(), 2u) << Diagnostics();
    EXPECT_NEAR(changes[0].x, 300 / scale, 2.0);
    EXPECT_NEAR(changes[0].y, 200 / scale, 2.0);
    EXPECT_EQ(changes[0].mask, 1);
}

}  // namespace
}  // namespace qvtest
