/*
 * Shows a session's tray icon and handles its menu. Add and Remove send the shell a record built
 * the same way from the frame, so a removal names the icon that was added. The menu is an outer
 * menu whose only item is the pop-up, and Popup finds that pop-up again on every notification.
 * OnNotify acts only on a button release or a left double click: a double click sends the pop-up's
 * first command straight to the frame, and a release shows the pop-up. DestroyMenu frees the menu
 * once and leaves kNoMenu, so a second call does nothing and a later notification finds no pop-up.
 */
#include "viewer/TrayIcon.h"

#include <vector>

#include "log/ViewerLog.h"
#include "platform/Capture.h"
#include "platform/Focus.h"
#include "platform/Notification.h"

namespace viewer {
namespace {

// The menu follows the left button (the only button it tracks).
constexpr std::uint32_t kTrackLeftButton = 0;

// Built afresh for both adding and removing, so both records carry the same frame and the id
// kIcon.
platform::NotifyIconData IconRecord(platform::Window frame) {
    platform::NotifyIconData data;
    data.window = frame;
    data.id = TrayIcon::kIcon;
    data.callbackMessage = TrayIcon::kCallbackMessage;
    data.icon = TrayIcon::kIcon;
    data.tip = TrayIcon::kTip;
    return data;
}

// Where the menu opens: at the pointer, or at the frame's top-left corner while the
// pointer's position is not known.
void MenuPosition(platform::Window frame, int& x, int& y) {
    // If both queries fail, x and y keep whatever the caller set; OnNotify passes 0, 0.
    if (platform::GetCursorPos(x, y)) {
        return;
    }
    platform::Rect r;
    if (platform::GetWindowRect(frame, r)) {
        x = r.left;
        y = r.top;
    }
}

}  // namespace

// Popup relies on this shape: the pop-up must be the outer menu's first item, carrying MF_POPUP,
// with the pop-up handle as its id.
platform::Menu LoadTrayMenu() {
    const platform::Menu popup = platform::CreatePopupMenu();
    platform::AppendMenu(popup, platform::MF_STRING, TrayIcon::kAboutCommand, "About QORView");
    // The separator is item 1, which makes About item 0: the default item and the command a double
    // click runs.
    platform::AppendMenu(popup, platform::MF_SEPARATOR, 0, "");
    platform::AppendMenu(popup, platform::MF_STRING, TrayIcon::kCloseCommand, "Close QORView");
    const platform::Menu menu = platform::CreatePopupMenu();
    platform::AppendMenu(menu, platform::MF_POPUP, popup, "");
    return menu;
}

TrayIcon::TrayIcon() : menu(LoadTrayMenu()) {}

TrayIcon::~TrayIcon() {
    DestroyMenu();
}

bool TrayIcon::Add(platform::Window frame) {
    TheViewerLog().Print(4, "Adding tray icon\n");
    return platform::ShellNotifyIcon(platform::NIM_ADD, IconRecord(frame));
}

void TrayIcon::Remove(platform::Window frame) {
    TheViewerLog().Print(4, "Deleting tray icon\n");
    platform::ShellNotifyIcon(platform::NIM_DELETE, IconRecord(frame));
}

void TrayIcon::DestroyMenu() {
    if (menu != platform::kNoMenu) {
        platform::DestroyMenu(menu);
        menu = platform::kNoMenu;
    }
}

// Yields kNoMenu after DestroyMenu, or when the first item is not a pop-up.
platform::Menu TrayIcon::Popup() const {
    if (menu == platform::kNoMenu) {
        return platform::kNoMenu;
    }
    const std::vector<platform::MenuItem> items = platform::GetMenuItems(menu);
    if (items.empty() || (items[0].flags & platform::MF_POPUP) == 0) {
        return platform::kNoMenu;
    }
    return static_cast<platform::Menu>(items[0].id);
}

void TrayIcon::OnNotify(platform::Window frame, platform::LParam mouseMessage) {
    // The callback's lParam is the mouse message. Moves and presses return here, so only a release
    // of either button or a left double click gets past.
    const auto mouse = static_cast<platform::MessageId>(mouseMessage);
    if (mouse != platform::WM_LBUTTONUP && mouse != platform::WM_RBUTTONUP &&
        mouse != platform::WM_LBUTTONDBLCLK) {
        return;
    }
    const platform::Menu popup = Popup();
    if (popup == platform::kNoMenu) {
        TheViewerLog().Print(2, "No systray submenu\n");
        return;
    }
    const std::vector<platform::MenuItem> items = platform::GetMenuItems(popup);
    // The double click sends its command synchronously. With the menu as built that command is
    // About, so the About box runs inside this call.
    if (mouse == platform::WM_LBUTTONDBLCLK) {
        if (!items.empty()) {
            platform::SendMessage(frame, platform::WM_COMMAND, items[0].id, 0);
        }
        return;
    }
    // Item 0 is what a double click does: the menu shows it as the default.
    platform::SetMenuDefaultItem(popup, 0, true);
    // The frame is brought to the foreground first, so that the tracked menu closes when the user
    // clicks elsewhere.
    platform::SetForegroundWindow(frame);
    int x = 0, y = 0;
    MenuPosition(frame, x, y);
    // The chosen command is posted to the frame as WM_COMMAND.
    platform::TrackPopupMenu(popup, kTrackLeftButton, x, y, frame);
}

}  // namespace viewer
