// The Qt presenter module's entry: platform/Main.cpp loads the module (qorview-qt.so,
// beside the executable) only when a display is wanted and finds this by name. The
// module takes the platform layer from the executable, so there is one window model.
//
// Threads: called once, on the process's main thread, which then runs the presenter.
#include <memory>

#include "platform/Presenter.h"
#include "platform/qt/QtPresenterFactory.h"

// The Qt presenter, or null in `presenter` when no display can be opened.
extern "C" __attribute__((visibility("default"))) void QvMakeQtPresenter(
    int* argc, char** argv, std::shared_ptr<platform::Presenter>* presenter) {
    *presenter = platform::qt::MakeQtPresenter(*argc, argv);
}
