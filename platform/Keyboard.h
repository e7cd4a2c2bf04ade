// The keyboard as the program sees it: virtual-key codes (the one definition for the whole
// program), the key data of key messages, the keyboard state that each thread's queue
// keeps as it hands out key messages, character translation through the desktop's own
// layout and compose table, and the layout itself.
//
// Character translation goes from the X key code of a key (the presenter hands it with
// the key message; without one, the key's position on a US keyboard stands in) through
// an xkb keymap and the modifier state that the keyboard-state array shows. Dead keys
// follow the locale's compose table: the dead key reports its spacing character with a
// negative count, the next key the composed character.
//
// Threads: GetKeyState, GetKeyboardState and the translation of a retrieved key message
// use the calling thread's own state, with no lock. The layout is process-wide and guarded
// by its own mutex (never held while the window model's lock is taken).
#pragma once

#include <cstdint>
#include <string>

#include "platform/Messages.h"

namespace platform {

struct KeyInput;

// Virtual-key codes: what WM_KEYDOWN and its kin carry in wParam. Letters and digits are
// their upper-case ASCII codes ('A' to 'Z', '0' to '9').
enum VirtualKey : int {
    VK_CANCEL = 0x03,
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_CLEAR = 0x0C,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,  // Alt
    VK_PAUSE = 0x13,
    VK_CAPITAL = 0x14,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_SELECT = 0x29,
    VK_EXECUTE = 0x2B,
    VK_SNAPSHOT = 0x2C,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_HELP = 0x2F,
    VK_LWIN = 0x5B,
    VK_RWIN = 0x5C,
    VK_APPS = 0x5D,
    VK_NUMPAD0 = 0x60,
    VK_NUMPAD9 = 0x69,
    VK_MULTIPLY = 0x6A,
    VK_ADD = 0x6B,
    VK_SEPARATOR = 0x6C,
    VK_SUBTRACT = 0x6D,
    VK_DECIMAL = 0x6E,
    VK_DIVIDE = 0x6F,
    VK_F1 = 0x70,
    VK_F24 = 0x87,
    VK_NUMLOCK = 0x90,
    VK_SCROLL = 0x91,
    VK_LSHIFT = 0xA0,
    VK_RSHIFT = 0xA1,
    VK_LCONTROL = 0xA2,
    VK_RCONTROL = 0xA3,
    VK_LMENU = 0xA4,
    VK_RMENU = 0xA5,
    VK_OEM_1 = 0xBA,  // ;: on a US keyboard
    VK_OEM_PLUS = 0xBB,
    VK_OEM_COMMA = 0xBC,
    VK_OEM_MINUS = 0xBD,
    VK_OEM_PERIOD = 0xBE,
    VK_OEM_2 = 0xBF,  // /?
    VK_OEM_3 = 0xC0,  // `~
    VK_OEM_4 = 0xDB,  // [{
    VK_OEM_5 = 0xDC,  // \|
    VK_OEM_6 = 0xDD,  // ]}
    VK_OEM_7 = 0xDE,  // '"
    VK_OEM_102 = 0xE2,
};

// ----- Key data (the lParam of key messages) -------------------------------------------
constexpr LParam kKeyExtended = LParam{1} << 24;
constexpr LParam kKeyAltDown = LParam{1} << 29;
constexpr LParam kKeyPreviousDown = LParam{1} << 30;
constexpr LParam kKeyReleased = LParam{1} << 31;

// Repeat count in bits 0-15, scan code in 16-23, then the flags above. A key-up always
// has its previous-state and transition bits set; autoRepeat marks a key-down that was
// already down.
constexpr LParam MakeKeyData(bool down, unsigned scanCode, bool extended, bool autoRepeat = false,
                             unsigned repeatCount = 1) {
    return static_cast<LParam>(repeatCount & 0xFFFF) |
           static_cast<LParam>((scanCode & 0xFF) << 16) | (extended ? kKeyExtended : 0) |
           (!down || autoRepeat ? kKeyPreviousDown : 0) | (!down ? kKeyReleased : 0);
}
constexpr unsigned KeyScanCode(LParam keyData) {
    return static_cast<unsigned>((keyData >> 16) & 0xFF);
}
constexpr bool KeyIsExtended(LParam keyData) {
    return (keyData & kKeyExtended) != 0;
}
constexpr bool KeyIsDown(LParam keyData) {
    return (keyData & kKeyReleased) == 0;
}

// ----- Keyboard state -------------------------------------------------------------------
// The calling thread's state as of the last key message it retrieved: the high bit (the
// value is negative) while the key is down, the low bit while a lock key is on. VK_SHIFT,
// VK_CONTROL and VK_MENU are down while either of their two keys is.
std::int16_t GetKeyState(int virtualKey);
// All 256 bytes of it: 0x80 down, 0x01 toggled.
void GetKeyboardState(std::uint8_t state[256]);

// Translates a key under the modifiers of state (shift, control, alt, caps and num lock;
// control with alt stands for AltGr) into at most two characters (Unicode code points)
// in buffer. Returns the count, 0 for a key without a character, or -1 for a dead key
// with its spacing character in buffer[0]. The key is the key message being handled when
// virtualKey is that message's key; otherwise scanCode names it when non-zero, else the
// virtual key's place on a US keyboard. flags are ignored.
int ToAscii(unsigned virtualKey, unsigned scanCode, const std::uint8_t state[256],
            std::uint32_t buffer[2], unsigned flags);

// ----- The layout -----------------------------------------------------------------------
// The keymap that translation uses, by its rule names (empty: xkb's default, which
// follows the XKB_DEFAULT_* environment variables, else "us"). False when it does not
// compile; the layout in use then stays.
bool SetKeyboardLayout(const std::string& rules, const std::string& model,
                       const std::string& layout, const std::string& variant,
                       const std::string& options);
// The keymap of the X server named by $DISPLAY (a presenter calls it at start and when the
// desktop's layout changes). False without a display or its keyboard extension.
bool LoadKeyboardLayoutFromDisplay();
// The compose table by locale name (empty: LC_ALL, LC_CTYPE, LANG, else "C"). False
// when the locale has no table; dead keys then report their characters but compose
// nothing.
bool SetComposeLocale(const std::string& locale);

// ----- Native keys ----------------------------------------------------------------------
// What a key message says about an X key code: the virtual key (letters and digits as
// the layout places them), the PC scan code and the extended bit. keysym decides the
// keypad's keys (digits with Num Lock on, editing keys without). virtualKey is 0 for a
// key the table does not know.
struct NativeKey {
    unsigned virtualKey = 0;
    unsigned scanCode = 0;
    bool extended = false;
};
NativeKey DescribeNativeKey(std::uint32_t keycode, std::uint32_t keysym);

// Posts a key message as the desktop reported it to window's queue, with its native data
// (PresenterInput's Key does this on its thread). A layout whose right Alt key is AltGr
// gets a left Control message before its press and after its release, as the program
// expects of such a layout. A key whose key code DescribeNativeKey knows takes its scan
// code and extended bit from there, and its virtual key when it came without one.
bool PostKeyMessage(Window window, const KeyInput& key);

}  // namespace platform
