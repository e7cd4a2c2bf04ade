/*
 * Converts Qt key events into the program's key messages. VirtualKeyOf maps letters and digits
 * unchanged, F-keys by offset and the other keys through a small table, giving 0 for any key it
 * does not know. TranslateKey uses it and the same table's extended flag to build the message kind
 * and the packed key data, and carries along the native keysym, key code, modifiers and text.
 */
#include "platform/qt/QtKeys.h"

#include <QKeyEvent>

namespace platform::qt {

namespace {

struct KeyRow {
    int qtKey;
    WParam virtualKey;
    bool extended;  // bit 24 of the key data
};

// Tab and Backtab share one code, as do Return and Enter and Alt and AltGr; in the last two pairs
// the extended flag tells the second key apart.
constexpr KeyRow kKeys[] = {
    {Qt::Key_Backspace, 0x08, false}, {Qt::Key_Tab, 0x09, false},
    {Qt::Key_Backtab, 0x09, false},   {Qt::Key_Return, 0x0D, false},
    {Qt::Key_Enter, 0x0D, true},      {Qt::Key_Shift, 0x10, false},
    {Qt::Key_Control, 0x11, false},   {Qt::Key_Alt, 0x12, false},
    {Qt::Key_AltGr, 0x12, true},      {Qt::Key_Pause, 0x13, false},
    {Qt::Key_CapsLock, 0x14, false},  {Qt::Key_Escape, 0x1B, false},
    {Qt::Key_Space, 0x20, false},     {Qt::Key_PageUp, 0x21, true},
    {Qt::Key_PageDown, 0x22, true},   {Qt::Key_End, 0x23, true},
    {Qt::Key_Home, 0x24, true},       {Qt::Key_Left, 0x25, true},
    {Qt::Key_Up, 0x26, true},         {Qt::Key_Right, 0x27, true},
    {Qt::Key_Down, 0x28, true},       {Qt::Key_Print, 0x2C, true},
    {Qt::Key_Insert, 0x2D, true},     {Qt::Key_Delete, 0x2E, true},
    {Qt::Key_Meta, 0x5B, true},       {Qt::Key_Menu, 0x5D, true},
    {Qt::Key_NumLock, 0x90, true},    {Qt::Key_ScrollLock, 0x91, false},
};

const KeyRow* FindRow(int qtKey) {
    for (const KeyRow& row : kKeys) {
        if (row.qtKey == qtKey) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

WParam VirtualKeyOf(int qtKey) {
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) {
        return static_cast<WParam>(qtKey);  // the same ASCII codes
    }
    // F1 maps to 0x70 and each later F-key to one higher, so F10 gives 0x79.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
        return static_cast<WParam>(0x70 + (qtKey - Qt::Key_F1));
    }
    const KeyRow* row = FindRow(qtKey);
    return row != nullptr ? row->virtualKey : 0;
}

KeyInput TranslateKey(const QKeyEvent& event) {
    const bool down = event.type() == QEvent::KeyPress;
    const bool alt = (event.modifiers() & Qt::AltModifier) != 0 || event.key() == Qt::Key_Alt;
    const bool f10 = event.key() == Qt::Key_F10;
    KeyInput key;
    key.virtualKey = VirtualKeyOf(event.key());
    // Alt without Ctrl, or F10, makes a system key message; Alt together with Ctrl gives a plain
    // one.
    key.message = (alt && !(event.modifiers() & Qt::ControlModifier)) || f10
                      ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP)
                      : (down ? WM_KEYDOWN : WM_KEYUP);
    // X key codes are the kernel's input codes plus 8, which match the PC scan codes of
    // the main block; the extended ones are flagged by the table.
    const std::uint32_t code = event.nativeScanCode();
    // Codes below 8 give scan 0; native code 38, for example, gives scan 30.
    const std::uint32_t scan = code >= 8 ? (code - 8) & 0xFF : 0;
    const KeyRow* row = FindRow(event.key());
    // Bit 0 holds a count of one and bits 16 to 23 the scan code, so a press with scan 30 starts
    // as 0x1E0001.
    std::uint32_t data = 1 | (scan << 16);
    data |= row != nullptr && row->extended ? (1u << 24) : 0;
    data |= alt ? (1u << 29) : 0;
    // Bit 30 is set on release and on auto-repeat, bit 31 on release only.
    data |= !down || event.isAutoRepeat() ? (1u << 30) : 0;
    data |= !down ? (1u << 31) : 0;
    key.keyData = static_cast<LParam>(data);
    key.keysym = event.nativeVirtualKey();
    key.nativeKeycode = code;
    key.nativeModifiers = event.nativeModifiers();
    key.text = event.text().toStdString();
    return key;
}

}  // namespace platform::qt
