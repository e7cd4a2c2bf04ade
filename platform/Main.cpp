// main(): the process's main thread runs the presenter; the program's entry point runs
// on a second thread, the program's GUI thread. The process ends with the entry
// point's code once it returns.
#include <memory>
#include <thread>

#include "platform/CommandLine.h"
#include "platform/Entry.h"
#include "platform/HeadlessPresenter.h"
#include "platform/Presenter.h"
#include "platform/Window.h"

namespace {

// The one place where the presenter is chosen.
std::shared_ptr<platform::Presenter> ChoosePresenter() {
    if (platform::DisplayAvailable()) {
        // The Qt presenter (platform/qt/) is chosen here once it exists.
    }
    return std::make_shared<platform::HeadlessPresenter>();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string commandLine = platform::BuildCommandLine(argc, argv);
    std::shared_ptr<platform::Presenter> presenter = ChoosePresenter();
    platform::SetPresenter(presenter);

    int exitCode = 0;
    std::thread gui([&] {
        exitCode = ProgramEntry(commandLine, platform::SW_SHOWNORMAL);
        presenter->Stop();
    });
    presenter->Run();
    gui.join();
    return exitCode;
}
