// Internal to the platform layer: the process-wide xkb keymap and compose table behind
// Keyboard.h, the per-thread compose state, and the table of X key codes.
//
// Locking: one mutex guards the keymap, the compose table and every use of them
// (xkb counts its references without atomics, so even reads that create a state are
// serialised). It is never held while the window model's lock is taken.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Messages.h"

namespace platform {
namespace detail {

// A thread took msg from its queue (Keyboard.cpp): a key message updates the thread's
// keyboard state and becomes the key that translation is about. Called on that thread,
// without the model lock.
void KeyMessageRetrieved(const Message& msg);

// The modifiers a translation runs under, as the keyboard-state array shows them.
struct KeyModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool capsLock = false;
    bool numLock = false;
    unsigned group = 0;  // the desktop's active layout group
};

struct KeyLookup {
    std::uint32_t keysym = 0;     // 0: the key means nothing here
    std::uint32_t character = 0;  // Unicode code point, 0 for none
};

// The key under the modifiers. Control with Alt is AltGr: the key's third level when the
// layout gives it one, otherwise nothing. Alt alone changes no character.
KeyLookup LookUpKey(std::uint32_t keycode, const KeyModifiers& modifiers);
// Whether the key is the layout's AltGr (its keysym is ISO_Level3_Shift).
bool IsAltGrKey(std::uint32_t keycode, unsigned group);
// The X modifier bits that AltGr sets in the layout (0 when it has none).
std::uint32_t AltGrModifierMask();

// The spacing character that stands for a dead keysym (0 when it is not one, or has none).
bool IsDeadKeysym(std::uint32_t keysym);
std::uint32_t DeadKeySpacing(std::uint32_t keysym);

// What the calling thread's compose state made of one key press.
struct Composition {
    enum Kind { kPlain, kDead, kComposing, kComposed, kCancelled } kind = kPlain;
    std::u32string text;  // kComposed: the result; kCancelled: the spacing characters
                          // of the dead keys that were waiting
};
// Feeds a pressed key's keysym to the calling thread's compose state.
Composition Compose(std::uint32_t keysym);

// The X key code of a key on a US keyboard by its virtual key (the extended bit tells the
// right-hand Ctrl and Alt, keypad Enter and the editing block from their twins), or by its
// PC scan code; 0 when unknown.
std::uint32_t KeycodeForVirtualKey(unsigned virtualKey, bool extended);
std::uint32_t KeycodeForScanCode(unsigned scanCode, bool extended);

}  // namespace detail
}  // namespace platform
