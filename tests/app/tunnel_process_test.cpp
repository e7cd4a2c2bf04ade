// The program as a user's agent starts it, with a remembered tunnel mode: the whole
// session (handshake with VNC Authentication, ClientInit, the server's hang-up) runs
// through the loopback tunnel server, directly and through the real tinyproxy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "connect/BlowfishPasswordEncryptor.h"
#include "platform/Registry.h"
#include "tests/app/ViewerProcess.h"
#include "tests/support/DaemonStarted.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TinyproxyPeer.h"
#include "tests/support/TunnelTestServer.h"

namespace qvtest {
namespace {

class TunnelProcessTest : public testing::Test {
protected:
    TunnelProcessTest() { tunnel.SetPollTimeoutMs(500); }

    // Runs qorview against a fresh server with `stored` as the remembered mode ("<tunnel>"
    // stands for the tunnel server's host and port items) and checks that the session ran
    // through the tunnel. Returns the log.
    std::string RunThroughTunnel(const std::string& stored, const std::vector<std::string>& extra,
                                 const std::string& modeLine) {
        ProvisionPassword("s3cret");
        RfbServerConfig config;
        config.securityType = 2;
        config.password = "s3cret";
        config.holdMs = 300;
        RfbTestServer server(config);

        std::string value = stored;
        const std::string items = "127.0.0.1:" + std::to_string(tunnel.Port()) + ":";
        value.replace(value.find("<tunnel>"), 8, items);
        EXPECT_TRUE(
            platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode", value));
        std::vector<std::string> args = {"-connect", "127.0.0.1",
                                         "-port",    std::to_string(server.Port()),
                                         "-user",    "a#John#Smith*"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The run gets the isolated directory, so the log is read from that same directory.
        RunResult run = RunViewer(args, env.Dir().Path());
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const std::string log = ReadFile(env.File("qorview.log"));
        // Waits up to 5000 ms for one session to end.
        EXPECT_TRUE(server.WaitForEnded(1, 5000)) << log;
        std::vector<RfbSessionRecord> sessions = server.Sessions();
        EXPECT_EQ(sessions.size(), 1u) << log;
        if (!sessions.empty()) {
            EXPECT_TRUE(sessions[0].authPassed);
            EXPECT_EQ(sessions[0].clientInit.size(), 25u);
            // The server reports "JohnSmith" for the -user value "a#John#Smith*".
            EXPECT_EQ(sessions[0].UserName(), "JohnSmith");
        }
        // Exactly one tunnel session proves the whole RFB exchange shared a single tunnel rather
        // than one per attempt.
        EXPECT_EQ(tunnel.SessionsOpened(), 1) << log;
        const std::string line =
            "Connecting to <127.0.0.1>:<" + std::to_string(server.Port()) + ">  " + modeLine;
        // The connecting line with the expected mode appears exactly once, so the remembered mode
        // succeeded on its first attempt.
        EXPECT_EQ(Count(log, line), 1) << line << "\n" << log;
        // No direct attempt was logged, so the remembered mode was used before any fallback.
        EXPECT_EQ(Count(log, "mode direct"), 0) << log;
        EXPECT_NE(log.find("] Connected\n"), std::string::npos) << log;
        std::string kept;
        EXPECT_TRUE(
            platform::RegQueryString(platform::Hive::CurrentUser, kKey, "ConnectionMode", kept));
        // A successful run leaves the remembered mode exactly as it was stored.
        EXPECT_EQ(kept, value);
        return log;
    }

    IsolatedTestEnv env;
    // XDG_RUNTIME_DIR points at the isolated directory, and DISPLAY and QT_QPA_PLATFORM are unset,
    // so the viewer starts with no display.
    ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", env.Dir().Path()};
    ScopedEnv display{"DISPLAY", std::nullopt};
    ScopedEnv qpa{"QT_QPA_PLATFORM", std::nullopt};
    TunnelTestServer tunnel;
};

TEST_F(TunnelProcessTest, RememberedTunnelCarriesTheSession) {
    const std::string log = RunThroughTunnel(
        "1:<tunnel>", {}, "mode tunneler <127.0.0.1>:<" + std::to_string(tunnel.Port()) + ">");
    EXPECT_NE(log.find("Connect: TUNNELER"), std::string::npos) << log;
    // The client's messages went up in send requests, the server's came down in recvs.
    std::size_t sends = 0;
    std::size_t recvs = 0;
    // Each request the tunnel server recorded is counted by its verb, send or recv.
    for (const auto& r : tunnel.Requests()) {
        sends += r.verb == "send" ? 1 : 0;
        recvs += r.verb == "recv" ? 1 : 0;
    }
    // At least three of each verb means several messages passed in both directions through the
    // tunnel, not just one exchange.
    EXPECT_GE(sends, 3u);
    EXPECT_GE(recvs, 3u);
}

TEST_F(TunnelProcessTest, RememberedTunnelThroughTinyproxyWithBasic) {
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    std::string credentials;
    // The encoded proxy login goes to the viewer through -opt1, so the password never appears on
    // the command line in plain form.
    ASSERT_TRUE(EncodeCredentials(TinyproxyPeer::kUser, TinyproxyPeer::kPassword, kPassphrase,
                                  credentials));
    const std::string proxy = "127.0.0.1:" + std::to_string(tinyproxy.Port()) + ":";
    const std::string log =
        RunThroughTunnel("5:" + proxy + "<tunnel>", {"-opt1", credentials},
                         "mode TP <127.0.0.1>:<" + std::to_string(tunnel.Port()) +
                             "> <127.0.0.1>:<" + std::to_string(tinyproxy.Port()) + ">");
    // The decoded proxy password is never written to the log.
    EXPECT_EQ(Count(log, TinyproxyPeer::kPassword), 0) << log;
    EXPECT_EQ(Count(log, "tunneler proxy connection failed"), 0) << log;
    // A "/hc/" request in tinyproxy's diagnostics shows the tunnel traffic actually passed through
    // the proxy.
    EXPECT_NE(tinyproxy.Diagnostics().find("/hc/"), std::string::npos) << tinyproxy.Diagnostics();
}

}  // namespace
}  // namespace qvtest
