// Menus: popup menus the program builds from data, each top-level window's system
// menu, and showing a popup menu. Items are found by command (searching submenus too)
// or by position.
#include "platform/Menu.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/WindowModel.h"

namespace platform {
namespace detail {

namespace {

// These are the only bits an item keeps. Other request bits such as MF_BYPOSITION are dropped by
// AppendMenu and masked out of GetMenuState's answer.
constexpr std::uint32_t kStateFlags =
    MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR | MFS_DEFAULT;

// The caller holds model.mutex. The pointer is valid only until that menu is erased, and unknown
// handles give null.
MenuRecord* FindMenu(Model& model, Menu menu) {
    auto it = model.menus.find(menu);
    return it == model.menus.end() ? nullptr : &it->second;
}

// By position, it indexes this menu only, and an index past the end gives null. By command, it
// checks this menu's own items first, then goes depth-first into submenus in item order. So a
// match in the menu itself beats one in a submenu, and the earliest popup wins among submenus.
MenuItem* FindItem(Model& model, Menu menu, std::uintptr_t item, std::uint32_t flags,
                   int depth = 0) {
    MenuRecord* rec = FindMenu(model, menu);
    if (rec == nullptr) {
        return nullptr;
    }
    if (flags & MF_BYPOSITION) {
        return item < rec->items.size() ? &rec->items[item] : nullptr;
    }
    for (MenuItem& mi : rec->items) {
        // A popup's id holds its submenu handle, so popups are skipped to keep a command number
        // that equals a handle from matching.
        if (!(mi.flags & (MF_POPUP | MF_SEPARATOR)) && mi.id == item) {
            return &mi;
        }
    }
    // Submenus may refer to each other; a bounded depth keeps a cycle harmless.
    constexpr int kMaxDepth = 16;
    if (depth < kMaxDepth) {
        for (MenuItem& mi : rec->items) {
            if (mi.flags & MF_POPUP) {
                if (MenuItem* found =
                        FindItem(model, static_cast<Menu>(mi.id), item, flags, depth + 1)) {
                    return found;
                }
            }
        }
    }
    return nullptr;
}

// Size, Minimize and Maximize are grayed when the style lacks the matching bit. For example, a
// style with WS_THICKFRAME only gives Size enabled and Minimize and Maximize grayed. Restore, Move
// and Close are always enabled.
std::vector<MenuItem> DefaultSystemMenu(std::uint32_t style) {
    auto grayedUnless = [style](std::uint32_t bit) { return (style & bit) ? 0u : MF_GRAYED; };
    return {
        {SC_RESTORE, MF_STRING, "&Restore"},
        {SC_MOVE, MF_STRING, "&Move"},
        {SC_SIZE, grayedUnless(WS_THICKFRAME), "&Size"},
        {SC_MINIMIZE, grayedUnless(WS_MINIMIZEBOX), "Mi&nimize"},
        {SC_MAXIMIZE, grayedUnless(WS_MAXIMIZEBOX), "Ma&ximize"},
        {0, MF_SEPARATOR, ""},
        {SC_CLOSE, MF_STRING, "&Close\tAlt+F4"},
    };
}

// The items are moved out before erase destroys the record, and the menu is erased before its
// submenus are visited. A submenu reached twice, or a cycle, therefore finds nothing on the second
// visit.
void DestroyMenuLocked(Model& model, Menu menu, int depth = 0) {
    MenuRecord* rec = FindMenu(model, menu);
    if (rec == nullptr) {
        return;
    }
    std::vector<MenuItem> items = std::move(rec->items);
    model.menus.erase(menu);
    constexpr int kMaxDepth = 16;
    if (depth < kMaxDepth) {
        for (const MenuItem& mi : items) {
            if (mi.flags & MF_POPUP) {
                DestroyMenuLocked(model, static_cast<Menu>(mi.id), depth + 1);
            }
        }
    }
}

}  // namespace

// Destroys the system menu with its submenus and clears the handle, so a later GetSystemMenu
// builds a fresh default one.
void ForgetWindowMenus(Model& model, WindowRecord& record) {
    if (record.systemMenu != kNoMenu) {
        DestroyMenuLocked(model, record.systemMenu);
        record.systemMenu = kNoMenu;
    }
}

}  // namespace detail

using namespace detail;

// Handles come from an increasing counter in the model, and each new menu starts with no items.
Menu CreatePopupMenu() {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    Menu menu = model.nextMenu++;
    model.menus[menu] = MenuRecord{};
    return menu;
}

// Unknown handles and system menus are refused. A successful call also destroys every submenu
// reached through popup items.
bool DestroyMenu(Menu menu) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    MenuRecord* rec = FindMenu(model, menu);
    if (rec == nullptr || rec->systemMenuOf != kNoWindow) {
        return false;  // a system menu lives as long as its window
    }
    DestroyMenuLocked(model, menu);
    return true;
}

// Only top-level windows with WS_SYSMENU get one. It is built on first request and tagged with its
// window, which is what makes DestroyMenu refuse it. With revert, the items are reset to the
// defaults for the current style and kNoMenu is returned, even when the menu was only just
// created.
Menu GetSystemMenu(Window window, bool revert) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr || rec->parent != kNoWindow || !(rec->style & WS_SYSMENU)) {
        return kNoMenu;
    }
    if (rec->systemMenu == kNoMenu) {
        Menu menu = model.nextMenu++;
        model.menus[menu] = MenuRecord{DefaultSystemMenu(rec->style), window};
        rec->systemMenu = menu;
    } else if (revert) {
        model.menus[rec->systemMenu].items = DefaultSystemMenu(rec->style);
    }
    return revert ? kNoMenu : rec->systemMenu;
}

// Appends at the end. Separators store id 0 and empty text whatever is passed. A popup's id is
// kept as its submenu handle.
bool AppendMenu(Menu menu, std::uint32_t flags, std::uintptr_t id, const std::string& text) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    MenuRecord* rec = FindMenu(model, menu);
    if (rec == nullptr) {
        return false;
    }
    MenuItem item;
    item.id = (flags & MF_SEPARATOR) ? 0 : id;
    // The default mark is set only through SetMenuDefaultItem, which keeps it to one item.
    item.flags = flags & kStateFlags & ~static_cast<std::uint32_t>(MFS_DEFAULT);
    item.text = (flags & MF_SEPARATOR) ? std::string() : text;
    rec->items.push_back(item);
    return true;
}

// Only MF_CHECKED changes, and it is taken from flags, so flags without it uncheck the item. The
// result is the old bit, or kMenuItemNotFound when there is no such item.
std::uint32_t CheckMenuItem(Menu menu, std::uintptr_t item, std::uint32_t flags) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    MenuItem* mi = FindItem(model, menu, item, flags);
    if (mi == nullptr) {
        return kMenuItemNotFound;
    }
    std::uint32_t previous = mi->flags & MF_CHECKED;
    mi->flags = (mi->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return previous;
}

// Same pattern for MF_GRAYED and MF_DISABLED together. For example, a grayed item called with
// neither bit returns MF_GRAYED and ends up with both cleared.
std::uint32_t EnableMenuItem(Menu menu, std::uintptr_t item, std::uint32_t flags) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    MenuItem* mi = FindItem(model, menu, item, flags);
    if (mi == nullptr) {
        return kMenuItemNotFound;
    }
    std::uint32_t previous = mi->flags & (MF_GRAYED | MF_DISABLED);
    mi->flags = (mi->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return previous;
}

bool SetMenuDefaultItem(Menu menu, std::uintptr_t item, bool byPosition) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    MenuRecord* rec = FindMenu(model, menu);
    if (rec == nullptr) {
        return false;
    }
    // Only this menu's own items: a command found in a submenu is not this menu's default.
    auto it = rec->items.end();
    if (byPosition) {
        if (item < rec->items.size()) {
            it = rec->items.begin() + static_cast<std::ptrdiff_t>(item);
        }
    } else {
        it = std::find_if(rec->items.begin(), rec->items.end(), [item](const MenuItem& mi) {
            return !(mi.flags & (MF_POPUP | MF_SEPARATOR)) && mi.id == item;
        });
    }
    // When nothing matches it returns here, before any mark is cleared, so the previous default
    // survives a failed call.
    if (it == rec->items.end()) {
        return false;
    }
    for (MenuItem& mi : rec->items) {
        mi.flags &= ~static_cast<std::uint32_t>(MFS_DEFAULT);
    }
    it->flags |= MFS_DEFAULT;
    return true;
}

std::uint32_t GetMenuState(Menu menu, std::uintptr_t item, std::uint32_t flags) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    MenuItem* mi = FindItem(model, menu, item, flags);
    return mi == nullptr ? kMenuItemNotFound : (mi->flags & kStateFlags);
}

// Returns -1 for an unknown handle, so it can be told apart from an empty menu's 0.
int GetMenuItemCount(Menu menu) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    MenuRecord* rec = FindMenu(model, menu);
    return rec == nullptr ? -1 : static_cast<int>(rec->items.size());
}

// Returns a copy taken under the lock, so the caller can use it after release. An unknown menu
// gives the same empty vector as an empty menu.
std::vector<MenuItem> GetMenuItems(Menu menu) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    MenuRecord* rec = FindMenu(model, menu);
    return rec == nullptr ? std::vector<MenuItem>() : rec->items;
}

// Only checks that the window exists and tells the presenter, with the model lock still held.
bool DrawMenuBar(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    if (FindRecord(model, window) == nullptr) {
        return false;
    }
    CurrentPresenterShared()->MenusChanged(window);
    return true;
}

// The items are copied first, which takes and releases the lock, then this call blocks until the
// presenter calls choose. Only this menu's items go in the copy, and its popups carry submenu
// handles. With TPM_RETURNCMD the chosen command, or 0, is returned. Otherwise a choice is posted
// to owner as WM_COMMAND and 1 is returned, or 0 when nothing was chosen.
std::uint32_t TrackPopupMenu(Menu menu, std::uint32_t flags, int x, int y, Window owner) {
    const std::vector<MenuItem> items = GetMenuItems(menu);
    const std::uint32_t command =
        WaitForAnswer<std::uint32_t>([&](std::function<void(std::uint32_t)> choose) {
            CurrentPresenterShared()->ShowPopupMenu(items, owner, x, y, std::move(choose));
        });
    if (flags & TPM_RETURNCMD) {
        return command;
    }
    if (command != 0) {
        PostMessage(owner, WM_COMMAND, command, 0);
    }
    return command != 0 ? 1 : 0;
}

}  // namespace platform
