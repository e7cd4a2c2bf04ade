// The keyboard against real xkb layouts (US and German): character translation with its
// modifiers, dead keys through the compose table, the keyboard state as key messages are
// retrieved, the characters TranslateMessage posts, AltGr's left Control, and what the
// X key codes say.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "WindowTestSupport.h"
#include "platform/Keyboard.h"
#include "platform/MessageQueue.h"
#include "platform/PresenterInput.h"

using namespace platform;

namespace {

constexpr std::uint32_t kXShift = 0x01, kXLock = 0x02, kXControl = 0x04, kXAltGr = 0x80;

void UseLayout(const std::string& layout) {
    static std::string current;
    if (layout != current) {
        ASSERT_TRUE(SetKeyboardLayout("evdev", "pc105", layout, "", ""));
        ASSERT_TRUE(SetComposeLocale("en_US.UTF-8"));
        current = layout;
    }
}

// Each run gets a thread of its own, so no keyboard state is left from another test.
template <typename F>
void OnFreshThread(F f) {
    std::thread(f).join();
}

// ----- ToAscii -----------------------------------------------------------------------

struct AsciiCase {
    const char* layout;
    unsigned virtualKey;
    std::vector<unsigned> held;  // state bytes set to 0x80 (VK_CAPITAL: 0x01)
    int count;
    std::uint32_t first;
};

TEST(KeyboardToAscii, TranslatesThroughTheLayout) {
    const std::vector<AsciiCase> cases = {
        {"us", 'Q', {}, 1, 'q'},
        {"us", 'Q', {VK_SHIFT}, 1, 'Q'},
        {"us", 'Q', {VK_CAPITAL}, 1, 'Q'},
        {"us", 'C', {VK_CONTROL}, 1, 0x03},
        {"us", '2', {VK_SHIFT}, 1, '@'},
        {"us", VK_OEM_7, {}, 1, '\''},
        {"us", 'Q', {VK_CONTROL, VK_MENU}, 0, 0},  // no AltGr: Ctrl+Alt types nothing
        {"us", 'Q', {VK_MENU}, 1, 'q'},            // Alt alone changes no character
        {"de", 'Y', {}, 1, 'z'},                   // the US Y key is the German Z
        {"de", '2', {VK_SHIFT}, 1, '"'},
        {"de", 'Q', {VK_CONTROL, VK_MENU}, 1, '@'},
        {"de", 'E', {VK_CONTROL, VK_MENU}, 1, 0x20AC},
        {"de", 'A', {VK_CONTROL, VK_MENU}, 1, 0xE6},  // a third level of its own
        {"de", 'H', {VK_CONTROL, VK_MENU}, 1, 0x127},
        {"de", VK_OEM_PLUS, {}, -1, 0xB4},  // dead acute
        {"de", VK_OEM_3, {}, -1, 0x5E},     // dead circumflex
        {"de", VK_SPACE, {}, 1, ' '},
        {"de", 0xE8, {}, 0, 0},    // no key has this virtual key
        {"de", 0x1234, {}, 0, 0},  // nor this
    };
    for (const AsciiCase& c : cases) {
        UseLayout(c.layout);
        std::uint8_t state[256] = {};
        for (unsigned vk : c.held) {
            state[vk] = vk == VK_CAPITAL ? 0x01 : 0x80;
        }
        std::uint32_t buffer[2] = {};
        int n = 0;
        OnFreshThread([&] { n = ToAscii(c.virtualKey, 0, state, buffer, 0); });
        SCOPED_TRACE(std::string(c.layout) + " vk " + std::to_string(c.virtualKey));
        EXPECT_EQ(n, c.count);
        if (n != 0) {
            EXPECT_EQ(buffer[0], c.first);
        }
    }
}

// ----- Key messages through a queue ------------------------------------------------------

struct Seen {
    MessageId message;
    WParam wParam;
    bool control, leftControl, rightAlt, shift;
};

KeyInput Key(bool down, unsigned vk, std::uint32_t keycode, std::uint32_t mods = 0,
             bool extended = false) {
    KeyInput k;
    k.message = down ? WM_KEYDOWN : WM_KEYUP;
    k.virtualKey = vk;
    const NativeKey native = DescribeNativeKey(keycode, 0);
    k.keyData = MakeKeyData(down, native.scanCode, extended || native.extended);
    k.nativeKeycode = keycode;
    k.nativeModifiers = mods;
    return k;
}

// Posts the keys to a window of a fresh thread as the desktop would, runs that thread's
// loop (translate and dispatch) and returns the key and character messages its procedure
// saw, with the keyboard state at each.
std::vector<Seen> RunKeys(const std::vector<KeyInput>& keys, std::uint8_t* finalState = nullptr) {
    std::vector<Seen> seen;
    OnFreshThread([&] {
        const std::string cls = qvtest::NewClass([&seen](Window w, MessageId m, WParam wp,
                                                         LParam lp) -> LResult {
            if ((m >= WM_KEYDOWN && m <= WM_SYSDEADCHAR)) {
                seen.push_back({m, wp, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_LCONTROL) < 0,
                                GetKeyState(VK_RMENU) < 0, GetKeyState(VK_SHIFT) < 0});
            }
            return DefWindowProc(w, m, wp, lp);
        });
        const Window window = CreateWindow(cls, "keys", 0, 0, 0, 10, 10, kNoWindow);
        for (const KeyInput& k : keys) {
            EXPECT_TRUE(PostKeyMessage(window, k));
        }
        Message msg;
        for (int i = 0; i < 1000 && PeekMessage(msg, true); ++i) {
            TranslateMessage(msg);
            DispatchMessage(msg);
        }
        if (finalState != nullptr) {
            GetKeyboardState(finalState);
        }
        DestroyWindow(window);
    });
    return seen;
}

std::vector<std::pair<MessageId, WParam>> Messages(const std::vector<Seen>& seen) {
    std::vector<std::pair<MessageId, WParam>> out;
    for (const Seen& s : seen) {
        out.emplace_back(s.message, s.wParam);
    }
    return out;
}

using Sequence = std::vector<std::pair<MessageId, WParam>>;

class KeyboardQueueTest : public qvtest::WindowTest {};

TEST_F(KeyboardQueueTest, AltGrComesWithLeftControlAndTypesTheThirdLevel) {
    UseLayout("de");
    std::uint8_t state[256] = {};
    const auto seen =
        RunKeys({Key(true, VK_MENU, 108, 0, true), Key(true, 'Q', 24, kXAltGr),
                 Key(false, 'Q', 24, kXAltGr), Key(false, VK_MENU, 108, kXAltGr, true)},
                state);
    EXPECT_EQ(Messages(seen), (Sequence{{WM_KEYDOWN, VK_CONTROL},
                                        {WM_KEYDOWN, VK_MENU},
                                        {WM_KEYDOWN, 'Q'},
                                        {WM_CHAR, '@'},
                                        {WM_KEYUP, 'Q'},
                                        {WM_KEYUP, VK_MENU},
                                        {WM_KEYUP, VK_CONTROL}}));
    ASSERT_EQ(seen.size(), 7u);
    // While Q is handled, the state shows the left Control and the right Alt.
    EXPECT_TRUE(seen[2].control && seen[2].leftControl && seen[2].rightAlt);
    for (unsigned vk : {0x11u, 0xA2u, 0x12u, 0xA5u, unsigned('Q')}) {
        EXPECT_EQ(state[vk] & 0x80, 0) << vk;
    }

    // On a layout whose right Alt is Alt, it comes alone.
    UseLayout("us");
    EXPECT_EQ(Messages(RunKeys({Key(true, VK_MENU, 108, 0, true)})),
              (Sequence{{WM_KEYDOWN, VK_MENU}}));
}

TEST_F(KeyboardQueueTest, DeadKeysComposeWithTheNextKey) {
    UseLayout("de");
    // The acute key, then e; then the circumflex key, then q, which composes nothing.
    const auto seen = RunKeys({Key(true, VK_OEM_6, 21), Key(false, VK_OEM_6, 21),
                               Key(true, 'E', 26), Key(false, 'E', 26), Key(true, VK_OEM_5, 49),
                               Key(false, VK_OEM_5, 49), Key(true, 'Q', 24), Key(false, 'Q', 24)});
    Sequence chars;
    for (const auto& m : Messages(seen)) {
        if (m.first == WM_CHAR || m.first == WM_DEADCHAR) {
            chars.push_back(m);
        }
    }
    EXPECT_EQ(chars, (Sequence{{WM_DEADCHAR, 0xB4},
                               {WM_CHAR, 0xE9},
                               {WM_DEADCHAR, '^'},
                               {WM_CHAR, '^'},
                               {WM_CHAR, 'q'}}));
}

TEST_F(KeyboardQueueTest, StateFollowsLockKeysAndTheDesktopsModifiers) {
    UseLayout("us");
    const auto seen = RunKeys({
        Key(true, VK_CAPITAL, 66),
        Key(false, VK_CAPITAL, 66, kXLock),
        Key(true, 'A', 38, kXLock),  // A
        Key(true, VK_SHIFT, 50, kXLock),
        Key(true, 'A', 38, kXLock | kXShift),  // a
        // The shift key's release went to another program: the desktop says it is up.
        Key(true, 'A', 38, kXLock),  // A, shift no longer down
        Key(true, VK_CONTROL, 37, kXLock),
        Key(true, 'A', 38, kXLock | kXControl),
    });
    Sequence chars;
    std::vector<bool> shiftAtChar;
    for (const Seen& s : seen) {
        if (s.message == WM_CHAR) {
            chars.emplace_back(s.message, s.wParam);
            shiftAtChar.push_back(s.shift);
        }
    }
    EXPECT_EQ(chars, (Sequence{{WM_CHAR, 'A'}, {WM_CHAR, 'a'}, {WM_CHAR, 'A'}, {WM_CHAR, 0x01}}));
    EXPECT_EQ(shiftAtChar, (std::vector<bool>{false, true, false, false}));
}

TEST_F(KeyboardQueueTest, StrangeKeysPassWithoutCharacters) {
    UseLayout("us");
    KeyInput huge = Key(true, 'Q', 24);
    huge.keyData = MakeKeyData(true, 0x10, false, true, 0xFFFF);  // repeat count 65535
    KeyInput noKey = Key(true, 0, 0);           // neither virtual key nor key code
    KeyInput unknownCode = Key(true, 0, 4000);  // a key code no keyboard has
    KeyInput wideKey = Key(true, 0x1FF, 0);     // past the 256 virtual keys
    KeyInput upFirst = Key(false, 'W', 25);     // released without a press
    const auto seen = RunKeys({huge, noKey, unknownCode, wideKey, upFirst});
    Sequence chars;
    for (const auto& m : Messages(seen)) {
        if (m.first == WM_CHAR) {
            chars.push_back(m);
        }
    }
    EXPECT_EQ(chars, (Sequence{{WM_CHAR, 'q'}}));  // one message, whatever the count
}

// The presenter's input path carries the native data to the queue of the focus window.
TEST_F(KeyboardQueueTest, PresenterInputCarriesTheKeyCode) {
    UseLayout("de");
    qvtest::MessageLog log;
    const Window window =
        CreateWindow(qvtest::LoggingClass(log), "keys", WS_VISIBLE, 0, 0, 10, 10, kNoWindow);
    input::Key(window, Key(true, 'Y', 29));  // the German Z key, with its key code
    FlushPresenterInput();
    Message msg;
    for (int i = 0; i < 100 && PeekMessage(msg, true); ++i) {
        TranslateMessage(msg);
        DispatchMessage(msg);
    }
    const auto chars = log.Of({WM_CHAR});
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0].wParam, WParam{'z'});
    DestroyWindow(window);
}

// ----- Native keys -----------------------------------------------------------------------

TEST(KeyboardNative, KeyCodesGiveVirtualKeysScanCodesAndTheExtendedBit) {
    UseLayout("de");
    struct Case {
        std::uint32_t keycode, keysym;
        unsigned vk, scan;
        bool extended;
    };
    const Case cases[] = {
        {37, 0, VK_CONTROL, 0x1D, false},
        {105, 0, VK_CONTROL, 0x1D, true},
        {64, 0, VK_MENU, 0x38, false},
        {108, 0, VK_MENU, 0x38, true},
        {36, 0, VK_RETURN, 0x1C, false},
        {104, 0, VK_RETURN, 0x1C, true},
        {113, 0, VK_LEFT, 0x4B, true},
        {133, 0, VK_LWIN, 0x5B, true},
        {29, 0, 'Z', 0x15, false},  // German layout: Z where the US Y is
        {52, 0, 'Y', 0x2C, false},
        {79, 0xFFB7, VK_NUMPAD0 + 7, 0x47, false},  // KP_7
        {79, 0xFF95, VK_HOME, 0x47, false},         // KP_Home: Num Lock off
        {0, 0, 0, 0, false},
        {4000, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        const NativeKey k = DescribeNativeKey(c.keycode, c.keysym);
        EXPECT_EQ(k.virtualKey, c.vk) << c.keycode;
        EXPECT_EQ(k.scanCode, c.scan) << c.keycode;
        EXPECT_EQ(k.extended, c.extended) << c.keycode;
    }
}

}  // namespace
