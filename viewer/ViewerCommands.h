// The command set of a session's frame: the system-menu items and the commands they and
// the tray menu send (the key sequences, the held Ctrl and Alt keys, refresh, the About
// box, closing the window, leaving the program), minimising and restoring (dormant
// mode), and the held-key check marks, which record what the viewer holds down on the
// server.
//
// Threads: GUI thread only, from inside the frame's and the drawing window's procedures.
// Lifetime: a member of its ViewerWindows.
#pragma once

#include <cstdint>

#include "platform/Window.h"

class ClientConnection;
class ViewerWindows;

class ViewerCommands {
public:
    // Commands of the system menu (and of the tray menu).
    enum Command : int {
        kSendCtrlEsc = 102,
        kCtrlKey = 104,
        kAltKey = 106,
        kSendCtrlAltDel = 108,
        kAbout = 109,
        kRefresh = 111,
        kCloseWindow = 166,
        kExitViewer = 40001,
    };

    // X key symbols that the commands send.
    enum KeySym : std::uint32_t {
        kControlL = 0xFFE3,
        kControlR = 0xFFE4,
        kShiftL = 0xFFE1,
        kShiftR = 0xFFE2,
        kAltL = 0xFFE9,
        kAltR = 0xFFEA,
        kEscape = 0xFF1B,
        kDelete = 0xFFFF,
    };

    ViewerCommands(ClientConnection& session, ViewerWindows& windows);
    ViewerCommands(const ViewerCommands&) = delete;
    ViewerCommands& operator=(const ViewerCommands&) = delete;

    // Appends the session's items to the frame's system menu.
    void AddMenuItems(platform::Window frame);
    // Grays the input commands in view-only mode (releasing held keys first), else
    // enables them.
    void EnableInputCommands();
    // Releases every modifier on the server and unchecks the held-key items.
    void CancelModifiers();
    // The physical Ctrl or Alt key went down or up: its item's check mark follows.
    void FollowModifierKey(platform::WParam virtualKey, bool down);

    // WM_COMMAND and WM_SYSCOMMAND of the frame.
    platform::LResult OnCommandMessage(platform::Window frame, platform::MessageId message,
                                       platform::WParam wParam, platform::LParam lParam);

    // The About box while it is open.
    platform::Window AboutBox() const { return aboutBox; }
    // The frame is going: an open About box goes with it.
    void CloseAboutBox();

private:
    // Runs one of the commands that need no answer; false for a command that is not one.
    bool RunCommand(int command);
    void AskToExit();
    void ChangeDormantMode(platform::WParam systemCommand);
    void ToggleHeldKey(int item, std::uint32_t keysym);
    void SendKey(std::uint32_t keysym, bool down);
    platform::Menu SystemMenu() const;

    ClientConnection& session;
    ViewerWindows& windows;
    platform::Window aboutBox = platform::kNoWindow;
};
