// The frame of the strategy's tests: an isolated registry and working directory, no
// proxy from the desktop (no proxy variables, no GNOME settings), a fresh headless
// presenter whose dialogs the test scripts (unscripted ones are cancelled), the
// strategy's file logger writing qorview.log there, and a connector aimed at 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "connect/SocketConnector.h"
#include "connect/SplashScreen.h"
#include "log/logger.h"
#include "platform/Dialog.h"
#include "platform/HeadlessPresenter.h"
#include "platform/Presenter.h"
#include "platform/PresenterInput.h"
#include "platform/Registry.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFiles.h"

namespace qvtest {

class ConnectorFixture : public testing::Test {
protected:
    static constexpr const char* kKey = "Software\\Varlo\\Tessaron";

    using Action = platform::HeadlessPresenter::DialogAction;

    ConnectorFixture() {
        platform::SetPresenter(presenter);
        log.Init("Share.ini", "Generale", "qorview", env.Dir().Path(), ' ', 0);
        log.SetDirectory(env.Dir().Path());
        log.SetFileName("qorview");
        log.SetFileMode(2);
        log.SetDebugMode(5);
        holder = &log;
        connector = std::make_unique<SocketConnector>(0, 159, 161, 1052, 1047, 162, 1053, 1054);
        connector->SetLogger(&holder);
        connector->SetServerHost("127.0.0.1");
    }

    void Remember(const std::string& value) {
        ASSERT_TRUE(
            platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode", value));
    }

    std::string StoredMode() {
        std::string value;
        if (!platform::RegQueryString(platform::Hive::CurrentUser, kKey, "ConnectionMode", value)) {
            return "<none>";
        }
        return value;
    }

    std::string LogText() { return ReadFile(env.File("qorview.log")); }

    // Waits (on a thread of its own, up to a minute) until the log holds `line`, then
    // presses Cancel: how a test ends a run that would otherwise ask the user forever.
    void CancelWhenLogged(const std::string& line) {
        canceller = std::thread([this, line] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!stopCanceller && std::chrono::steady_clock::now() < end) {
                if (LogText().find(line) != std::string::npos) {
                    PressCancel();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }

    // The user's click on the connecting window's Cancel button.
    void PressCancel() { platform::input::ControlClicked(connector->Splash()->CancelButton()); }

    // The next proxy dialog is answered with this host and port text.
    void AnswerProxyDialog(const std::string& host, const std::string& port) {
        presenter->QueueDialogScript({Action::SetText(1052, host), Action::SetText(1047, port),
                                      Action::Click(platform::IDOK)});
    }
    // The next credentials dialog is answered with this user and password.
    void AnswerCredentials(const std::string& user, const std::string& password) {
        presenter->QueueDialogScript({Action::SetText(1053, user), Action::SetText(1054, password),
                                      Action::Click(platform::IDOK)});
    }
    void CancelNextDialog() { presenter->QueueDialogScript({Action::Click(platform::IDCANCEL)}); }

    ~ConnectorFixture() override {
        stopCanceller = true;
        if (canceller.joinable()) {
            canceller.join();
        }
    }

    IsolatedTestEnv env;
    std::shared_ptr<platform::HeadlessPresenter> presenter =
        std::make_shared<platform::HeadlessPresenter>();
    ScopedEnv noGnomeSettings{"QORVIEW_GSETTINGS", std::string()};
    ScopedEnv noProxyVariable{"http_proxy", std::nullopt};
    ScopedEnv noProxyVariableUpper{"HTTP_PROXY", std::nullopt};
    logger log;
    logger* holder = nullptr;
    std::unique_ptr<SocketConnector> connector;
    std::atomic<bool> stopCanceller{false};
    std::thread canceller;
};

}  // namespace qvtest
