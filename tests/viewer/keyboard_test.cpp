// Typing into a live session: key events posted as the desktop posts them, through the
// drawing window's translation, reach the test server as the expected KeyEvents, on US
// and German layouts.
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/Keyboard.h"
#include "platform/PresenterInput.h"
#include "tests/viewer/ViewerFixture.h"

namespace qvtest {
namespace {

using Keys = std::vector<std::pair<std::uint32_t, bool>>;
using platform::KeyInput;

constexpr std::uint32_t kControlL = 0xFFE3, kControlR = 0xFFE4, kAltL = 0xFFE9, kAltR = 0xFFEA,
                        kMetaL = 0xFFE7;
constexpr std::uint32_t kXControl = 0x04, kXAlt = 0x08, kXAltGr = 0x80;

// A key as the desktop reports it: its X key code, with the virtual key, scan code and
// extended bit that the code stands for.
KeyInput Native(bool down, std::uint32_t keycode, std::uint32_t mods = 0) {
    const platform::NativeKey native = platform::DescribeNativeKey(keycode, 0);
    KeyInput k;
    k.message = down ? platform::WM_KEYDOWN : platform::WM_KEYUP;
    k.virtualKey = native.virtualKey;
    k.keyData = platform::MakeKeyData(down, native.scanCode, native.extended);
    k.nativeKeycode = keycode;
    k.nativeModifiers = mods;
    return k;
}

// What a presenter that knows the key only by name hands over: no scan code, no
// extended bit, but the key code.
std::vector<KeyInput> ByName(unsigned virtualKey, std::uint32_t keycode) {
    std::vector<KeyInput> keys;
    for (bool down : {true, false}) {
        KeyInput k;
        k.message = down ? platform::WM_KEYDOWN : platform::WM_KEYUP;
        k.virtualKey = virtualKey;
        k.keyData = platform::MakeKeyData(down, 0, false);
        k.nativeKeycode = keycode;
        keys.push_back(k);
    }
    return keys;
}

// Press and release.
std::vector<KeyInput> Tap(std::uint32_t keycode, std::uint32_t mods = 0) {
    return {Native(true, keycode, mods), Native(false, keycode, mods)};
}

std::vector<KeyInput> Join(std::initializer_list<std::vector<KeyInput>> parts) {
    std::vector<KeyInput> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The lifted modifiers around a character typed with AltGr, for one direction.
Keys AroundAltGr(std::uint32_t keysym, bool down) {
    return {{kControlL, false}, {kAltR, false}, {keysym, down}, {kAltR, true}, {kControlL, true}};
}

Keys Concat(std::initializer_list<Keys> parts) {
    Keys all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

struct TypingCase {
    const char* name;
    const char* layout;
    std::vector<KeyInput> keys;
    Keys expected;
};

// The key that ends each typing run: F12 (X key code 96).
constexpr std::uint32_t kEndMarkKeycode = 96;
constexpr std::uint32_t kEndMarkKeysym = 0xFFC9;

class KeyboardTest : public ViewerTest {
protected:
    // Posts the keys as the presenter does and returns what the server received; each run
    // ends with a tap of F12, which no case types (a key a case types, such as the space
    // bar, would end the wait early), so a key that sends nothing shows as nothing.
    Keys Type(const std::vector<KeyInput>& keys) {
        const std::size_t from = KeyCount();
        for (const KeyInput& k : keys) {
            platform::input::Key(view->DrawingWindow(), k);
        }
        for (const KeyInput& k : Tap(kEndMarkKeycode)) {
            platform::input::Key(view->DrawingWindow(), k);
        }
        platform::FlushPresenterInput();
        EXPECT_TRUE(PumpUntil([&] {
            const Keys got = KeysFrom(from);
            return !got.empty() && got.back() == std::make_pair(kEndMarkKeysym, false);
        }));
        Keys got = KeysFrom(from);
        got.resize(got.size() >= 2 ? got.size() - 2 : 0);
        return got;
    }
};

TEST_F(KeyboardTest, KeysReachTheServerAsKeysyms) {
    ASSERT_TRUE(platform::SetComposeLocale("en_US.UTF-8"));
    const std::vector<TypingCase> cases = {
        {"left and right Ctrl",
         "us",
         Join({Tap(37), Tap(105)}),
         {{kControlL, true}, {kControlL, false}, {kControlR, true}, {kControlR, false}}},
        {"keypad Enter and Return",
         "us",
         Join({Tap(104), Tap(36)}),
         {{0xFF8D, true}, {0xFF8D, false}, {0xFF0D, true}, {0xFF0D, false}}},
        {"Ctrl+C sends the letter",
         "us",
         {Native(true, 37), Native(true, 54, kXControl), Native(false, 54, kXControl),
          Native(false, 37, kXControl)},
         {{kControlL, true}, {'c', true}, {'c', false}, {kControlL, false}}},
        {"shifted digit",
         "us",
         {Native(true, 50), Native(true, 11, 1), Native(false, 11, 1), Native(false, 50, 1)},
         {{0xFFE1, true}, {'@', true}, {'@', false}, {0xFFE1, false}}},
        {"right Ctrl and keypad Enter told by their key codes",
         "us",
         Join({ByName(platform::VK_CONTROL, 105), ByName(platform::VK_RETURN, 104)}),
         {{kControlR, true}, {kControlR, false}, {0xFF8D, true}, {0xFF8D, false}}},
        {"right Shift is Shift_L", "us", Tap(62), {{0xFFE1, true}, {0xFFE1, false}}},
        {"left Windows key sends nothing", "us", Tap(133), {}},
        {"Ctrl+Alt+Q without AltGr keeps the modifiers",
         "us",
         {Native(true, 37), Native(true, 64, kXControl), Native(true, 24, kXControl | kXAlt),
          Native(false, 24, kXControl | kXAlt), Native(false, 64, kXControl | kXAlt),
          Native(false, 37, kXControl)},
         {{kControlL, true},
          {kAltL, true},
          {'q', true},
          {'q', false},
          {kAltL, false},
          {kControlL, false}}},
        {"German Z", "de", Tap(29), {{'z', true}, {'z', false}}},
        {"AltGr+Q",
         "de",
         {Native(true, 108), Native(true, 24, kXAltGr), Native(false, 24, kXAltGr),
          Native(false, 108, kXAltGr)},
         Concat({{{kControlL, true}, {kAltR, true}},
                 AroundAltGr('@', true),
                 AroundAltGr('@', false),
                 {{kAltR, false}, {kControlL, false}}})},
        {"AltGr+E is the euro sign's Unicode keysym",
         "de",
         {Native(true, 108), Native(true, 26, kXAltGr), Native(false, 26, kXAltGr),
          Native(false, 108, kXAltGr)},
         Concat({{{kControlL, true}, {kAltR, true}},
                 AroundAltGr(0x010020AC, true),
                 AroundAltGr(0x010020AC, false),
                 {{kAltR, false}, {kControlL, false}}})},
        {"dead acute then e", "de", Join({Tap(21), Tap(26)}), {{0xE9, true}, {0xE9, false}}},
        {"dead circumflex then space",
         "de",
         Join({Tap(49), Tap(65)}),
         {{0xFE52, true}, {0xFE52, false}, {0x20, true}, {0x20, false}}},
        {"unknown keys",
         "us",
         {Native(true, 4000), Native(false, 4000), Native(true, 0), Native(false, 0)},
         {}},
    };
    Start(320, 240);
    for (const TypingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::SetKeyboardLayout("evdev", "pc105", c.layout, "", ""));
        EXPECT_EQ(Type(c.keys), c.expected);
    }
}

TEST_F(KeyboardTest, ScrollLockMakesAltMeta) {
    ASSERT_TRUE(platform::SetKeyboardLayout("evdev", "pc105", "us", "", ""));
    Start(320, 240);
    EXPECT_EQ(Type(Tap(64)), (Keys{{kAltL, true}, {kAltL, false}}));
    EXPECT_EQ(Type(Join({Tap(78), Tap(64)})),
              (Keys{{0xFF14, true}, {0xFF14, false}, {kMetaL, true}, {kMetaL, false}}));
    EXPECT_EQ(Type(Join({Tap(78), Tap(64)})),
              (Keys{{0xFF14, true}, {0xFF14, false}, {kAltL, true}, {kAltL, false}}));
}

TEST_F(KeyboardTest, AutoRepeatSendsEachPressAndHugeCountsChangeNothing) {
    ASSERT_TRUE(platform::SetKeyboardLayout("evdev", "pc105", "us", "", ""));
    Start(320, 240);
    KeyInput repeat = Native(true, 38);
    repeat.keyData = platform::MakeKeyData(true, 0x1E, false, true, 0xFFFF);
    EXPECT_EQ(Type({Native(true, 38), repeat, repeat, Native(false, 38)}),
              (Keys{{'a', true}, {'a', true}, {'a', true}, {'a', false}}));
}

TEST_F(KeyboardTest, ViewOnlyTypesNothing) {
    ASSERT_TRUE(platform::SetKeyboardLayout("evdev", "pc105", "us", "", ""));
    Start(320, 240);
    view->SetInput(nullptr);  // the session's own keyboard, as at start
    EXPECT_EQ(Type(Tap(38)), (Keys{{'a', true}, {'a', false}}));
    session->MutableOptions().viewOnly = true;
    const std::size_t from = KeyCount();
    for (const KeyInput& k : Tap(38)) {
        platform::input::Key(view->DrawingWindow(), k);
    }
    platform::FlushPresenterInput();
    Drain();
    EXPECT_EQ(KeyCount(), from);
}

TEST_F(KeyboardTest, LosingTheKeyboardReleasesAHeldMeta) {
    ASSERT_TRUE(platform::SetKeyboardLayout("evdev", "pc105", "us", "", ""));
    Start(320, 240);
    // Scroll Lock on, then Alt held: the server sees Meta_L down.
    const std::size_t start = KeyCount();
    for (const KeyInput& k : Join({Tap(78), {Native(true, 64)}})) {
        platform::input::Key(view->DrawingWindow(), k);
    }
    platform::FlushPresenterInput();
    ASSERT_TRUE(PumpUntil([&] { return KeysFrom(start).size() >= 3; }));
    ASSERT_EQ(KeysFrom(start).back(), std::make_pair(kMetaL, true));
    const std::size_t from = KeyCount();
    const platform::Window other =
        platform::CreateWindow(ViewerWindows::kScrollClass, "other", platform::WS_CAPTION, 0, 0,
                               100, 100, platform::kNoWindow);
    platform::SetForegroundWindow(other);
    ASSERT_TRUE(PumpUntil([&] { return KeysFrom(from).size() >= 7; }));
    const Keys released = KeysFrom(from);
    EXPECT_EQ(released.back(), std::make_pair(kMetaL, false));
    EXPECT_EQ(std::count(released.begin(), released.end(), std::make_pair(kMetaL, false)), 1);
    platform::DestroyWindow(other);
}

}  // namespace
}  // namespace qvtest
