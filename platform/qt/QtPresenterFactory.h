// Making the Qt presenter, without including Qt: platform/Main.cpp, the tests and the
// benchmarks see only this.
//
// Threads: MakeQtPresenter is called on the process's main thread, which then runs the
// presenter (Run) or, in tests, drives its event loop (platform/qt/QtTestDriver.h).
#pragma once

#include <functional>
#include <memory>

#include "platform/Presenter.h"

namespace platform::qt {

// No side of a window is made longer than this: the X server's own bound is 32767, and
// an image beyond it could not be shown anyway.
constexpr int kMaxWindowExtent = 16384;

struct QtPresenterOptions {
    // Whether there is a tray to show icons in, given the desktop's own answer; empty:
    // that answer. Tests stand in a tray where none exists. Called on Qt's thread.
    std::function<bool(bool desktopHasTray)> trayAvailable;
    // Told of what the presenter is handed, on the handing thread (tests): the painted
    // pixels, the tones and the cursors.
    std::function<void(Window, const PaintedPixels&)> painted;
    std::function<void(int frequencyHz, int durationMs)> tone;
    std::function<void(int cursor)> cursor;
};

// The Qt presenter on a display of its own, or nullptr when no display can be opened.
// argc and argv must outlive the presenter (Qt keeps them).
std::shared_ptr<platform::Presenter> MakeQtPresenter(int& argc, char** argv);
std::shared_ptr<platform::Presenter> MakeQtPresenter(int& argc, char** argv,
                                                     const QtPresenterOptions& options);

}  // namespace platform::qt
