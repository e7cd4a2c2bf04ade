// A small host for sessions under test: it keeps the client list the way the
// application does (quit with 0 when the last session goes) and connects sessions
// straight to a loopback test server, without the strategy's waits. Its sessions get a
// TestView: a hidden window on the GUI thread that plays the frame window's part (close
// request, destruction, the next update request after each update) and records what the
// session asked of its windows.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connect/BlowfishPasswordEncryptor.h"
#include "log/ViewerLog.h"
#include "net/ExtVSocket.h"
#include "platform/Registry.h"
#include "platform/Window.h"
#include "rfb/AgentNotify.h"
#include "rfb/ClientConnection.h"
#include "rfb/SessionHost.h"
#include "rfb/SessionView.h"
#include "rfb/SessionWindow.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/TempDir.h"

namespace qvtest {

// What the sessions asked of their views; outlives the views (any thread).
struct ViewRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> titles;
    std::vector<std::string> clipboard;
    std::string drawingWindowText;
    int bells = 0;
    int updatesDone = 0;
    int resized = 0;
    int invalidated = 0;
    int closeRequests = 0;
    int windowsCreated = 0;
    int inputEnabled = 0;
    // When false the drawing window "paints" but asks for no next update.
    bool requestNext = true;

    template <typename F>
    void Change(F f) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            f();
        }
        changed.notify_all();
    }
    template <typename P>
    bool WaitFor(P done, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }
};

class TestView : public SessionView {
public:
    static constexpr const char* kClass = "QorviewTestFrame";

    TestView(ClientConnection& session, std::shared_ptr<ViewRecord> record)
        : session_(session), record_(std::move(record)) {}

    void CreateWindows() override {
        RegisterOnce();
        window_ = platform::CreateWindow(kClass, "", 0, 0, 0, 0, 0, platform::kNoWindow);
        platform::SetWindowUserData(window_, reinterpret_cast<platform::LParam>(this));
        record_->Change([&] { ++record_->windowsCreated; });
    }
    void SetDrawingWindowText(const std::string& text) override {
        record_->Change([&] { record_->drawingWindowText = text; });
    }
    void SizeWindow(bool) override {}
    void EnableInputCommands() override {
        record_->Change([&] { ++record_->inputEnabled; });
    }
    void InvalidateImageRect(int, int, int, int) override {
        record_->Change([&] { ++record_->invalidated; });
    }
    void PostUpdateDone() override {
        platform::PostMessage(window_, ClientConnection::kUpdateDoneMessage, 0, 0);
    }
    void FramebufferResized() override {
        record_->Change([&] { ++record_->resized; });
    }
    void SetTitle(const std::string& title) override {
        record_->Change([&] { record_->titles.push_back(title); });
    }
    void UpdateFrame() override {}
    void Bell() override {
        record_->Change([&] { ++record_->bells; });
    }
    void SetLocalClipboard(const std::string& text) override {
        record_->Change([&] { record_->clipboard.push_back(text); });
    }
    void PostCloseRequest() override {
        record_->Change([&] { ++record_->closeRequests; });
        platform::PostMessage(window_, platform::WM_CLOSE, 0, 0);
    }
    void DestroyWindows() override {
        if (window_ != platform::kNoWindow) {
            platform::Window w = window_;
            window_ = platform::kNoWindow;
            platform::SetWindowUserData(w, 0);
            platform::DestroyWindow(w);
        }
    }

private:
    static void RegisterOnce() {
        if (platform::IsClassRegistered(kClass)) {
            return;
        }
        platform::RegisterClass(
            kClass,
            [](platform::Window window, platform::MessageId message, platform::WParam wParam,
               platform::LParam lParam) -> platform::LResult {
                auto* view = reinterpret_cast<TestView*>(platform::GetWindowUserData(window));
                if (view == nullptr) {
                    return platform::DefWindowProc(window, message, wParam, lParam);
                }
                switch (message) {
                    case platform::WM_CLOSE:
                        CloseSessionWindow(view->session_, window);
                        return 0;
                    case platform::WM_DESTROY: {
                        // The session (and this view) is gone when WindowDestroyed returns.
                        ClientConnection& session = view->session_;
                        view->window_ = platform::kNoWindow;
                        platform::SetWindowUserData(window, 0);
                        session.WindowDestroyed();
                        return 0;
                    }
                    case ClientConnection::kUpdateDoneMessage: {
                        bool next;
                        {
                            std::lock_guard<std::mutex> lock(view->record_->mutex);
                            ++view->record_->updatesDone;
                            next = view->record_->requestNext;
                        }
                        view->record_->changed.notify_all();
                        if (next && !RequestNextUpdate(view->session_)) {
                            platform::PostMessage(window, platform::WM_CLOSE, 0, 0);
                        }
                        return 0;
                    }
                    default:
                        return platform::DefWindowProc(window, message, wParam, lParam);
                }
            });
    }

    ClientConnection& session_;
    std::shared_ptr<ViewRecord> record_;
    platform::Window window_ = platform::kNoWindow;
};

class TestHost : public SessionHost {
public:
    ViewerOptions& Options() override { return options; }
    SocketConnector* Connector() override { return connector; }
    std::unique_ptr<SessionView> CreateView(ClientConnection& session) override {
        if (!makeViews) {
            return nullptr;
        }
        return std::make_unique<TestView>(session, views);
    }
    void RegisterConnection(ClientConnection* session) override {
        std::lock_guard<std::mutex> lock(mutex);
        sessions.push_back(session);
    }
    void DeregisterConnection(ClientConnection* session) override {
        bool empty;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = sessions.begin(); it != sessions.end(); ++it) {
                if (*it == session) {
                    sessions.erase(it);
                    break;
                }
            }
            empty = sessions.empty();
            ++deregistered;
        }
        // Only sessions that end inside RunUntilQuit's loop end it, so the failed
        // starts before it leave no stale quit behind.
        if (empty && quitWhenEmpty) {
            platform::PostQuitMessage(0);
        }
    }
    int Live() {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(sessions.size());
    }

    ViewerOptions options;
    // The strategy its sessions connect through (null: sessions are handed a socket).
    SocketConnector* connector = nullptr;
    std::mutex mutex;
    std::vector<ClientConnection*> sessions;
    int deregistered = 0;
    bool quitWhenEmpty = false;
    // Sessions get a TestView (false: no view, the session's own hidden window).
    bool makeViews = true;
    std::shared_ptr<ViewRecord> views = std::make_shared<ViewRecord>();
};

inline const char* kPassphrase = "Qv7!pR2#kT";

// Stores the session password the way an administrator provisions it.
inline void ProvisionPassword(const std::string& password) {
    const char* key = "Software\\Varlo\\Tessaron";
    ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, key, "CredentialPassphrase",
                                       kPassphrase));
    BlowfishPasswordEncryptor encryptor(kPassphrase);
    ASSERT_TRUE(encryptor.Encrypt(password.c_str()));
    ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, key, "Password",
                                       encryptor.CipherText()));
}

inline std::unique_ptr<ExtVSocket> ConnectTo(std::uint16_t port) {
    auto socket = std::make_unique<ExtVSocket>();
    if (!socket->Create() || socket->Connect("127.0.0.1", port) != 0) {
        return nullptr;
    }
    return socket;
}

// Sends the viewer's diagnostic log to a file while it lives, then back to the
// program's own setting (the file logger only).
class ViewerLogCapture {
public:
    explicit ViewerLogCapture(std::string path) : path_(std::move(path)) {
        TheViewerLog().SetFile(path_, false);
    }
    ~ViewerLogCapture() {
        TheViewerLog().SetMode(0);
        TheViewerLog().SetMode(ViewerLog::ToFile);
    }
    ViewerLogCapture(const ViewerLogCapture&) = delete;
    ViewerLogCapture& operator=(const ViewerLogCapture&) = delete;

    // Whether a whole line (as logged, line end included) was written.
    bool HasLine(const std::string& line) const {
        std::ifstream in(path_, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const std::string want = line + "\r\n";
        for (std::size_t at = text.find(want); at != std::string::npos;
             at = text.find(want, at + 1)) {
            if (at == 0 || text[at - 1] == '\n') {
                return true;
            }
        }
        return false;
    }

private:
    std::string path_;
};

class SessionTest : public testing::Test {
protected:
    // Runs a session's start against the server; returns the exception text, or "" when
    // the handshake completed (the session is then left running in `started`).
    std::string StartAgainst(RfbTestServer& server, const char* kind = nullptr) {
        (void)kind;
        return StartOn(ConnectTo(server.Port()), server.Port());
    }

    // The same with a socket already connected some other way (through a tunnel...).
    std::string StartOn(std::unique_ptr<ExtVSocket> socket, std::uint16_t port) {
        auto session = std::make_unique<ClientConnection>(&host, "127.0.0.1", port);
        session->AdoptSocket(std::move(socket));
        try {
            session->Start();
        } catch (AuthException& e) {
            lastKind = "auth";
            return e.Message();
        } catch (ErrorException& e) {
            lastKind = "error";
            return e.Message();
        } catch (WarningException& e) {
            lastKind = "warning";
            return e.Message();
        }
        lastKind = "";
        started = session.release();
        return "";
    }

    // Drives the GUI side until the last session is gone; returns the quit code.
    int RunUntilQuit() {
        host.quitWhenEmpty = true;
        int code = platform::RunMessageLoop();
        host.quitWhenEmpty = false;
        started = nullptr;
        return code;
    }

    IsolatedTestEnv env;
    TestHost host;
    ClientConnection* started = nullptr;
    std::string lastKind;
};

}  // namespace qvtest
