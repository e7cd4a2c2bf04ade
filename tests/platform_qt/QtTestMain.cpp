// The Qt presenter's tests run under Qt's offscreen platform, with one presenter for the
// whole program (Qt allows one application per process) installed as the platform's.
// Its tray check goes through a stand-in that tests switch on (QtFixture.h).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/PresenterInput.h"
#include "platform/qt/QtPresenterFactory.h"
#include "tests/platform_qt/QtFixture.h"

namespace qvtest {
std::atomic<bool> gStandInTray{false};
std::shared_ptr<platform::Presenter> gQtPresenter;
}  // namespace qvtest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    platform::qt::QtPresenterOptions options;
    options.trayAvailable = [](bool desktopHasTray) {
        return qvtest::gStandInTray.load() || desktopHasTray;
    };
    qvtest::gQtPresenter = platform::qt::MakeQtPresenter(argc, argv, options);
    if (!qvtest::gQtPresenter) {
        return 1;
    }
    platform::SetPresenter(qvtest::gQtPresenter);
    const int result = RUN_ALL_TESTS();
    platform::StopPresenterInput();
    platform::SetPresenter(nullptr);
    qvtest::gQtPresenter.reset();
    return result;
}
