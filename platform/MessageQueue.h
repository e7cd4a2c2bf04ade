// Per-thread message queues: registered message numbers, posting and sending (also
// across threads), retrieval in its order of priority, dispatch to window procedures,
// and timers.
//
// Threads: every function may be called from any thread. A thread's queue is created on
// first use and goes, with the thread's windows, when the thread ends; a window's
// procedure always runs on the thread that created the window. The queues' contents are
// guarded by the window model's one lock, which is never held while a procedure runs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Messages.h"

namespace platform {

// ----- Registered messages -------------------------------------------------------
// The same name gives the same number for the life of the process.
MessageId RegisterWindowMessage(const std::string& name);
// The name of a registered message, or "" when the number was never registered.
std::string RegisteredMessageName(MessageId message);

// ----- Queues ----------------------------------------------------------------------
// Appends to the owner thread's queue (kNoWindow: a thread message to the caller). A
// window that is an agent endpoint (FindWindow) receives one datagram
// "<name> <wParam> <lParam>" instead (a message never registered is named by its
// number); false when it is gone or would make the caller wait.
bool PostMessage(Window window, MessageId message, WParam wParam, LParam lParam);
bool PostThreadMessage(std::uint32_t threadId, MessageId message, WParam wParam, LParam lParam);
// Ends the calling thread's message loop: GetMessage returns false with this code.
void PostQuitMessage(int exitCode);
// Same thread: calls the procedure at once. Other thread: queues a sent message and
// waits until the owner has run it (the owner runs sent messages before posted ones,
// also while it waits in its own SendMessage). 0 for a destroyed window.
LResult SendMessage(Window window, MessageId message, WParam wParam, LParam lParam);
// Blocks until a message is there. Returns false for WM_QUIT (its wParam is the code).
// Order: sent messages are run inside (never returned); then posted messages; then the
// quit request of PostQuitMessage; then, with nothing else waiting, WM_PAINT for a
// window with an update region (until it is validated) and last a due WM_TIMER.
bool GetMessage(Message& msg);
// Non-blocking form; removes the message when remove is true.
bool PeekMessage(Message& msg, bool remove);
// For a key press: posts the characters the key types (WM_CHAR, WM_DEADCHAR, or their
// WM_SYS forms with Alt) to its window, ahead of what is waiting (Keyboard.h).
void TranslateMessage(const Message& msg);
LResult DispatchMessage(const Message& msg);
// Runs get/translate/dispatch until WM_QUIT; returns the quit code.
int RunMessageLoop();

// Every WM_DRAWCLIPBOARD the platform itself sends reaches the head like SendMessage when
// the head belongs to the calling thread, and otherwise is queued ahead of its posted
// messages without the caller waiting for it: a thread that changes the clipboard (a
// session's reader, the presenter) never blocks on a viewer's thread, which may itself be
// waiting for that thread to end.
bool SendNotifyMessage(Window window, MessageId message, WParam wParam, LParam lParam);

// ----- Timers ----------------------------------------------------------------------
// WM_TIMER (wParam = id) through the owner's queue every intervalMs; setting an id
// again restarts it.
bool SetTimer(Window window, std::uintptr_t id, int intervalMs);
bool KillTimer(Window window, std::uintptr_t id);

}  // namespace platform
