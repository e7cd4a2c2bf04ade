// X key codes and what key messages say of them: virtual keys, PC scan codes and the
// extended bit. X key codes are the kernel's input codes plus 8; the kernel numbers the
// main block like the PC's scan codes.
#include <cstdint>

#include "platform/Keyboard.h"
#include "platform/KeyboardLayout.h"

namespace platform {

namespace {

// One key in every encoding a key message uses. The pair (scanCode, extended) tells twin keys
// apart: main Enter is 0x1C/false and keypad Enter is 0x1C/true, while both Shift rows are
// non-extended and differ only by scan code (0x2A left, 0x36 right).
struct KeyRow {
    std::uint16_t code;  // the kernel's input code
    std::uint8_t virtualKey;
    std::uint8_t scanCode;
    bool extended;
};

// Added to every table code to get the X key code, for example kernel code 30 (the US 'A' key)
// becomes X key code 38.
constexpr std::uint32_t kKeycodeOffset = 8;

// Keys by their place on a US keyboard. Where two keys share a virtual key, the one
// without the extended bit comes first.
constexpr KeyRow kKeys[] = {
    {1, VK_ESCAPE, 0x01, false},
    {2, '1', 0x02, false},
    {3, '2', 0x03, false},
    {4, '3', 0x04, false},
    {5, '4', 0x05, false},
    {6, '5', 0x06, false},
    {7, '6', 0x07, false},
    {8, '7', 0x08, false},
    {9, '8', 0x09, false},
    {10, '9', 0x0A, false},
    {11, '0', 0x0B, false},
    {12, VK_OEM_MINUS, 0x0C, false},
    {13, VK_OEM_PLUS, 0x0D, false},
    {14, VK_BACK, 0x0E, false},
    {15, VK_TAB, 0x0F, false},
    {16, 'Q', 0x10, false},
    {17, 'W', 0x11, false},
    {18, 'E', 0x12, false},
    {19, 'R', 0x13, false},
    {20, 'T', 0x14, false},
    {21, 'Y', 0x15, false},
    {22, 'U', 0x16, false},
    {23, 'I', 0x17, false},
    {24, 'O', 0x18, false},
    {25, 'P', 0x19, false},
    {26, VK_OEM_4, 0x1A, false},
    {27, VK_OEM_6, 0x1B, false},
    {28, VK_RETURN, 0x1C, false},
    {29, VK_CONTROL, 0x1D, false},
    {30, 'A', 0x1E, false},
    {31, 'S', 0x1F, false},
    {32, 'D', 0x20, false},
    {33, 'F', 0x21, false},
    {34, 'G', 0x22, false},
    {35, 'H', 0x23, false},
    {36, 'J', 0x24, false},
    {37, 'K', 0x25, false},
    {38, 'L', 0x26, false},
    {39, VK_OEM_1, 0x27, false},
    {40, VK_OEM_7, 0x28, false},
    {41, VK_OEM_3, 0x29, false},
    {42, VK_SHIFT, 0x2A, false},
    {43, VK_OEM_5, 0x2B, false},
    {44, 'Z', 0x2C, false},
    {45, 'X', 0x2D, false},
    {46, 'C', 0x2E, false},
    {47, 'V', 0x2F, false},
    {48, 'B', 0x30, false},
    {49, 'N', 0x31, false},
    {50, 'M', 0x32, false},
    {51, VK_OEM_COMMA, 0x33, false},
    {52, VK_OEM_PERIOD, 0x34, false},
    {53, VK_OEM_2, 0x35, false},
    {54, VK_SHIFT, 0x36, false},
    {55, VK_MULTIPLY, 0x37, false},
    {56, VK_MENU, 0x38, false},
    {57, VK_SPACE, 0x39, false},
    {58, VK_CAPITAL, 0x3A, false},
    {59, VK_F1, 0x3B, false},
    {60, VK_F1 + 1, 0x3C, false},
    {61, VK_F1 + 2, 0x3D, false},
    {62, VK_F1 + 3, 0x3E, false},
    {63, VK_F1 + 4, 0x3F, false},
    {64, VK_F1 + 5, 0x40, false},
    {65, VK_F1 + 6, 0x41, false},
    {66, VK_F1 + 7, 0x42, false},
    {67, VK_F1 + 8, 0x43, false},
    {68, VK_F1 + 9, 0x44, false},
    {69, VK_NUMLOCK, 0x45, true},
    {70, VK_SCROLL, 0x46, false},
    {71, VK_NUMPAD0 + 7, 0x47, false},
    {72, VK_NUMPAD0 + 8, 0x48, false},
    {73, VK_NUMPAD0 + 9, 0x49, false},
    {74, VK_SUBTRACT, 0x4A, false},
    {75, VK_NUMPAD0 + 4, 0x4B, false},
    {76, VK_NUMPAD0 + 5, 0x4C, false},
    {77, VK_NUMPAD0 + 6, 0x4D, false},
    {78, VK_ADD, 0x4E, false},
    {79, VK_NUMPAD0 + 1, 0x4F, false},
    {80, VK_NUMPAD0 + 2, 0x50, false},
    {81, VK_NUMPAD0 + 3, 0x51, false},
    {82, VK_NUMPAD0, 0x52, false},
    {83, VK_DECIMAL, 0x53, false},
    {86, VK_OEM_102, 0x56, false},
    {87, VK_F1 + 10, 0x57, false},
    {88, VK_F1 + 11, 0x58, false},
    {96, VK_RETURN, 0x1C, true},
    {97, VK_CONTROL, 0x1D, true},
    {98, VK_DIVIDE, 0x35, true},
    {99, VK_SNAPSHOT, 0x37, true},
    {100, VK_MENU, 0x38, true},
    {102, VK_HOME, 0x47, true},
    {103, VK_UP, 0x48, true},
    {104, VK_PRIOR, 0x49, true},
    {105, VK_LEFT, 0x4B, true},
    {106, VK_RIGHT, 0x4D, true},
    {107, VK_END, 0x4F, true},
    {108, VK_DOWN, 0x50, true},
    {109, VK_NEXT, 0x51, true},
    {110, VK_INSERT, 0x52, true},
    {111, VK_DELETE, 0x53, true},
    {119, VK_PAUSE, 0x45, false},
    {125, VK_LWIN, 0x5B, true},
    {126, VK_RWIN, 0x5C, true},
    {127, VK_APPS, 0x5D, true},
    {183, VK_F1 + 12, 0x64, false},
    {184, VK_F1 + 13, 0x65, false},
    {185, VK_F1 + 14, 0x66, false},
    {186, VK_F1 + 15, 0x67, false},
    {187, VK_F1 + 16, 0x68, false},
    {188, VK_F1 + 17, 0x69, false},
    {189, VK_F1 + 18, 0x6A, false},
    {190, VK_F1 + 19, 0x6B, false},
    {191, VK_F1 + 20, 0x6C, false},
    {192, VK_F1 + 21, 0x6D, false},
    {193, VK_F1 + 22, 0x6E, false},
    {194, VK_F1 + 23, 0x76, false},
};

// A linear scan that returns a pointer into the static table, so it stays valid for the whole run.
// Key codes with no row give null, for example 36 finds code 28 (VK_RETURN) and 8 finds nothing.
const KeyRow* RowForKeycode(std::uint32_t keycode) {
    for (const KeyRow& row : kKeys) {
        if (static_cast<std::uint32_t>(row.code + kKeycodeOffset) == keycode) {
            return &row;
        }
    }
    return nullptr;
}

// The sided virtual keys name the key itself.
unsigned Unsided(unsigned virtualKey, bool& extended, bool& right) {
    // The right flag is reset here and extended is in/out. Left and right Ctrl or Alt force the
    // extended bit, overriding the caller's. Right Shift sets right instead, because Shift's two
    // rows are told apart by scan code. Every other key passes through with the caller's extended
    // bit untouched.
    right = false;
    switch (virtualKey) {
        case VK_LSHIFT:
            return VK_SHIFT;
        case VK_RSHIFT:
            right = true;
            return VK_SHIFT;
        case VK_LCONTROL:
            extended = false;
            return VK_CONTROL;
        case VK_RCONTROL:
            extended = true;
            return VK_CONTROL;
        case VK_LMENU:
            extended = false;
            return VK_MENU;
        case VK_RMENU:
            extended = true;
            return VK_MENU;
        default:
            return virtualKey;
    }
}

// The keypad's keys without Num Lock, by the keysyms the desktop gives them.
unsigned KeypadEditingKey(std::uint32_t keysym) {
    // Any other keysym gives 0, which DescribeNativeKey takes as "keep the keypad's own virtual
    // key".
    switch (keysym) {
        case 0xFF95:
            return VK_HOME;  // KP_Home
        case 0xFF96:
            return VK_LEFT;  // KP_Left
        case 0xFF97:
            return VK_UP;  // KP_Up
        case 0xFF98:
            return VK_RIGHT;  // KP_Right
        case 0xFF99:
            return VK_DOWN;  // KP_Down
        case 0xFF9A:
            return VK_PRIOR;  // KP_Prior
        case 0xFF9B:
            return VK_NEXT;  // KP_Next
        case 0xFF9C:
            return VK_END;  // KP_End
        case 0xFF9D:
            return VK_CLEAR;  // KP_Begin
        case 0xFF9E:
            return VK_INSERT;  // KP_Insert
        case 0xFF9F:
            return VK_DELETE;  // KP_Delete
        default:
            return 0;
    }
}

// Letters and digits are named by what the layout puts on the key.
unsigned LayoutLetter(std::uint32_t keycode) {
    // Looked up with default modifiers, so no Shift or locks and group 0, whatever group is
    // active. A lowercase letter is raised, for example 'q' becomes 'Q'. Punctuation, non-ASCII
    // characters or no character give 0.
    const detail::KeyLookup plain = detail::LookUpKey(keycode, detail::KeyModifiers{});
    const std::uint32_t c = plain.character;
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 'A';
    }
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return c;
    }
    return 0;
}

}  // namespace

namespace detail {

// After Unsided, a row wins only when it matches the side. The first row with the virtual key is
// remembered as a fallback, and by table order that is the non-extended one. VK_RETURN gives 36,
// or 104 when extended. VK_RSHIFT gives 62. VK_HOME without the extended bit still falls back to
// its only row, giving 110. Unknown keys give 0.
std::uint32_t KeycodeForVirtualKey(unsigned virtualKey, bool extended) {
    bool right = false;
    const unsigned key = Unsided(virtualKey, extended, right);
    const KeyRow* first = nullptr;
    for (const KeyRow& row : kKeys) {
        if (row.virtualKey != key) {
            continue;
        }
        // For Shift the side is the scan code (0x36 means right), because both Shift rows carry
        // extended false. For every other key it is the extended bit.
        if (key == VK_SHIFT ? (row.scanCode == 0x36) == right : row.extended == extended) {
            return row.code + kKeycodeOffset;
        }
        first = first != nullptr ? first : &row;
    }
    return first != nullptr ? first->code + kKeycodeOffset : 0;
}

// Needs an exact match on both the scan code and the extended bit, with no fallback. 0x47 gives 79
// (keypad 7), 0x47 extended gives 110 (Home), and a wrong extended bit on a key with a single row
// gives 0.
std::uint32_t KeycodeForScanCode(unsigned scanCode, bool extended) {
    for (const KeyRow& row : kKeys) {
        if (row.scanCode == scanCode && row.extended == extended) {
            return row.code + kKeycodeOffset;
        }
    }
    return 0;
}

}  // namespace detail

// Unknown key codes return the NativeKey defaults untouched. Otherwise the scan code and extended
// bit always come from the table, while the virtual key may be replaced. For example, keypad 7
// reporting KP_Home becomes VK_HOME but keeps scan code 0x47 and extended false, unlike the
// editing-block Home.
NativeKey DescribeNativeKey(std::uint32_t keycode, std::uint32_t keysym) {
    NativeKey key;
    const KeyRow* row = RowForKeycode(keycode);
    if (row == nullptr) {
        return key;
    }
    key.virtualKey = row->virtualKey;
    key.scanCode = row->scanCode;
    key.extended = row->extended;
    // This relies on VK_NUMPAD0 through VK_NUMPAD9 being consecutive, as the table's VK_NUMPAD0 +
    // n entries do.
    const bool keypadDigit = row->virtualKey >= VK_NUMPAD0 && row->virtualKey <= VK_NUMPAD9;
    if ((keypadDigit || row->virtualKey == VK_DECIMAL) && KeypadEditingKey(keysym) != 0) {
        key.virtualKey = KeypadEditingKey(keysym);
    } else if (const unsigned letter = LayoutLetter(keycode)) {
        key.virtualKey = letter;
    }
    return key;
}

}  // namespace platform
