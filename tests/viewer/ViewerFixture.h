// Sessions with their real windows against the scripted test server: a host that gives
// every session a ViewerWindows and ends the loop when the last session is gone, a fresh
// headless presenter per test, an agent endpoint in a private runtime directory, and
// helpers that run the GUI thread's queue (the test thread is the GUI thread).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/ExtVSocket.h"
#include "platform/AgentEndpoint.h"
#include "platform/HeadlessPresenter.h"
#include "platform/Window.h"
#include "rfb/AgentNotify.h"
#include "rfb/ClientConnection.h"
#include "rfb/SessionHost.h"
#include "tests/support/RfbScript.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/ViewerHost.h"
#include "viewer/ViewerInput.h"
#include "viewer/ViewerWindows.h"

namespace qvtest {

// Records what reaches the keyboard and pointer entry points.
class RecordingInput : public ViewerInput {
public:
    struct Entry {
        platform::MessageId message;
        platform::WParam wParam;
        int x, y;
    };
    explicit RecordingInput(std::vector<Entry>& out) : out_(out) {}
    void ProcessKeyMessage(platform::MessageId m, platform::WParam vk, platform::LParam) override {
        out_.push_back({m, vk, 0, 0});
    }
    void HandleMouseMessage(platform::MessageId m, int x, int y, platform::WParam keys) override {
        out_.push_back({m, keys, x, y});
    }

private:
    std::vector<Entry>& out_;
};

class ViewerTest : public testing::Test {
protected:
    ViewerTest()
        : runtime_("XDG_RUNTIME_DIR", env.Dir().Path()),
          presenter(std::make_shared<platform::HeadlessPresenter>()) {
        // Shown windows, as on a desktop, so that their paints run.
        presenter->KeepPixels(true);
        platform::SetPresenter(presenter);
        presenter->SetWorkArea(platform::Rect{0, 0, 1024, 768});
        RegisterAgentMessages();
    }

    ~ViewerTest() override {
        if (session != nullptr) {
            CloseAndWait();
        }
        server.reset();
        Drain();
        platform::SetPresenter(std::make_shared<platform::HeadlessPresenter>());
    }

    // Starts a session with its windows against a scripted server of that size; the
    // session is then running and `view` is its windows.
    void Start(std::uint16_t width, std::uint16_t height, RfbSessionOptions serverOptions = {}) {
        RfbServerConfig config;
        config.width = width;
        config.height = height;
        server = std::make_unique<RfbScriptServer>(config, RfbScript{}, serverOptions);
        auto s = std::make_unique<ClientConnection>(&host, "127.0.0.1", server->Port());
        auto socket = std::make_unique<ExtVSocket>();
        ASSERT_TRUE(socket->Create());
        ASSERT_EQ(socket->Connect("127.0.0.1", server->Port()), 0);
        s->AdoptSocket(std::move(socket));
        s->Start();
        session = s.release();
        view = host.lastView;
        ASSERT_NE(view, nullptr);
        remote = server->WaitForSession(0, 5000);
        ASSERT_NE(remote, nullptr);
        // The first (full) request shows the reader runs; later waits see only newer ones.
        auto first = remote->WaitForRequest(5000);
        ASSERT_TRUE(first.has_value());
        ASSERT_FALSE(first->incremental);
        ASSERT_TRUE(PumpUntil([&] { return session->IsConnected(); }));
        Drain();
    }

    // Runs the GUI thread's queue until pred holds (false on time-out).
    bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            if (!Drain()) {
                platform::Sleep(2);
            }
        }
        return true;
    }

    // Runs what is queued now; true when anything ran. A quit request is kept.
    bool Drain() {
        bool any = false;
        platform::Message msg;
        for (int i = 0; i < 10000 && platform::PeekMessage(msg, true); ++i) {
            if (msg.message == platform::WM_QUIT) {
                quits.push_back(static_cast<int>(msg.wParam));
                continue;
            }
            any = true;
            platform::TranslateMessage(msg);
            platform::DispatchMessage(msg);
        }
        return any;
    }

    // Closes the frame as its close box does and runs the loop until the session is
    // gone; returns the loop's code.
    int CloseAndWait() {
        host.quitWhenEmpty = true;
        platform::PostMessage(view->Frame(), platform::WM_CLOSE, 0, 0);
        return RunUntilGone();
    }

    int RunUntilGone() {
        host.quitWhenEmpty = true;
        int code = platform::RunMessageLoop();
        host.quitWhenEmpty = false;
        session = nullptr;
        view = nullptr;
        return code;
    }

    // Key events the server received after the first `from`.
    std::vector<std::pair<std::uint32_t, bool>> KeysFrom(std::size_t from) {
        std::vector<std::pair<std::uint32_t, bool>> keys;
        auto all = remote->Messages(ClientMessageType::kKeyEvent);
        for (std::size_t i = from; i < all.size(); ++i) {
            keys.emplace_back(all[i].keysym, all[i].down);
        }
        return keys;
    }
    std::size_t KeyCount() { return remote->Messages(ClientMessageType::kKeyEvent).size(); }

    platform::Menu SystemMenu() { return platform::GetSystemMenu(view->Frame(), false); }
    std::uint32_t MenuState(int item) {
        return platform::GetMenuState(SystemMenu(), item, platform::MF_BYCOMMAND);
    }

    IsolatedTestEnv env;
    ScopedEnv runtime_;
    std::shared_ptr<platform::HeadlessPresenter> presenter;
    ViewerHost host;
    std::unique_ptr<RfbScriptServer> server;
    std::shared_ptr<RfbServerSession> remote;
    ClientConnection* session = nullptr;
    ViewerWindows* view = nullptr;
    std::vector<int> quits;
};

}  // namespace qvtest
