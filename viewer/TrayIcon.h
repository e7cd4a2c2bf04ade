// A session's notification-area (tray) icon and its menu: added when the frame of a
// session started with a server address is created, removed when the frame closes. A
// button released over the icon shows the menu ("About QORView", "Close QORView") at the
// pointer; a double click opens the About box. The commands themselves reach the frame
// as WM_COMMAND and are carried out by ViewerCommands.
//
// Threads: GUI thread only (the frame's procedure). Lifetime: a member of the session's
// ViewerWindows; the menu is loaded with it and destroyed when the frame closes, or with
// it at the latest.
#pragma once

#include <cstdint>

#include "platform/Menu.h"
#include "platform/Window.h"
#include "viewer/ViewerCommands.h"

namespace viewer {

// The tray menu as data: one pop-up with "About QORView", a separator and "Close QORView".
constexpr int kTrayMenuResource = 103;
platform::Menu LoadTrayMenu();

class TrayIcon {
public:
    // The frame's callback message (lParam: the mouse message) and the icon.
    static constexpr platform::MessageId kCallbackMessage = platform::WM_USER + 2;
    static constexpr int kIcon = 159;
    static constexpr const char* kTip = "QORView";
    // The menu's commands.
    static constexpr int kAboutCommand = ViewerCommands::kAbout;
    static constexpr int kCloseCommand = ViewerCommands::kExitViewer;

    TrayIcon();
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Shows the icon for frame; false when the desktop refused it (no tray).
    bool Add(platform::Window frame);
    // Takes frame's icon away (nothing happens on a desktop that never showed it).
    void Remove(platform::Window frame);
    // The frame is closing: the menu goes.
    void DestroyMenu();
    // The callback message arrived at frame. May run a nested message loop (the menu),
    // in which the session can end: nothing of this object is touched after that.
    void OnNotify(platform::Window frame, platform::LParam mouseMessage);

private:
    // The menu's pop-up, or kNoMenu when the menu has none.
    platform::Menu Popup() const;

    platform::Menu menu;
};

}  // namespace viewer
