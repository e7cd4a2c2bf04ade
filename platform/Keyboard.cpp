// Each thread's keyboard state and the translation of its key messages: the state follows
// every key message as the thread retrieves it, so a window procedure that asks for the
// state sees the key it is handling; characters come from the layout, with the dead key
// and compose outcome fixed when the key message was retrieved.
#include "platform/Keyboard.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/KeyboardLayout.h"
#include "platform/MessageQueue.h"
#include "platform/PresenterInput.h"
#include "platform/WindowModel.h"

namespace platform {

namespace {

// X modifier bits as key events report them.
constexpr std::uint32_t kXShift = 0x01;
constexpr std::uint32_t kXLock = 0x02;
constexpr std::uint32_t kXControl = 0x04;
constexpr std::uint32_t kXAlt = 0x08;      // Mod1
constexpr std::uint32_t kXNumLock = 0x10;  // Mod2
constexpr int kXGroupShift = 13;
constexpr std::uint32_t kRightAltKeycode = 108;
constexpr unsigned kLeftControlScanCode = 0x1D;

struct CurrentKey {
    bool valid = false;
    unsigned virtualKey = 0;
    std::uint32_t keycode = 0;
    unsigned group = 0;
    detail::Composition composition;
};

struct ThreadKeyboard {
    std::uint8_t state[256] = {};
    CurrentKey current;
    // What each key that is down composed at its press: its release says the same.
    std::map<std::uint32_t, detail::Composition> pressed;
};

thread_local ThreadKeyboard tKeyboard;

bool IsKeyMessage(MessageId message) {
    return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN ||
           message == WM_SYSKEYUP;
}

void SetDown(std::uint8_t& byte, bool down) {
    byte = static_cast<std::uint8_t>((byte & 0x01) | (down ? 0x80 : 0));
}

struct ModifierFamily {
    unsigned generic, left, right;
};
constexpr ModifierFamily kShift{VK_SHIFT, VK_LSHIFT, VK_RSHIFT};
constexpr ModifierFamily kControl{VK_CONTROL, VK_LCONTROL, VK_RCONTROL};
constexpr ModifierFamily kAlt{VK_MENU, VK_LMENU, VK_RMENU};

void ReleaseFamily(std::uint8_t* state, const ModifierFamily& f) {
    for (unsigned vk : {f.generic, f.left, f.right}) {
        SetDown(state[vk], false);
    }
}

// Which of the family's two keys a message names; false when it is not of the family.
bool SideOf(const ModifierFamily& f, unsigned vk, LParam keyData, unsigned& sided) {
    if (vk == f.left || vk == f.right) {
        sided = vk;
        return true;
    }
    if (vk != f.generic) {
        return false;
    }
    const bool right =
        f.generic == VK_SHIFT ? KeyScanCode(keyData) == 0x36 : KeyIsExtended(keyData);
    sided = right ? f.right : f.left;
    return true;
}

bool IsModifierKey(unsigned vk) {
    unsigned sided = 0;
    for (const ModifierFamily& f : {kShift, kControl, kAlt}) {
        if (SideOf(f, vk, 0, sided)) {
            return true;
        }
    }
    return vk == VK_LWIN || vk == VK_RWIN;
}

// The desktop's own record of the lock keys and held modifiers, before this key: a
// modifier released while another program had the focus is not left down here. While
// AltGr is held the desktop reports neither Control nor Alt, so they stay as they are.
void SyncWithDesktop(std::uint8_t* state, unsigned vk, std::uint32_t mods) {
    state[VK_CAPITAL] =
        static_cast<std::uint8_t>((state[VK_CAPITAL] & 0x80) | ((mods & kXLock) ? 1 : 0));
    state[VK_NUMLOCK] =
        static_cast<std::uint8_t>((state[VK_NUMLOCK] & 0x80) | ((mods & kXNumLock) ? 1 : 0));
    if (IsModifierKey(vk)) {
        return;
    }
    if ((mods & kXShift) == 0) {
        ReleaseFamily(state, kShift);
    }
    const bool altGr = (mods & detail::AltGrModifierMask()) != 0;
    if ((mods & kXControl) == 0 && !altGr) {
        ReleaseFamily(state, kControl);
    }
    if ((mods & kXAlt) == 0 && !altGr) {
        ReleaseFamily(state, kAlt);
    }
}

void ApplyTransition(std::uint8_t* state, unsigned vk, LParam keyData) {
    const bool down = KeyIsDown(keyData);
    const bool autoRepeat = down && (keyData & kKeyPreviousDown) != 0;
    SetDown(state[vk], down);
    for (const ModifierFamily& f : {kShift, kControl, kAlt}) {
        unsigned sided = 0;
        if (SideOf(f, vk, keyData, sided)) {
            SetDown(state[sided], down);
            SetDown(state[f.generic], ((state[f.left] | state[f.right]) & 0x80) != 0);
        }
    }
    if (down && !autoRepeat && (vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL)) {
        state[vk] ^= 0x01;
    }
}

detail::KeyModifiers ModifiersOf(const std::uint8_t* state, unsigned group) {
    detail::KeyModifiers m;
    m.shift = (state[VK_SHIFT] & 0x80) != 0;
    m.control = (state[VK_CONTROL] & 0x80) != 0;
    m.alt = (state[VK_MENU] & 0x80) != 0;
    m.capsLock = (state[VK_CAPITAL] & 0x01) != 0;
    m.numLock = (state[VK_NUMLOCK] & 0x01) != 0;
    m.group = group;
    return m;
}

std::uint32_t KeycodeOf(const Message& msg) {
    if (msg.nativeKeycode != 0) {
        return msg.nativeKeycode;
    }
    return detail::KeycodeForVirtualKey(static_cast<unsigned>(msg.wParam),
                                        KeyIsExtended(msg.lParam));
}

// What the key composed: a press is fed to the compose state, a release repeats its press.
detail::Composition ComposeKey(ThreadKeyboard& t, const Message& msg, std::uint32_t keycode,
                               unsigned group) {
    if (!KeyIsDown(msg.lParam)) {
        auto it = t.pressed.find(keycode);
        if (it == t.pressed.end()) {
            return {};
        }
        detail::Composition was = it->second;
        t.pressed.erase(it);
        return was;
    }
    std::uint32_t keysym = msg.keysym;
    if (keysym == 0 && keycode != 0) {
        keysym = detail::LookUpKey(keycode, ModifiersOf(t.state, group)).keysym;
    }
    detail::Composition c = keysym != 0 ? detail::Compose(keysym) : detail::Composition{};
    if (keycode != 0) {
        t.pressed[keycode] = c;
    }
    return c;
}

int CopyCharacters(const std::u32string& text, std::uint32_t buffer[2]) {
    int n = 0;
    for (char32_t c : text) {
        if (n < 2) {
            buffer[n++] = c;
        }
    }
    return n;
}

// The characters of the key under the modifiers of state, before any composing.
int PlainCharacters(std::uint32_t keycode, const detail::KeyModifiers& mods,
                    std::uint32_t buffer[2]) {
    const detail::KeyLookup look = detail::LookUpKey(keycode, mods);
    if (detail::IsDeadKeysym(look.keysym)) {
        buffer[0] = detail::DeadKeySpacing(look.keysym);
        return -1;
    }
    if (look.character == 0) {
        return 0;
    }
    buffer[0] = look.character;
    return 1;
}

// Appends the messages to the window's queue, or with first puts them before everything
// already waiting there.
bool PushMessages(Window window, const std::vector<Message>& messages, bool first = false) {
    detail::Model& model = detail::TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    detail::WindowRecord* rec = detail::FindRecord(model, window);
    if (rec == nullptr || !rec->owner->alive) {
        return false;
    }
    auto& posted = rec->owner->posted;
    posted.insert(first ? posted.begin() : posted.end(), messages.begin(), messages.end());
    rec->owner->wake.notify_all();
    return true;
}

}  // namespace

namespace detail {

void KeyMessageRetrieved(const Message& msg) {
    if (!IsKeyMessage(msg.message) || msg.wParam > 0xFF) {
        return;
    }
    ThreadKeyboard& t = tKeyboard;
    const unsigned vk = static_cast<unsigned>(msg.wParam);
    if (msg.nativeKeycode != 0) {
        SyncWithDesktop(t.state, vk, msg.nativeModifiers);
    }
    ApplyTransition(t.state, vk, msg.lParam);
    const std::uint32_t keycode = KeycodeOf(msg);
    const unsigned group = msg.nativeKeycode != 0 ? (msg.nativeModifiers >> kXGroupShift) & 3 : 0;
    t.current.valid = true;
    t.current.virtualKey = vk;
    t.current.keycode = keycode;
    t.current.group = group;
    t.current.composition = ComposeKey(t, msg, keycode, group);
}

}  // namespace detail

std::int16_t GetKeyState(int virtualKey) {
    if (virtualKey < 0 || virtualKey > 0xFF) {
        return 0;
    }
    const std::uint8_t byte = tKeyboard.state[virtualKey];
    return static_cast<std::int16_t>(((byte & 0x80) ? 0xFF80 : 0) | (byte & 0x01));
}

void GetKeyboardState(std::uint8_t state[256]) {
    for (int i = 0; i < 256; ++i) {
        state[i] = tKeyboard.state[i];
    }
}

int ToAscii(unsigned virtualKey, unsigned scanCode, const std::uint8_t state[256],
            std::uint32_t buffer[2], unsigned) {
    const CurrentKey& current = tKeyboard.current;
    const bool handling = current.valid && current.virtualKey == virtualKey;
    std::uint32_t keycode = handling ? current.keycode : 0;
    if (keycode == 0) {
        keycode = scanCode != 0 ? detail::KeycodeForScanCode(scanCode & 0xFF, false)
                                : detail::KeycodeForVirtualKey(virtualKey, false);
    }
    if (keycode == 0 || state == nullptr || buffer == nullptr) {
        return 0;
    }
    const detail::KeyModifiers mods = ModifiersOf(state, handling ? current.group : 0);
    const detail::Composition& c = current.composition;
    if (handling && c.kind == detail::Composition::kComposed && !c.text.empty()) {
        return CopyCharacters(c.text, buffer);
    }
    if (handling && c.kind == detail::Composition::kComposing) {
        return 0;
    }
    if (handling && c.kind == detail::Composition::kCancelled) {
        // The waiting accents come out as they are, followed by the key's own character.
        std::uint32_t own[2] = {};
        std::u32string text = c.text;
        const int n = PlainCharacters(keycode, mods, own);
        if (n != 0 && own[0] != 0) {
            text.push_back(own[0]);
        }
        return CopyCharacters(text, buffer);
    }
    return PlainCharacters(keycode, mods, buffer);
}

void TranslateMessage(const Message& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) {
        return;
    }
    std::uint8_t state[256];
    GetKeyboardState(state);
    std::uint32_t chars[2] = {};
    const int n = ToAscii(static_cast<unsigned>(msg.wParam), 0, state, chars, 0);
    const bool sys = msg.message == WM_SYSKEYDOWN;
    std::vector<Message> out;
    if (n < 0 && chars[0] != 0) {
        out.push_back(
            Message{msg.window, sys ? WM_SYSDEADCHAR : WM_DEADCHAR, chars[0], msg.lParam});
    }
    for (int i = 0; i < n; ++i) {
        out.push_back(Message{msg.window, sys ? WM_SYSCHAR : WM_CHAR, chars[i], msg.lParam});
    }
    // The characters come next, before any key that followed this one.
    if (!out.empty()) {
        PushMessages(msg.window, out, true);
    }
}

bool PostKeyMessage(Window window, const KeyInput& key) {
    Message m{window,     key.message,       key.virtualKey,     key.keyData,
              key.keysym, key.nativeKeycode, key.nativeModifiers};
    const NativeKey native =
        m.nativeKeycode != 0 ? DescribeNativeKey(m.nativeKeycode, m.keysym) : NativeKey{};
    if (native.virtualKey != 0) {
        // The key code tells the keys apart (right Ctrl, keypad Enter) better than any
        // guess from the desktop's key names.
        m.wParam = m.wParam != 0 ? m.wParam : native.virtualKey;
        m.lParam = (m.lParam & ~(LParam{0xFF} << 16) & ~kKeyExtended) |
                   static_cast<LParam>(native.scanCode << 16) |
                   (native.extended ? kKeyExtended : 0);
    }
    const bool rightAlt = m.wParam == VK_RMENU || (m.wParam == VK_MENU && KeyIsExtended(m.lParam));
    const std::uint32_t keycode = m.nativeKeycode != 0 ? m.nativeKeycode : kRightAltKeycode;
    if (!rightAlt || !detail::IsAltGrKey(keycode, (m.nativeModifiers >> kXGroupShift) & 3)) {
        return PushMessages(window, {m});
    }
    // AltGr comes with a left Control, pressed before it and released after it.
    const bool down = KeyIsDown(m.lParam);
    const Message control{
        window, down ? WM_KEYDOWN : WM_KEYUP, VK_CONTROL,
        MakeKeyData(down, kLeftControlScanCode, false, down && (m.lParam & kKeyPreviousDown) != 0)};
    return down ? PushMessages(window, {control, m}) : PushMessages(window, {m, control});
}

}  // namespace platform
