// Keyboard messages of the drawing window turned into RFB key events with X keysyms:
// a fixed table for keys without a character, the platform's character translation for
// the rest, and the AltGr rule that lets the server see a character typed with AltGr
// (or Ctrl+Alt) without the modifiers that produced it.
//
// Characters are sent as keysyms: Latin-1 characters as themselves, every other
// character as its Unicode keysym (0x01000000 + code point).
//
// Threads: GUI thread only (the keyboard state read is the GUI thread's own).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Messages.h"

// The outcome of one translation.
struct KeyTranslation {
    static constexpr std::uint32_t kEnd = 0xFFFFFF;  // marks the end of fewer than 4 keysyms
    enum FakeModifier : unsigned {
        kLeftCtrl = 1,
        kRightCtrl = 2,
        kLeftAlt = 4,
        kRightAlt = 8,
    };
    std::uint32_t keysyms[4] = {kEnd, kEnd, kEnd, kEnd};
    // Modifiers to lift around the keysyms (FakeModifier bits).
    unsigned fakeModifiers = 0;
};

class KeyTranslator {
public:
    // Writes one key event; throws the session's Exception when it cannot.
    using SendKeyEvent = std::function<void(std::uint32_t keysym, bool down)>;

    explicit KeyTranslator(SendKeyEvent send);

    KeyTranslation Translate(platform::WParam virtualKey, platform::LParam keyData);
    // Translates a WM_KEYDOWN/UP or WM_SYSKEYDOWN/UP and sends the result with the key's
    // own direction, the fake modifiers lifted around it. A failed send ends the sequence
    // by letting the exception through.
    void ProcessKeyMessage(platform::WParam virtualKey, platform::LParam keyData);

    // The keysym that stands for a character (a Unicode code point).
    static std::uint32_t KeysymForCharacter(std::uint32_t character);

private:
    // Steps 4 to 6 of a translation: the characters of a key outside the special keymap.
    void TranslateCharacters(platform::WParam virtualKey, KeyTranslation& result);
    void SetCharacters(int count, KeyTranslation& result) const;
    void LogCharacters(int count) const;

    SendKeyEvent send;
    std::uint8_t keyState[256] = {};
    std::uint32_t buffer[2] = {};
};
