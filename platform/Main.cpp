// main(): the process's main thread runs the presenter; the program's entry point runs
// on a second thread, the program's GUI thread. The process ends with the entry
// point's code once it returns, or with kEscapedExceptionCode, after a line on standard
// error, when an exception leaves it.
//
// The presenter is QORVIEW_PRESENTER's choice ("headless" or "qt"), else the Qt one
// when a display is available and it opens one, else the headless one. The Qt presenter
// is a module beside the executable (qorview-qt.so), loaded only then, so a headless run
// never maps Qt and the libraries under it; a module that cannot be loaded is told on
// standard error and the run goes on headless. The presenter is released
// on this thread once the GUI thread and the input thread are done with it, so a
// presenter with a toolkit underneath is torn down where it was made.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "platform/CommandLine.h"
#include "platform/Entry.h"
#include "platform/HeadlessPresenter.h"
#include "platform/Presenter.h"
#include "platform/PresenterInput.h"
#include "platform/Window.h"
#ifdef QV_WITH_QT
#include "platform/ProgramModule.h"
#endif

namespace {

#ifdef QV_WITH_QT
// The Qt presenter from its module, or null when there is no display to open or the
// module cannot be loaded.
std::shared_ptr<platform::Presenter> LoadQtPresenter(int& argc, char** argv) {
    using MakePresenter = void (*)(int*, char**, std::shared_ptr<platform::Presenter>*);
    void* entry = platform::LoadModuleEntry("qorview-qt.so", "QvMakeQtPresenter", "Qt presenter");
    if (entry == nullptr) {
        return nullptr;
    }
    std::shared_ptr<platform::Presenter> presenter;
    reinterpret_cast<MakePresenter>(entry)(&argc, argv, &presenter);
    return presenter;
}
#endif

// The one place where the presenter is chosen.
std::shared_ptr<platform::Presenter> ChoosePresenter(int& argc, char** argv) {
    const char* choice = std::getenv("QORVIEW_PRESENTER");
    const bool headless = choice != nullptr && std::strcmp(choice, "headless") == 0;
    const bool qt = choice != nullptr && std::strcmp(choice, "qt") == 0;
    if (!headless && (qt || platform::DisplayAvailable())) {
#ifdef QV_WITH_QT
        if (std::shared_ptr<platform::Presenter> p = LoadQtPresenter(argc, argv)) {
            return p;
        }
#else
        (void)argc;
        (void)argv;
#endif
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
    std::shared_ptr<platform::Presenter> presenter = ChoosePresenter(argc, argv);
    platform::SetPresenter(presenter);

    int exitCode = 0;
    std::thread gui([&] {
        exitCode = RunEntryPoint(commandLine);
        presenter->Stop();
    });
    presenter->Run();
    gui.join();
    platform::StopPresenterInput();
    // The platform's reference goes to a fresh headless presenter, so the last one is
    // this thread's and the presenter is destroyed here.
    platform::SetPresenter(std::make_shared<platform::HeadlessPresenter>());
    presenter.reset();
    return exitCode;
}
