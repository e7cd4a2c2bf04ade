// A small host for sessions under test: it keeps the client list the way the
// application does (quit with 0 when the last session goes) and connects sessions
// straight to a loopback test server, without the strategy's waits.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connect/BlowfishPasswordEncryptor.h"
#include "net/ExtVSocket.h"
#include "platform/Registry.h"
#include "platform/Window.h"
#include "rfb/ClientConnection.h"
#include "rfb/SessionHost.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/TempDir.h"

namespace qvtest {

class TestHost : public SessionHost {
public:
    ViewerOptions& Options() override { return options; }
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
    std::mutex mutex;
    std::vector<ClientConnection*> sessions;
    int deregistered = 0;
    bool quitWhenEmpty = false;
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

class SessionTest : public testing::Test {
protected:
    void TearDown() override { ClientConnection::SetBannerWord("RFB"); }

    // Runs a session's start against the server; returns the exception text, or "" when
    // the handshake completed (the session is then left running in `started`).
    std::string StartAgainst(RfbTestServer& server, const char* kind = nullptr) {
        auto session = std::make_unique<ClientConnection>(&host, "127.0.0.1", server.Port());
        session->AdoptSocket(ConnectTo(server.Port()));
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
        (void)kind;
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
