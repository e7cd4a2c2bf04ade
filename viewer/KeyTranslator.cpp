/*
 * Turns a key message into up to four keysyms plus a set of modifiers to lift. The extended-key
 * flag first separates keypad Enter and the right Ctrl and Alt from the main keys. kSpecialKeymap
 * is searched next, and only a key missing from it goes to the platform character translation.
 * ProcessKeyMessage wraps Translate: it raises the fake modifiers before the keysyms and presses
 * them again afterwards. keyState and buffer are scratch state refilled by each character
 * translation, so calls must stay on one thread.
 */
#include "viewer/KeyTranslator.h"

#include <string>
#include <utility>

#include "log/ViewerLog.h"
#include "platform/Keyboard.h"
#include "platform/Utf8.h"

namespace {

ViewerLog& Log() {
    return TheViewerLog();
}

using platform::LParam;
using platform::WParam;

// The virtual key that keypad Enter becomes (it shares VK_RETURN with the main Enter key).
constexpr unsigned kKeypadEnter = 0x1234;

// One row of the special keymap; the first row whose virtualKey matches wins.
struct KeymapEntry {
    unsigned virtualKey;
    std::uint32_t keysym;
};

// The Alt and Meta keysyms; with Scroll Lock on, Translate sends the Alt pair as the Meta pair.
constexpr std::uint32_t kAltL = 0xFFE9;
constexpr std::uint32_t kAltR = 0xFFEA;
constexpr std::uint32_t kMetaL = 0xFFE7;
constexpr std::uint32_t kMetaR = 0xFFE8;
constexpr std::uint32_t kControlL = 0xFFE3;
constexpr std::uint32_t kControlR = 0xFFE4;

// Keys without a character, searched front to back.
constexpr KeymapEntry kSpecialKeymap[] = {
    {platform::VK_BACK, 0xFF08},
    {platform::VK_TAB, 0xFF09},
    {platform::VK_CLEAR, 0xFF0B},
    {platform::VK_RETURN, 0xFF0D},
    {platform::VK_LSHIFT, 0xFFE1},
    {platform::VK_RSHIFT, 0xFFE2},
    {platform::VK_SHIFT, 0xFFE1},
    {platform::VK_LCONTROL, kControlL},
    {platform::VK_RCONTROL, kControlR},
    {platform::VK_CONTROL, kControlL},
    {platform::VK_LMENU, kAltL},
    {platform::VK_RMENU, kAltR},
    {platform::VK_MENU, kAltL},
    {platform::VK_PAUSE, 0xFF13},
    {platform::VK_CAPITAL, 0xFFE5},
    {platform::VK_ESCAPE, 0xFF1B},
    {platform::VK_SPACE, 0x0020},
    {platform::VK_PRIOR, 0xFF55},
    {platform::VK_NEXT, 0xFF56},
    {platform::VK_END, 0xFF57},
    {platform::VK_HOME, 0xFF50},
    {platform::VK_LEFT, 0xFF51},
    {platform::VK_UP, 0xFF52},
    {platform::VK_RIGHT, 0xFF53},
    {platform::VK_DOWN, 0xFF54},
    {platform::VK_SELECT, 0xFF60},
    {platform::VK_EXECUTE, 0xFF62},
    {platform::VK_SNAPSHOT, 0xFF61},
    {platform::VK_INSERT, 0xFF63},
    {platform::VK_DELETE, 0xFFFF},
    {platform::VK_HELP, 0xFF6A},
    {0x60, 0xFFB0},
    {0x61, 0xFFB1},
    {0x62, 0xFFB2},
    {0x63, 0xFFB3},
    {0x64, 0xFFB4},
    {0x65, 0xFFB5},
    {0x66, 0xFFB6},
    {0x67, 0xFFB7},
    {0x68, 0xFFB8},
    {0x69, 0xFFB9},
    {platform::VK_MULTIPLY, 0xFFAA},
    {platform::VK_ADD, 0xFFAB},
    {platform::VK_SEPARATOR, 0xFFAC},
    {platform::VK_SUBTRACT, 0xFFAD},
    {platform::VK_DECIMAL, 0xFFAE},
    {platform::VK_DIVIDE, 0xFFAF},
    {0x70, 0xFFBE},
    {0x71, 0xFFBF},
    {0x72, 0xFFC0},
    {0x73, 0xFFC1},
    {0x74, 0xFFC2},
    {0x75, 0xFFC3},
    {0x76, 0xFFC4},
    {0x77, 0xFFC5},
    {0x78, 0xFFC6},
    {0x79, 0xFFC7},
    {0x7A, 0xFFC8},
    {0x7B, 0xFFC9},
    {0x7C, 0xFFCA},
    {0x7D, 0xFFCB},
    {0x7E, 0xFFCC},
    {0x7F, 0xFFCD},
    {0x80, 0xFFCE},
    {0x81, 0xFFCF},
    {0x82, 0xFFD0},
    {0x83, 0xFFD1},
    {0x84, 0xFFD2},
    {0x85, 0xFFD3},
    {0x86, 0xFFD4},
    {0x87, 0xFFD5},
    {platform::VK_NUMLOCK, 0xFF7F},
    {platform::VK_SCROLL, 0xFF14},
    {kKeypadEnter, 0xFF8D},
    {platform::VK_CANCEL, 0xFF6B},
};
// Adding or removing a row must change this count too, so an accidental edit of the table fails to
// compile.
static_assert(sizeof kSpecialKeymap / sizeof kSpecialKeymap[0] == 75, "the special keymap");

// Dead characters as the character translation reports them, and their dead keysyms.
std::uint32_t DeadKeysym(std::uint32_t character) {
    // Only these five dead characters have keysyms; any other returns kEnd, which leaves the
    // translation empty, so nothing is sent.
    switch (character) {
        case 0x27:
            return 0xFE51;  // dead_acute
        case 0x5E:
            return 0xFE52;  // dead_circumflex
        case 0x60:
            return 0xFE50;  // dead_grave
        case 0x7E:
            return 0xFE53;  // dead_tilde
        case 0xA8:
            // With Ctrl and Alt both down, the diaeresis stands for the tilde.
            return platform::GetKeyState(platform::VK_CONTROL) < 0 &&
                           platform::GetKeyState(platform::VK_MENU) < 0
                       ? 0xFE53
                       : 0xFE57;  // dead_diaeresis
        default:
            return KeyTranslation::kEnd;
    }
}

// Printable: not a control character. Past Latin-1 every character counts, so AltGr
// characters of any script are sent without the modifiers.
bool Printable(std::uint32_t c) {
    // For example 0x7F and 0x9F fail, while 0x41 and 0xA0 pass.
    return (c >= 0x20 && c <= 0x7E) || c >= 0xA0;
}

// A character as the log shows it (UTF-8).
std::string ShownCharacter(std::uint32_t c) {
    std::string out;
    platform::AppendUtf8(out, c);
    return out;
}

// The held flag of a keyboard state byte is its high bit.
bool IsDown(std::uint8_t stateByte) {
    return (stateByte & 0x80) != 0;
}

}  // namespace

KeyTranslator::KeyTranslator(SendKeyEvent sender) : send(std::move(sender)) {}

std::uint32_t KeyTranslator::KeysymForCharacter(std::uint32_t character) {
    // Example: 0xE9 stays 0xE9, while 0x20AC becomes 0x010020AC.
    return character <= 0xFF ? character : 0x01000000u + character;
}

KeyTranslation KeyTranslator::Translate(WParam virtualKey, LParam keyData) {
    Log().Print(8, " keyData %04x ", static_cast<unsigned>(keyData));
    WParam key = virtualKey;
    // Keypad Enter and the right Ctrl and Alt share their virtual keys with the main keys; only
    // the extended flag in keyData tells them apart, so the key is renamed before the table
    // lookup.
    if (platform::KeyIsExtended(keyData)) {
        Log().Print(8, " (extended) ");
        switch (key) {
            case platform::VK_RETURN:
                key = kKeypadEnter;
                break;
            case platform::VK_CONTROL:
                key = platform::VK_RCONTROL;
                break;
            case platform::VK_MENU:
                key = platform::VK_RMENU;
                break;
            default:
                break;
        }
    }
    KeyTranslation result;
    // Linear search, first match wins: the sided Shift, Ctrl and Alt rows come before the generic
    // ones, so a generic VK_SHIFT, VK_CONTROL or VK_MENU maps to the left keysym.
    for (const KeymapEntry& entry : kSpecialKeymap) {
        if (entry.virtualKey != key) {
            continue;
        }
        std::uint32_t keysym = entry.keysym;
        // Any nonzero Scroll Lock state sends Alt as Meta; every other keysym passes unchanged.
        if (platform::GetKeyState(platform::VK_SCROLL) != 0) {
            keysym = keysym == kAltL ? kMetaL : keysym == kAltR ? kMetaR : keysym;
        }
        Log().Print(8, "keymap gives %u (%x) ", entry.keysym, entry.keysym);
        result.keysyms[0] = keysym;
        return result;
    }
    Log().Print(8, "not in special keymap, ");
    // A key outside the table may leave every keysym at kEnd, and ProcessKeyMessage then sends
    // nothing.
    TranslateCharacters(key, result);
    return result;
}

void KeyTranslator::TranslateCharacters(WParam virtualKey, KeyTranslation& result) {
    const unsigned key = static_cast<unsigned>(virtualKey);
    // The whole snapshot is refreshed on each call, which also undoes the Ctrl clearing done below
    // on the previous call.
    platform::GetKeyboardState(keyState);
    // This first translation uses the real modifiers, to see whether Ctrl and Alt together (how
    // AltGr is reported) produce a printable character.
    int n = platform::ToAscii(key, 0, keyState, buffer, 0);
    if (IsDown(keyState[platform::VK_MENU]) && IsDown(keyState[platform::VK_CONTROL]) && n >= 1 &&
        Printable(buffer[0])) {
        unsigned fake = 0;
        // GetKeyState reads the state as of the current message; a negative value means the key is
        // held.
        auto held = [](int vk, unsigned bit) { return platform::GetKeyState(vk) < 0 ? bit : 0u; };
        fake |= held(platform::VK_LCONTROL, KeyTranslation::kLeftCtrl);
        fake |= held(platform::VK_LMENU, KeyTranslation::kLeftAlt);
        fake |= held(platform::VK_RMENU, KeyTranslation::kRightAlt);
        // Right Ctrl never joins: the server keeps it as the user holds it.
        if (fake == 0) {
            fake = KeyTranslation::kLeftCtrl | KeyTranslation::kLeftAlt | KeyTranslation::kRightAlt;
        }
        result.fakeModifiers = fake;
        Log().Print(8, "Ctrl-Alt pressed: ToAscii (without modifiers) returns %d byte(s): ", n);
        LogCharacters(n);
        Log().Print(8, "\n");
        SetCharacters(n, result);
        return;
    }
    // Not AltGr: Ctrl is cleared from the snapshot so that, for example, Ctrl+A translates to the
    // letter rather than a control character; the server still gets Ctrl from the Ctrl key's own
    // event.
    keyState[platform::VK_CONTROL] = 0;
    keyState[platform::VK_LCONTROL] = 0;
    keyState[platform::VK_RCONTROL] = 0;
    n = platform::ToAscii(key, 0, keyState, buffer, 0);
    // A negative count marks a dead key whose character is in buffer[0]; a count of zero leaves
    // the result empty.
    if (n < 0) {
        result.keysyms[0] = DeadKeysym(buffer[0]);
    } else if (n >= 1) {
        Log().Print(8, "ToAscii (without ctrl) returns %d byte(s): ", n);
        LogCharacters(n);
        SetCharacters(n, result);
    }
}

void KeyTranslator::SetCharacters(int count, KeyTranslation& result) const {
    // At most two characters fit in buffer, so keysyms[2] and keysyms[3] stay kEnd.
    for (int i = 0; i < count && i < 2; ++i) {
        result.keysyms[i] = KeysymForCharacter(buffer[i]);
    }
}

void KeyTranslator::LogCharacters(int count) const {
    for (int i = 0; i < count && i < 2; ++i) {
        Log().Print(8, "%02x (%s) ", buffer[i], ShownCharacter(buffer[i]).c_str());
    }
}

void KeyTranslator::ProcessKeyMessage(WParam virtualKey, LParam keyData) {
    const bool down = platform::KeyIsDown(keyData);
    const KeyTranslation t = Translate(virtualKey, keyData);
    struct Fake {
        unsigned bit;
        std::uint32_t keysym;
        const char* raised;
        const char* pressed;
    };
    static const Fake kFakes[] = {
        {KeyTranslation::kLeftCtrl, kControlL, "fake L Ctrl raised\n", "fake L Ctrl pressed\n"},
        {KeyTranslation::kLeftAlt, kAltL, "fake L Alt raised\n", "fake L Alt pressed\n"},
        {KeyTranslation::kRightCtrl, kControlR, "fake R Ctrl raised\n", "fake R Ctrl pressed\n"},
        {KeyTranslation::kRightAlt, kAltR, "fake R Alt raised\n", "fake R Alt pressed\n"},
    };
    // The fake modifiers are raised on both the press and the release of the key, in kFakes order.
    for (const Fake& f : kFakes) {
        if (t.fakeModifiers & f.bit) {
            send(f.keysym, false);
            Log().Print(5, "%s", f.raised);
        }
    }
    // Each keysym goes out with the key's own direction; kEnd ends the list early.
    for (std::uint32_t keysym : t.keysyms) {
        if (keysym == KeyTranslation::kEnd) {
            break;
        }
        send(keysym, down);
        Log().Print(4, "Sent keysym %04x (%s)\n", keysym, down ? "press" : "release");
    }
    // Pressed again in reverse order, restoring what the user holds. Example: AltGr+e with
    // kLeftCtrl|kRightAlt sends kControlL up, kAltR up, the character, kAltR down, kControlL down.
    // If a send throws, the rest of this sequence is skipped.
    for (int i = 3; i >= 0; --i) {
        if (t.fakeModifiers & kFakes[i].bit) {
            send(kFakes[i].keysym, true);
            Log().Print(5, "%s", kFakes[i].pressed);
        }
    }
}
