// The standard controls: built-in window classes "STATIC", "BUTTON", "EDIT" and
// "msctls_progress32" (names compare without case), registered in every process on first
// use. A control is an ordinary child window of the model; its state (text, font, check,
// progress, the ids its parent knows it by) lives in the model and travels to the
// presenter in WindowInfo::control. The Qt presenter shows each as a real widget; the
// headless one draws a plain picture of it into the control's surface.
//
// What the user does to a control reaches the model through platform/PresenterInput.h
// (ControlEdited, ControlClicked): an edit's whole new text, filtered as its style says
// (digits only, length limit), then EN_CHANGE to the parent; a button's click (an auto
// check box toggles first), then BN_CLICKED. Notifications are WM_COMMAND with the
// control's id in the low word of wParam, the code in the high word, the control in lParam.
//
// Threads: any thread may send a control its messages (SendMessage runs them on the
// owner thread); the state is kept under the model lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Messages.h"
#include "platform/TextFont.h"

namespace platform {

constexpr const char* kStaticClass = "STATIC";
constexpr const char* kButtonClass = "BUTTON";
constexpr const char* kEditClass = "EDIT";
constexpr const char* kProgressClass = "msctls_progress32";

// Child styles shared by all controls (the same bits mean minimise/maximise boxes on a
// top-level window).
enum : std::uint32_t { WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000 };
// A sunken "client edge" around a control is WS_BORDER here: one border wide.

enum StaticStyle : std::uint32_t { SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2 };
enum ButtonStyle : std::uint32_t {
    BS_PUSHBUTTON = 0x0,
    BS_DEFPUSHBUTTON = 0x1,
    BS_CHECKBOX = 0x2,
    BS_AUTOCHECKBOX = 0x3,
    BS_TYPEMASK = 0xF,
};
enum EditStyle : std::uint32_t {
    ES_LEFT = 0x0000,
    ES_MULTILINE = 0x0004,
    ES_PASSWORD = 0x0020,
    ES_AUTOVSCROLL = 0x0040,
    ES_AUTOHSCROLL = 0x0080,
    ES_READONLY = 0x0800,
    ES_NUMBER = 0x2000,
};

enum : MessageId {
    WM_GETTEXTLENGTH = 0x000E,
    WM_SETFONT = 0x0030,  // wParam: the Font; lParam: redraw
    WM_GETFONT = 0x0031,
    WM_SETICON = 0x0080,  // wParam: ICON_SMALL/ICON_BIG; lParam: icon resource number
    EM_GETSEL = 0x00B0,   // answers MakeLParam(start, end)
    EM_SETSEL = 0x00B1,   // wParam start, lParam end (-1: to the end)
    EM_GETLINECOUNT = 0x00BA,
    EM_REPLACESEL = 0x00C2,  // lParam: const char* (the selection is replaced)
    EM_LIMITTEXT = 0x00C5,   // wParam: most bytes the user may enter (0: the default)
    EM_SETREADONLY = 0x00CF,
    BM_GETCHECK = 0x00F0,
    BM_SETCHECK = 0x00F1,
    BM_CLICK = 0x00F5,
    PBM_SETRANGE = WM_USER + 1,  // lParam: MakeLParam(min, max); answers the old range
    PBM_SETPOS = WM_USER + 2,    // answers the old position
    PBM_DELTAPOS = WM_USER + 3,
    PBM_SETSTEP = WM_USER + 4,  // answers the old step
    PBM_STEPIT = WM_USER + 5,   // past the maximum the position wraps to the minimum
    PBM_GETPOS = WM_USER + 8,
};
enum : WParam { ICON_SMALL = 0, ICON_BIG = 1 };
enum : int { BST_UNCHECKED = 0, BST_CHECKED = 1 };

enum class ControlKind { kNone, kStatic, kButton, kEdit, kProgress };

// A control's state as the presenter shows it (kind kNone for every other window).
struct ControlState {
    ControlKind kind = ControlKind::kNone;
    FontSpec font;  // resolved from the control's Font (DefaultGuiFont until WM_SETFONT)
    int check = BST_UNCHECKED;
    int rangeMin = 0;
    int rangeMax = 100;
    int position = 0;
    int step = 10;
    std::size_t limit = 30000;  // most bytes an edit takes from the user
    int selStart = 0;           // an edit's selection (bytes)
    int selEnd = 0;
    // Counts the program's own changes of the text (SetWindowText, WM_SETTEXT,
    // EM_REPLACESEL), not the user's edits: a presenter replaces what a widget shows only
    // when this moved, so text the user is typing is never overwritten by its own echo.
    std::uint32_t textSerial = 0;
};

// Creates a child control (or any child window) with the id its parent's WM_COMMAND
// carries; otherwise as CreateWindow.
Window CreateControl(const std::string& className, const std::string& text, std::uint32_t style,
                     int x, int y, int width, int height, Window parent, int id);
// A child window's id (0 for none or a top-level window).
int GetDlgCtrlID(Window window);
// The control's kind from its class (kNone for other windows).
ControlKind ControlKindOf(Window window);

}  // namespace platform
