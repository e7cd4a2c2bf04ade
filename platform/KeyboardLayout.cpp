// The xkb keymap and compose table behind character translation, and each thread's
// compose state.
#include "platform/KeyboardLayout.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/Keyboard.h"
#include "platform/Utf8.h"

namespace platform {
namespace detail {

// Reads the X server's keymap (KeyboardDisplay.cpp); nullptr without a display.
xkb_keymap* KeymapFromDisplay(xkb_context* context);

namespace {

constexpr xkb_keysym_t kLevel3Shift = 0xFE03;  // ISO_Level3_Shift
constexpr xkb_keycode_t kRightAlt = 108;

// Process-wide state behind translation; every field is read and written only under mutex.
// keymapTried and composeTried stop a failed first load from being retried on every lookup, and
// composeGeneration counts installed compose tables so that each thread can tell its compose state
// was made from an older one.
struct Layout {
    std::mutex mutex;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    bool keymapTried = false;
    // Masks of the installed keymap's modifiers, set by InstallLocked; a modifier the keymap lacks
    // has mask 0, so LookUpKey then sets nothing for it.
    xkb_mod_mask_t shift = 0, lock = 0, control = 0, num = 0, level3 = 0;
    xkb_compose_table* compose = nullptr;
    bool composeTried = false;
    std::uint64_t composeGeneration = 0;
};

// Never destroyed: threads may translate while the process ends.
Layout& TheLayout() {
    // Allocated on the first call and never freed, so ThreadCompose destructors running at thread
    // or process exit can still lock it.
    static Layout* layout = new Layout;
    return *layout;
}

xkb_context* ContextLocked(Layout& l) {
    // Created lazily; if creation fails it stays nullptr and is tried again on the next call.
    if (l.context == nullptr) {
        l.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    }
    return l.context;
}

xkb_mod_mask_t ModMask(xkb_keymap* keymap, const char* name) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    // One bit at the modifier's index: index 2 gives 0x4.
    return index == XKB_MOD_INVALID ? 0 : (xkb_mod_mask_t{1} << index);
}

bool KeyHasSym(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t group, xkb_keysym_t sym) {
    const xkb_keysym_t* syms = nullptr;
    // Only level 0 of the key in that group is checked; n is 0 for a key or group without symbols,
    // which gives false.
    const int n = xkb_keymap_key_get_syms_by_level(keymap, key, group, 0, &syms);
    for (int i = 0; i < n; ++i) {
        if (syms[i] == sym) {
            return true;
        }
    }
    return false;
}

// The modifiers that the layout's AltGr key sets: the right Alt key when it is AltGr,
// otherwise any key that is.
xkb_mod_mask_t FindLevel3Mask(xkb_keymap* keymap) {
    xkb_keycode_t key = XKB_KEYCODE_INVALID;
    if (KeyHasSym(keymap, kRightAlt, 0, kLevel3Shift)) {
        key = kRightAlt;
    } else {
        for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap);
             k <= xkb_keymap_max_keycode(keymap) && k != XKB_KEYCODE_INVALID; ++k) {
            if (KeyHasSym(keymap, k, 0, kLevel3Shift)) {
                key = k;
                break;
            }
        }
    }
    if (key == XKB_KEYCODE_INVALID) {
        return 0;
    }
    // Presses the found key in a scratch state and reads back the modifiers it holds down, so the
    // mask is whatever that key's action sets in this keymap.
    xkb_state* state = xkb_state_new(keymap);
    if (state == nullptr) {
        return 0;
    }
    xkb_state_update_key(state, key, XKB_KEY_DOWN);
    const xkb_mod_mask_t mask = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
    xkb_state_unref(state);
    return mask;
}

// Takes over the caller's reference to keymap and drops the one it replaces; the masks are
// recomputed for the new keymap.
void InstallLocked(Layout& l, xkb_keymap* keymap) {
    if (l.keymap != nullptr) {
        xkb_keymap_unref(l.keymap);
    }
    l.keymap = keymap;
    l.keymapTried = true;
    l.shift = ModMask(keymap, XKB_MOD_NAME_SHIFT);
    l.lock = ModMask(keymap, XKB_MOD_NAME_CAPS);
    l.control = ModMask(keymap, XKB_MOD_NAME_CTRL);
    l.num = ModMask(keymap, XKB_MOD_NAME_NUM);
    l.level3 = FindLevel3Mask(keymap);
}

xkb_keymap* CompileNames(xkb_context* context, const xkb_rule_names* names) {
    // Null names compile xkb's default, which follows the environment; a null context gives
    // nullptr.
    return context == nullptr
               ? nullptr
               : xkb_keymap_new_from_names(context, names, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

// The desktop's keymap when there is a display, else the environment's default.
xkb_keymap* KeymapLocked(Layout& l) {
    // Only the first call tries. If both sources fail, keymap stays nullptr and lookups return
    // empty results until SetKeyboardLayout or LoadKeyboardLayoutFromDisplay installs one.
    if (l.keymap == nullptr && !l.keymapTried) {
        l.keymapTried = true;
        xkb_keymap* keymap = nullptr;
        if (ContextLocked(l) != nullptr) {
            const char* display = std::getenv("DISPLAY");
            if (display != nullptr && *display != '\0') {
                keymap = KeymapFromDisplay(l.context);
            }
            if (keymap == nullptr) {
                keymap = CompileNames(l.context, nullptr);
            }
        }
        if (keymap != nullptr) {
            InstallLocked(l, keymap);
        }
    }
    return l.keymap;
}

std::string LocaleFromEnvironment() {
    // The first non-empty one wins: with LC_ALL unset, LC_CTYPE empty and LANG set, LANG is used.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "C";
}

bool InstallComposeLocked(Layout& l, const std::string& locale) {
    if (ContextLocked(l) == nullptr) {
        return false;
    }
    xkb_compose_table* table = xkb_compose_table_new_from_locale(
        l.context, locale.empty() ? LocaleFromEnvironment().c_str() : locale.c_str(),
        XKB_COMPOSE_COMPILE_NO_FLAGS);
    // Marked tried even on failure, so ComposeStateLocked does not retry. A failed table leaves
    // the old table and its generation in place.
    l.composeTried = true;
    if (table == nullptr) {
        return false;
    }
    if (l.compose != nullptr) {
        xkb_compose_table_unref(l.compose);
    }
    l.compose = table;
    // The new generation makes every thread drop its state on its next Compose.
    ++l.composeGeneration;
    return true;
}

xkb_layout_index_t GroupFor(xkb_keymap* keymap, xkb_keycode_t key, unsigned group) {
    const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap, key);
    // Wraps the group to the key's layouts: group 3 on a key with 2 layouts uses layout 1; a key
    // with none uses 0.
    return groups == 0 ? 0 : group % groups;
}

bool ValidKey(xkb_keymap* keymap, std::uint32_t keycode) {
    // Also false when no keymap is installed.
    return keymap != nullptr && keycode >= xkb_keymap_min_keycode(keymap) &&
           keycode <= xkb_keymap_max_keycode(keymap);
}

// Malformed bytes (never from the compose table) become U+FFFD, one per byte.
std::u32string DecodeUtf8(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t c = 0;
        const std::size_t length = DecodeUtf8At(text, i, c);
        out.push_back(length == 0 ? U'\uFFFD' : static_cast<char32_t>(c));
        // A malformed byte consumes exactly one byte, so decoding always advances.
        i += length == 0 ? 1 : length;
    }
    return out;
}

// The calling thread's compose state; it keeps a reference to the table it was made from.
struct ThreadCompose {
    xkb_compose_state* state = nullptr;
    std::uint64_t generation = 0;
    // The dead keysyms fed in the sequence now under way, so a cancelled sequence can put out
    // their spacing characters.
    std::vector<xkb_keysym_t> pendingDead;
    ~ThreadCompose() {
        if (state != nullptr) {
            std::lock_guard<std::mutex> guard(TheLayout().mutex);
            xkb_compose_state_unref(state);
        }
    }
};

thread_local ThreadCompose tCompose;

// Brings the thread's state to the current table; nullptr without one.
xkb_compose_state* ComposeStateLocked(Layout& l, ThreadCompose& t) {
    // An empty locale means the environment's locale.
    if (l.compose == nullptr && !l.composeTried) {
        InstallComposeLocked(l, "");
    }
    // The table changed since this state was made: the state and any half-typed sequence are
    // dropped.
    if (t.state != nullptr && t.generation != l.composeGeneration) {
        xkb_compose_state_unref(t.state);
        t.state = nullptr;
        t.pendingDead.clear();
    }
    if (t.state == nullptr && l.compose != nullptr) {
        t.state = xkb_compose_state_new(l.compose, XKB_COMPOSE_STATE_NO_FLAGS);
        t.generation = l.composeGeneration;
    }
    return t.state;
}

Composition Finish(xkb_compose_state* state, ThreadCompose& t, Composition result) {
    // Resets the state and the waiting dead keys, so the next key starts a new sequence.
    xkb_compose_state_reset(state);
    t.pendingDead.clear();
    return result;
}

}  // namespace

KeyLookup LookUpKey(std::uint32_t keycode, const KeyModifiers& m) {
    Layout& l = TheLayout();
    std::lock_guard<std::mutex> guard(l.mutex);
    xkb_keymap* keymap = KeymapLocked(l);
    if (!ValidKey(keymap, keycode)) {
        return {};
    }
    // Control with Alt stands for AltGr: the level-3 mask replaces Control, and Alt alone never
    // reaches xkb.
    const bool altGr = m.control && m.alt;
    if (altGr && l.level3 == 0) {
        return {};
    }
    xkb_mod_mask_t depressed = m.shift ? l.shift : 0;
    depressed |= altGr ? l.level3 : (m.control ? l.control : 0);
    const xkb_mod_mask_t locked = (m.capsLock ? l.lock : 0) | (m.numLock ? l.num : 0);
    // A fresh state each call, so nothing carries over from earlier lookups; the group goes in as
    // the locked layout.
    xkb_state* state = xkb_state_new(keymap);
    if (state == nullptr) {
        return {};
    }
    xkb_state_update_mask(state, depressed, 0, locked, 0, 0, GroupFor(keymap, keycode, m.group));
    KeyLookup found;
    // AltGr on a key without a third level gives nothing, as Ctrl+Alt does there.
    const bool meaningless =
        altGr &&
        (xkb_state_key_get_consumed_mods2(state, keycode, XKB_CONSUMED_MODE_XKB) & l.level3) == 0;
    if (!meaningless) {
        found.keysym = xkb_state_key_get_one_sym(state, keycode);
        found.character = xkb_state_key_get_utf32(state, keycode);
    }
    xkb_state_unref(state);
    return found;
}

bool IsAltGrKey(std::uint32_t keycode, unsigned group) {
    Layout& l = TheLayout();
    // True when the key's first level in that group is ISO_Level3_Shift.
    std::lock_guard<std::mutex> guard(l.mutex);
    xkb_keymap* keymap = KeymapLocked(l);
    return ValidKey(keymap, keycode) &&
           KeyHasSym(keymap, keycode, GroupFor(keymap, keycode, group), kLevel3Shift);
}

std::uint32_t AltGrModifierMask() {
    Layout& l = TheLayout();
    std::lock_guard<std::mutex> guard(l.mutex);
    // Called for its side effect: the first call loads the keymap. The result is 0 without a
    // keymap or an AltGr key.
    KeymapLocked(l);
    return l.level3;
}

bool IsDeadKeysym(std::uint32_t keysym) {
    return keysym >= 0xFE50 && keysym <= 0xFE8F;
}

std::uint32_t DeadKeySpacing(std::uint32_t keysym) {
    // The spacing forms of the accents, in the order of the dead keysyms from 0xFE50.
    static const std::uint32_t kSpacing[] = {
        0x60, 0xB4,  0x5E,  0x7E, 0xAF,  0x2D8, 0x2D9,  0xA8,
        0xB0, 0x2DD, 0x2C7, 0xB8, 0x2DB, 0x37A, 0x309B, 0x309C,
    };
    // The table has 16 entries, so dead keysyms from 0xFE60 to 0xFE8F get 0 and report no spacing
    // character.
    if (keysym < 0xFE50 || keysym >= 0xFE50 + sizeof kSpacing / sizeof kSpacing[0]) {
        return 0;
    }
    return kSpacing[keysym - 0xFE50];
}

Composition Compose(std::uint32_t keysym) {
    Layout& l = TheLayout();
    std::lock_guard<std::mutex> guard(l.mutex);
    ThreadCompose& t = tCompose;
    xkb_compose_state* state = ComposeStateLocked(l, t);
    Composition result;
    if (state == nullptr) {
        // Without a table nothing composes: dead keys are reported as dead and every other key as
        // plain.
        result.kind = IsDeadKeysym(keysym) ? Composition::kDead : Composition::kPlain;
        return result;
    }
    if (xkb_compose_state_feed(state, keysym) == XKB_COMPOSE_FEED_IGNORED) {
        return result;  // a modifier: the sequence waits on
    }
    switch (xkb_compose_state_get_status(state)) {
        case XKB_COMPOSE_COMPOSING:
            // A dead key inside a sequence is remembered in case the sequence is cancelled later.
            if (IsDeadKeysym(keysym)) {
                t.pendingDead.push_back(keysym);
                result.kind = Composition::kDead;
            } else {
                // A plain key in an unfinished sequence gives no character yet; ToAscii then
                // returns 0.
                result.kind = Composition::kComposing;
            }
            return result;
        case XKB_COMPOSE_COMPOSED: {
            // A 64-byte buffer; xkb_compose_state_get_utf8 truncates longer results.
            char text[64] = {};
            xkb_compose_state_get_utf8(state, text, sizeof text);
            result.kind = Composition::kComposed;
            result.text = DecodeUtf8(text);
            return Finish(state, t, result);
        }
        case XKB_COMPOSE_CANCELLED:
            // The text holds only the waiting accents; ToAscii appends the cancelling key's own
            // character.
            result.kind = Composition::kCancelled;
            for (xkb_keysym_t dead : t.pendingDead) {
                if (DeadKeySpacing(dead) != 0) {
                    result.text.push_back(DeadKeySpacing(dead));
                }
            }
            return Finish(state, t, result);
        // The key is not part of any sequence: the default result, and a reset.
        case XKB_COMPOSE_NOTHING:
        default:
            return Finish(state, t, result);
    }
}

}  // namespace detail

bool SetKeyboardLayout(const std::string& rules, const std::string& model,
                       const std::string& layout, const std::string& variant,
                       const std::string& options) {
    detail::Layout& l = detail::TheLayout();
    std::lock_guard<std::mutex> guard(l.mutex);
    // Empty fields become null, so xkb fills in its defaults for them.
    auto field = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    const xkb_rule_names names{field(rules), field(model), field(layout), field(variant),
                               field(options)};
    xkb_keymap* keymap = detail::CompileNames(detail::ContextLocked(l), &names);
    // On failure the keymap in use stays.
    if (keymap == nullptr) {
        return false;
    }
    detail::InstallLocked(l, keymap);
    return true;
}

bool LoadKeyboardLayoutFromDisplay() {
    detail::Layout& l = detail::TheLayout();
    std::lock_guard<std::mutex> guard(l.mutex);
    xkb_context* context = detail::ContextLocked(l);
    // Without a context or a display the layout in use stays.
    xkb_keymap* keymap = context == nullptr ? nullptr : detail::KeymapFromDisplay(context);
    if (keymap == nullptr) {
        return false;
    }
    detail::InstallLocked(l, keymap);
    return true;
}

bool SetComposeLocale(const std::string& locale) {
    detail::Layout& l = detail::TheLayout();
    std::lock_guard<std::mutex> guard(l.mutex);
    // Replaces the table even when it was already loaded; every thread's pending sequence is
    // dropped.
    return detail::InstallComposeLocked(l, locale);
}

}  // namespace platform
