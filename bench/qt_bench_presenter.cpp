/*
 * Installs a Qt presenter on the offscreen platform for the Qt benchmarks. The presenter is made
 * once per process and set as the current presenter on every call. A temporary JSON configuration
 * giving a 2560x1600 screen is written, named in QT_QPA_PLATFORM before the presenter is made, and
 * deleted afterwards; without it the plain offscreen platform is used. A null presenter is kept as
 * well, so a failed start is not retried and every later call reports false.
 */
#include "bench/QtBenchPresenter.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/Presenter.h"
#include "platform/qt/QtPresenterFactory.h"

namespace bench {

namespace {

// The offscreen platform's screen is 800x600 unless a configuration file says otherwise.
std::string ScreenConfigFile() {
    // The array is writable because mkstemp rewrites its XXXXXX in place into the created file's
    // name, which is what gets returned.
    static char path[] = "/tmp/qorview-bench-screen-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return std::string();
    }
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        return std::string();
    }
    std::fputs(
        "{\"screens\": [{\"name\": \"bench\", \"x\": 0, \"y\": 0, \"width\": 2560, "
        "\"height\": 1600, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n",
        file);
    std::fclose(file);
    return path;
}

}  // namespace

bool UseQtPresenter() {
    static std::shared_ptr<platform::Presenter> presenter = [] {
        const std::string config = ScreenConfigFile();
        const std::string platform =
            config.empty() ? std::string("offscreen") : "offscreen:configfile=" + config;
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
        static int argc = 1;
        static char name[] = "qorview-bench";
        static char* argv[] = {name, nullptr};
        std::shared_ptr<platform::Presenter> made = platform::qt::MakeQtPresenter(argc, argv);
        if (!config.empty()) {
            std::remove(config.c_str());  // Qt has read it
        }
        return made;
    }();
    if (presenter != nullptr) {
        platform::SetPresenter(presenter);
    }
    return presenter != nullptr;
}

}  // namespace bench
