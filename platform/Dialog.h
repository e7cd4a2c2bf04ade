// Modal dialogs built from templates that the program defines as data: a caption, a size
// and items in dialog units (a quarter of the template font's average character width,
// an eighth of its height), and the font. DialogBox creates the dialog window (class
// "#32770") and its controls, sends WM_INITDIALOG, disables the owner and runs the
// dialog's own message loop on the calling thread until EndDialog.
//
// The dialog manager's keyboard handling: Enter sends WM_COMMAND with the default
// button's id (IDOK when no button is the default) unless the focus is in a multi-line
// edit; Escape sends WM_COMMAND IDCANCEL; Tab and Shift+Tab move the focus between
// WS_TABSTOP items. The close box sends WM_COMMAND IDCANCEL. A button click arrives as
// WM_COMMAND(id, BN_CLICKED); an edit's change as WM_COMMAND(id, EN_CHANGE).
//
// The dialog procedure answers true for a message it handled and false to leave it to
// the default handling (as every dialog of this program does after its own work).
//
// Threads: DialogBox on any thread that may wait; the dialog and its controls belong to
// that thread, their procedures run there. The templates live in a registry of their own,
// guarded by its own mutex. The other functions may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Rect.h"
#include "platform/WindowClass.h"

namespace platform {

constexpr const char* kDialogClass = "#32770";

enum DialogStyle : std::uint32_t {
    DS_SETFONT = 0x40,
    DS_MODALFRAME = 0x80,
    DS_CENTER = 0x0800,
};

struct DialogItem {
    std::string className;  // kStaticClass, kButtonClass, kEditClass, kProgressClass
    std::string text;
    int id = 0;  // -1 for items nobody asks for (static texts)
    std::uint32_t style = WS_VISIBLE;  // WS_CHILD is implied
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};

struct DialogTemplate {
    std::string caption;
    std::uint32_t style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units; DS_CENTER centres on the owner
    int pointSize = 8;
    std::string face = "MS Sans Serif";
    std::vector<DialogItem> items;
};

using DialogProc = std::function<bool(Window dialog, MessageId, WParam, LParam)>;

// Templates registered by number, as the program's resources. Registering a number again
// replaces it.
void RegisterDialog(int id, const DialogTemplate& dialogTemplate);
std::optional<DialogTemplate> FindDialog(int id);

// Runs the dialog modally and answers what EndDialog was given; -1 when the template is
// unknown or the dialog could not be created. WM_INITDIALOG carries initParam in lParam
// (and the control to focus first in wParam); a true answer lets the dialog manager give
// that control the focus. A WM_QUIT seen meanwhile ends the dialog with IDCANCEL and is
// posted again.
std::intptr_t DialogBox(int templateId, Window owner, DialogProc proc, LParam initParam = 0);
std::intptr_t DialogBoxIndirect(const DialogTemplate& dialogTemplate, Window owner,
                                DialogProc proc, LParam initParam = 0);
// Ends the dialog: DialogBox returns result once the procedure that called this has
// returned. False for a window that is not a running dialog.
bool EndDialog(Window dialog, std::intptr_t result);

Window GetDlgItem(Window dialog, int id);
bool SetDlgItemText(Window dialog, int id, const std::string& text);
// The item's whole text ("" for an unknown item); callers cut it to what they keep.
std::string GetDlgItemText(Window dialog, int id);
bool SetDlgItemInt(Window dialog, int id, std::uint32_t value, bool isSigned);
// The item's text as a number: leading blanks skipped, an optional '-' when isSigned,
// then digits to the end; translated (when given) tells whether that worked. A value
// outside the type's range does not translate. 0 when it did not.
std::int64_t GetDlgItemInt(Window dialog, int id, bool* translated, bool isSigned);
LResult SendDlgItemMessage(Window dialog, int id, MessageId message, WParam wParam,
                           LParam lParam);
// Dialog units to pixels in the dialog's font.
Rect MapDialogRect(Window dialog, const Rect& units);

}  // namespace platform
