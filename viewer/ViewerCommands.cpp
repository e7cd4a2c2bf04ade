/*
 * Carries out the frame's commands and keeps the held-key check marks of its system menu in step
 * with what is sent to the server. Every key goes through SendKey, which sends nothing while the
 * windows report closing and turns a failed send into CloseAfterFailure. The check marks are the
 * only record of Ctrl and Alt held from the menu: ToggleHeldKey reads them to choose press or
 * release, FollowModifierKey makes them follow the physical keys, and CancelModifiers clears them
 * while releasing the modifiers. OnCommandMessage tries About, then exit, then RunCommand, and
 * passes anything else to the default procedure.
 */
#include "viewer/ViewerCommands.h"

#include "platform/Keyboard.h"
#include "rfb/ClientConnection.h"
#include "rfb/Exceptions.h"
#include "rfb/ViewerOptions.h"
#include "viewer/AboutBox.h"
#include "viewer/ViewerWindows.h"

using platform::LParam;
using platform::LResult;
using platform::MessageId;
using platform::Window;
using platform::WParam;

ViewerCommands::ViewerCommands(ClientConnection& owner, ViewerWindows& view)
    : session(owner), windows(view) {}

platform::Menu ViewerCommands::SystemMenu() const {
    return platform::GetSystemMenu(windows.Frame(), false);
}

// The items are appended after the menu's existing ones; DrawMenuBar redraws the frame's menu bar
// afterwards.
void ViewerCommands::AddMenuItems(Window frame) {
    const platform::Menu menu = platform::GetSystemMenu(frame, false);
    platform::AppendMenu(menu, platform::MF_SEPARATOR, 0, "");
    platform::AppendMenu(menu, platform::MF_STRING, kRefresh, "Request screen refresh");
    platform::AppendMenu(menu, platform::MF_STRING, kSendCtrlEsc, "Send Ctrl-Esc");
    platform::AppendMenu(menu, platform::MF_STRING, kCtrlKey, "Ctrl key down");
    platform::AppendMenu(menu, platform::MF_STRING, kAltKey, "Alt key down");
    platform::AppendMenu(menu, platform::MF_SEPARATOR, 0, "");
    platform::AppendMenu(menu, platform::MF_STRING, kAbout, "&About Demo Viewer...");
    platform::DrawMenuBar(frame);
}

void ViewerCommands::SendKey(std::uint32_t keysym, bool down) {
    if (windows.IsClosing()) {
        return;
    }
    try {
        session.SendKeyEvent(keysym, down);
    } catch (Exception& e) {
        windows.CloseAfterFailure("sending key event", e);
    }
}

// The check mark decides the direction: a checked item means the viewer holds the key on the
// server, so choosing it releases the key. On release the key is sent before the mark is cleared;
// on press the mark is set before the key is sent.
void ViewerCommands::ToggleHeldKey(int item, std::uint32_t keysym) {
    const platform::Menu menu = SystemMenu();
    if (platform::GetMenuState(menu, item, platform::MF_BYCOMMAND) == platform::MF_CHECKED) {
        SendKey(keysym, false);
        platform::CheckMenuItem(menu, item, platform::MF_BYCOMMAND | platform::MF_UNCHECKED);
    } else {
        platform::CheckMenuItem(menu, item, platform::MF_BYCOMMAND | platform::MF_CHECKED);
        SendKey(keysym, true);
    }
}

// Only Ctrl and Alt (VK_MENU) have items. Example: pressing the physical Ctrl checks kCtrlKey, so
// a later choice of that item releases Ctrl instead of pressing it again.
void ViewerCommands::FollowModifierKey(WParam virtualKey, bool down) {
    if (virtualKey != platform::VK_CONTROL && virtualKey != platform::VK_MENU) {
        return;
    }
    platform::CheckMenuItem(
        SystemMenu(), virtualKey == platform::VK_CONTROL ? kCtrlKey : kAltKey,
        platform::MF_BYCOMMAND | (down ? platform::MF_CHECKED : platform::MF_UNCHECKED));
}

void ViewerCommands::CancelModifiers() {
    const platform::Menu menu = SystemMenu();
    platform::CheckMenuItem(menu, kAltKey, platform::MF_BYCOMMAND | platform::MF_UNCHECKED);
    platform::CheckMenuItem(menu, kCtrlKey, platform::MF_BYCOMMAND | platform::MF_UNCHECKED);
    // Up events go out for left and right Alt, Ctrl and Shift whether or not they are down. Meta
    // below is released only where the session reports it held.
    for (std::uint32_t key : {kAltL, kControlL, kShiftL, kAltR, kControlR, kShiftR}) {
        SendKey(key, false);
    }
    // Alt typed with Scroll Lock on reaches the server as Meta: released too, or it would
    // stay down there after the viewer lost the keyboard.
    for (std::uint32_t meta : {ClientConnection::kMetaL, ClientConnection::kMetaR}) {
        if (session.MetaHeld(meta)) {
            SendKey(meta, false);
        }
    }
}

// In view-only mode the held modifiers are released before their items are grayed, so nothing
// stays down on the server that the menu could no longer release.
void ViewerCommands::EnableInputCommands() {
    const bool viewOnly = session.Options().viewOnly;
    const platform::Menu menu = SystemMenu();
    const std::uint32_t state = viewOnly ? platform::MF_GRAYED : platform::MF_ENABLED;
    if (viewOnly) {
        CancelModifiers();
    }
    for (int item : {kSendCtrlAltDel, kCtrlKey, kAltKey, kSendCtrlEsc}) {
        platform::EnableMenuItem(menu, item, platform::MF_BYCOMMAND | state);
    }
}

// Returns true for every command it recognises, even when a send failed; a failure is dealt with
// by CloseAfterFailure, not through the return value.
bool ViewerCommands::RunCommand(int command) {
    switch (command) {
        // Presses and releases are nested (Ctrl down, Esc down, Esc up, Ctrl up), so the server
        // sees the combination.
        case kSendCtrlEsc:
            SendKey(kControlL, true);
            SendKey(kEscape, true);
            SendKey(kEscape, false);
            SendKey(kControlL, false);
            return true;
        case kCtrlKey:
            ToggleHeldKey(kCtrlKey, kControlL);
            return true;
        case kAltKey:
            ToggleHeldKey(kAltKey, kAltL);
            return true;
        case kSendCtrlAltDel:
            SendKey(kControlL, true);
            SendKey(kAltL, true);
            SendKey(kDelete, true);
            SendKey(kDelete, false);
            SendKey(kAltL, false);
            SendKey(kControlL, false);
            return true;
        case kRefresh:
            try {
                session.SendFullUpdateRequest();
            } catch (Exception& e) {
                windows.CloseAfterFailure("requesting a refresh", e);
            }
            return true;
        case kCloseWindow:
            // The message is sent, not posted, so the frame's WM_CLOSE handling, OnCloseRequest,
            // runs before this returns.
            platform::SendMessage(windows.Frame(), platform::WM_CLOSE, 0, 0);
            return true;
        default:
            return false;
    }
}

void ViewerCommands::AskToExit() {
    // The box has no owner window and No is its default button. Only Yes posts the quit message
    // that ends the thread's message loop.
    const int answer = platform::MessageBox(
        platform::kNoWindow, "Are you sure you want to exit?", "Closing Demo viewer",
        platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
    if (answer == platform::IDYES) {
        platform::PostQuitMessage(0);
    }
}

void ViewerCommands::ChangeDormantMode(WParam systemCommand) {
    // The system uses the four low bits of a system command, so they are masked before comparing;
    // for example 0xF021 becomes 0xF020.
    const WParam code = systemCommand & 0xFFF0;
    try {
        // Minimising makes the session dormant and restoring wakes it. Any other system command
        // leaves the session as it is, and every system command still reaches DefWindowProc
        // afterwards.
        if (code == platform::SC_MINIMIZE) {
            session.SetDormant(true);
        } else if (code == platform::SC_RESTORE) {
            session.SetDormant(false);
        }
    } catch (Exception& e) {
        windows.CloseAfterFailure("changing dormant mode", e);
    }
}

LResult ViewerCommands::OnCommandMessage(Window frame, MessageId message, WParam wParam,
                                         LParam lParam) {
    // Only the low word holds the command id.
    const int command = platform::LoWord(wParam);
    if (command == kAbout) {
        // Runs a nested loop in which the session may end; nothing of this object is
        // touched after it returns.
        viewer::ShowAboutBox(frame, [this](Window box) { aboutBox = box; });
        return 0;
    }
    if (command == kExitViewer) {
        AskToExit();
        return 0;
    }
    if (RunCommand(command)) {
        return 0;
    }
    // Reached only for ids that none of the commands claimed; a WM_COMMAND of that kind goes to
    // DefWindowProc unchanged.
    if (message == platform::WM_SYSCOMMAND) {
        ChangeDormantMode(wParam);
    }
    return platform::DefWindowProc(frame, message, wParam, lParam);
}

void ViewerCommands::CloseAboutBox() {
    // IsWindow skips a handle whose box no longer exists; the handle is cleared in either case.
    if (aboutBox != platform::kNoWindow && platform::IsWindow(aboutBox)) {
        platform::DestroyWindow(aboutBox);
    }
    aboutBox = platform::kNoWindow;
}
