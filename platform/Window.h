// The whole window API in one include: per-thread message queues and the window model
// (classes and windows, geometry and show state, focus, pointer capture, scroll bars,
// painting and window surfaces, menus, message boxes, the bell and tray icon, the
// clipboard with its viewer chain, and the agent-window endpoints found by title).
//
// Each part has its own header, which says which thread calls it and which lock guards
// what; code that needs one part includes that header. In short: a window belongs to the
// thread that created it and its procedure always runs there; the model (a process-wide
// table guarded by one lock, never held while a window procedure runs) is the source of
// truth, and a Presenter shows it.
#pragma once

#include "platform/Capture.h"
#include "platform/Clipboard.h"
#include "platform/Focus.h"
#include "platform/Menu.h"
#include "platform/MessageBox.h"
#include "platform/MessageQueue.h"
#include "platform/Messages.h"
#include "platform/Notification.h"
#include "platform/Paint.h"
#include "platform/Rect.h"
#include "platform/ScrollBar.h"
#include "platform/WindowClass.h"
#include "platform/WindowGeometry.h"
#include "platform/WindowInfo.h"
