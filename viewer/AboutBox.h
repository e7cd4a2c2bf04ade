// The About box: a modal dialog with the program's text lines and an OK button (the
// default), centred on the work area. Modal in the usual sense: the owner is disabled
// while the box is up and the calling thread runs the box's message loop until it closes.
//
// Threads: GUI thread only (the thread that owns the owner window).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Window.h"

namespace viewer {

constexpr const char* kAboutCaption = "About Demo Client";
// Command ids of the box (the dialog conventions).
constexpr int kAboutOk = platform::IDOK;
constexpr int kAboutCancel = platform::IDCANCEL;

// The lines the box shows, top to bottom.
const std::vector<std::string>& AboutLines();

// Shows the box and returns when it is closed (OK, Cancel, Enter, Escape, the close box,
// or someone destroying it). opened is called with the box's handle as soon as it
// exists, so an owner can close it when it goes away itself. A quit request seen
// meanwhile closes the box and is posted again.
void ShowAboutBox(platform::Window owner, const std::function<void(platform::Window)>& opened);

}  // namespace viewer

// Centres a window in the desktop work area (clipped to it), shows it and brings it to
// the foreground.
void CentreOnWorkArea(platform::Window window);
