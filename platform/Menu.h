// Menus: popup menus the program builds from data, each top-level window's system
// menu, and showing a popup menu to the user through the presenter.
//
// Threads: every function may be called from any thread. Menus live in the window
// model under its one lock; TrackPopupMenu waits without it, handling the calling
// thread's messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Messages.h"

namespace platform {

using Menu = std::uint32_t;  // 0 means none
constexpr Menu kNoMenu = 0;
enum MenuFlags : std::uint32_t {
    MF_STRING = 0x0000,
    MF_ENABLED = 0x0000,
    MF_UNCHECKED = 0x0000,
    MF_BYCOMMAND = 0x0000,
    MF_GRAYED = 0x0001,
    MF_DISABLED = 0x0002,
    MF_CHECKED = 0x0008,
    MF_POPUP = 0x0010,
    MF_BYPOSITION = 0x0400,
    MF_SEPARATOR = 0x0800,
    MFS_DEFAULT = 0x1000,  // the item shown as the default (in bold)
};
constexpr std::uint32_t kMenuItemNotFound = 0xFFFFFFFFu;

struct MenuItem {
    std::uintptr_t id = 0;  // the command, or the submenu for MF_POPUP
    std::uint32_t flags = 0;
    std::string text;
};

Menu CreatePopupMenu();
bool DestroyMenu(Menu menu);
// A top-level window with WS_SYSMENU has a system menu (restore, move, size, minimise,
// maximise, close; unusable ones grayed); revert puts the default items back and
// answers kNoMenu. Its commands arrive as WM_SYSCOMMAND.
Menu GetSystemMenu(Window window, bool revert);
bool AppendMenu(Menu menu, std::uint32_t flags, std::uintptr_t id, const std::string& text);
// The previous MF_CHECKED state, or kMenuItemNotFound.
std::uint32_t CheckMenuItem(Menu menu, std::uintptr_t item, std::uint32_t flags);
// The previous MF_GRAYED / MF_DISABLED state, or kMenuItemNotFound.
std::uint32_t EnableMenuItem(Menu menu, std::uintptr_t item, std::uint32_t flags);
// Marks one item of menu (by position, or by command within menu itself) as its default
// (MFS_DEFAULT), taking the mark off every other item of that menu. false when there is
// no such item.
bool SetMenuDefaultItem(Menu menu, std::uintptr_t item, bool byPosition);
// The item's MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP, MF_SEPARATOR and MFS_DEFAULT
// flags, or kMenuItemNotFound.
std::uint32_t GetMenuState(Menu menu, std::uintptr_t item, std::uint32_t flags);
int GetMenuItemCount(Menu menu);
std::vector<MenuItem> GetMenuItems(Menu menu);
// Tells the presenter the window's menus changed.
bool DrawMenuBar(Window window);
enum : std::uint32_t { TPM_RETURNCMD = 0x0100 };
// Shows the menu at (x, y) through the presenter and waits for a choice, handling the
// calling thread's messages meanwhile. With TPM_RETURNCMD the command is returned
// (0: none); otherwise it is posted as WM_COMMAND to owner. The headless presenter
// chooses nothing.
std::uint32_t TrackPopupMenu(Menu menu, std::uint32_t flags, int x, int y, Window owner);

}  // namespace platform
