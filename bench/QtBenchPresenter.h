// The Qt presenter of the benchmark program, offscreen, on one 2560x1600 screen so that a
// 1920x1080 session window fits it unscaled. Qt allows one application per process, so
// every Qt benchmark shares it.
//
// Threads: the program's main thread (Qt's thread).
#pragma once

namespace bench {

// Makes the presenter on first use and makes it the platform's presenter again (a
// headless benchmark may have put its own in between); false when Qt cannot start.
bool UseQtPresenter();

}  // namespace bench
