// The clipboard: plain text on the desktop's clipboard (headless: process-local), kept as
// given (line ends are the program's business), opened and closed around changes, and
// the clipboard-viewer chain that hears of every change.
//
// Threads: process-wide; every function may be called from any thread. The open state
// has its own lock (OpenClipboard waits on it); the viewer chain lives in the window
// model under its one lock. Neither is held while the presenter is asked for the
// clipboard's data or while a message is sent. Change notices go out with
// SendNotifyMessage (MessageQueue.h), so a changing thread never waits for a viewer's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Messages.h"

namespace platform {

enum : std::uint32_t { CF_TEXT = 1 };

// Opens the clipboard for owner (kNoWindow: for no window). While another thread has it
// open this waits for it up to a second, then fails; the same thread may open it again.
bool OpenClipboard(Window owner);
// Only the thread that opened the clipboard may change it. Emptying makes the window that
// opened it the clipboard's owner and removes the text.
bool EmptyClipboard();
// Inside OpenClipboard/CloseClipboard: sets the CF_TEXT data. Called with the clipboard
// not open by this thread, it is a complete change on its own, as another program makes
// it: the text is set, the clipboard has no owner, and the viewers hear of it.
bool SetClipboardText(const std::string& text);
// Closes the clipboard; when it was emptied or given text while open, the clipboard
// viewer chain hears of the change (WM_DRAWCLIPBOARD to its head, below). False when this
// thread did not have it open.
bool CloseClipboard();
// The window that last emptied the clipboard, or kNoWindow when another program (or no
// window) changed it since.
Window GetClipboardOwner();
// The CF_TEXT data: false when the clipboard holds no text (empty, or only other kinds of
// data the presenter does not offer as text).
bool GetClipboardData(std::string& text);
// The text, or "" when there is none.
std::string GetClipboardText();

// The clipboard-viewer chain, in the manner the program expects of it: the platform knows
// the head, every viewer keeps its own next viewer and passes WM_DRAWCLIPBOARD on to it,
// and updates it (or passes the message on) on WM_CHANGECBCHAIN.
//
// Joining makes window the head and answers the previous head (the window's next viewer,
// kNoWindow when there was none); the new head gets its first WM_DRAWCLIPBOARD at once
// (during this call when the window is the caller's, so its next viewer is not known to
// it yet). Joining again changes nothing and answers the window's next viewer.
Window SetClipboardViewer(Window window);
// Takes remove out of the chain: when it is the head, next becomes the head; otherwise
// the head is sent WM_CHANGECBCHAIN (wParam = remove, lParam = next) and the viewers pass
// it along until the one before remove takes next as its next viewer. A viewer destroyed
// without leaving is taken out the same way when it goes.
bool ChangeClipboardChain(Window remove, Window next);
// The head of the chain (kNoWindow: nobody watches).
Window GetClipboardViewer();
// The presenter's report that the desktop's clipboard changed outside this process: the
// clipboard has no owner any more and the chain hears of it. (Changes made through the
// functions above notify by themselves; the presenter must not report those again.)
void NotifyClipboardChanged();

}  // namespace platform
