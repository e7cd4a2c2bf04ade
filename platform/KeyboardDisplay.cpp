// The X server's keymap, read over a connection of our own: the desktop's layout, with
// its groups and options, whatever set it (setxkbmap, the desktop's settings).
#include <cstdint>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>

namespace platform {
namespace detail {

xkb_keymap* KeymapFromDisplay(xkb_context* context) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (connection == nullptr) {
        return nullptr;
    }
    xkb_keymap* keymap = nullptr;
    if (!xcb_connection_has_error(connection) &&
        xkb_x11_setup_xkb_extension(
            connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) == 1) {
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
        if (device >= 0) {
            keymap = xkb_x11_keymap_new_from_device(context, connection, device,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
        }
    }
    xcb_disconnect(connection);
    return keymap;
}

}  // namespace detail
}  // namespace platform
