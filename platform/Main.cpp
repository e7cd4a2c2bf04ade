// main(): the process's main thread runs the presenter; the program's entry point runs
// on a second thread, the program's GUI thread. The process ends with the entry
// point's code once it returns, or with kEscapedExceptionCode, after a line on standard
// error, when an exception leaves it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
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

// Threads of the program (a session's reader) may still be running when an exception
// leaves the entry point, so the process ends at once, without exit handlers or static
// destructors that those threads could be using.
[[noreturn]] void EndOnEscapedException(const char* what) {
    std::fprintf(stderr, "%s: unhandled exception on the GUI thread: %s\n",
                 program_invocation_short_name, what);
    std::fflush(nullptr);
    std::_Exit(platform::kEscapedExceptionCode);
}

int RunEntryPoint(const std::string& commandLine) {
    try {
        return ProgramEntry(commandLine, platform::SW_SHOWNORMAL);
    } catch (const std::exception& e) {
        EndOnEscapedException(e.what());
    } catch (...) {
        EndOnEscapedException("an exception of unknown type");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string commandLine = platform::BuildCommandLine(argc, argv);
    std::shared_ptr<platform::Presenter> presenter = ChoosePresenter();
    platform::SetPresenter(presenter);

    int exitCode = 0;
    std::thread gui([&] {
        exitCode = RunEntryPoint(commandLine);
        presenter->Stop();
    });
    presenter->Run();
    gui.join();
    return exitCode;
}
