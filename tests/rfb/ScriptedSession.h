// A fixture for whole sessions against the scripted test server: the script runs on the
// server's thread with the live session at hand, and the test thread drives the GUI side
// until the session is gone.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/rfb/SessionFixture.h"
#include "tests/support/Ppm.h"
#include "tests/support/RfbScript.h"

namespace qvtest {

using Script = std::function<void(RfbServerSession&, ClientConnection&)>;

// The local image as the session holds it, soft cursor included.
inline Image LocalImage(ClientConnection& session) {
    omni_mutex_lock lock(session.ImageLock());
    return ImageFromSurface(session.Image());
}

class ScriptedSessionTest : public SessionTest {
protected:
    // Starts a session against a scripted server, runs the script on the server's thread
    // (with the live session at hand) and drives the GUI side until the session is gone;
    // the server hangs up when the script returns.
    std::shared_ptr<RfbServerSession> Run(Script script, RfbServerConfig config = {},
                                          RfbSessionOptions sessionOptions = {}) {
        std::atomic<ClientConnection*> live{nullptr};
        config.holdMs = 0;
        RfbScriptServer server(
            config,
            [&](RfbServerSession& s) {
                while (live == nullptr) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                script(s, *live);
            },
            sessionOptions);
        const std::string error = StartAgainst(server.Server());
        EXPECT_EQ(error, "");
        if (!error.empty()) {
            return nullptr;
        }
        live = started;
        EXPECT_EQ(RunUntilQuit(), 0);
        EXPECT_EQ(host.Live(), 0);
        return server.WaitForSession(0, 5000);
    }

    // True once the update answered last has been processed: the client asked for the
    // next one (answered updates leave no request outstanding until then).
    static bool Processed(RfbServerSession& s) {
        for (int i = 0; i < 2500; ++i) {
            if (s.OutstandingRequests() >= 1) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

}  // namespace qvtest
