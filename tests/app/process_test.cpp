// The program as a user's agent starts it: a full command line against our loopback
// server, with its exit code, log file, registry and agent notifications; and the ways out
// of a restrictive network that a remembered connection mode takes, through the real
// tinyproxy, squid and dante daemons and our loopback HTTP tunnel server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "connect/BlowfishPasswordEncryptor.h"
#include "platform/AgentEndpoint.h"
#include "platform/Registry.h"
#include "platform/Time.h"
#include "tests/app/ViewerProcess.h"
#include "tests/support/DaemonStarted.h"
#include "tests/support/DantePeer.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/PortForwardService.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/SocksTestServer.h"
#include "tests/support/SquidPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFiles.h"
#include "tests/support/TinyproxyPeer.h"
#include "tests/support/TunnelTestServer.h"

namespace qvtest {
namespace {

class ProcessTest : public testing::Test {
protected:
    // "-opt1" and its credential text, enciphered under the machine's passphrase.
    std::vector<std::string> Opt1(const std::string& user, const std::string& password) {
        std::string text;
        EXPECT_TRUE(EncodeCredentials(user, password, kPassphrase, text));
        return {"-opt1", text};
    }

    // A server that asks for VNC Authentication with the password provisioned for the
    // program, under the machine's passphrase (which -opt1's credential text needs too).
    static RfbServerConfig ProvisionedServer() {
        ProvisionPassword("s3cret");
        RfbServerConfig config;
        config.securityType = 2;
        config.password = "s3cret";
        config.holdMs = 300;
        return config;
    }

    // Runs qorview against a fresh server with `stored` as the remembered mode and the
    // extra arguments (no -proxy: the mode carries the way), and checks that it connected
    // that way: exit code 0, the server's record, the mode's log line, the mode kept.
    // Returns the log.
    std::string RunThroughStoredMode(const std::string& stored,
                                     const std::vector<std::string>& extra,
                                     const std::string& modeLine, int modeLineCount = 1) {
        RfbTestServer server(ProvisionedServer());
        const std::string value = Replace(stored, "<server>", std::to_string(server.Port()));
        EXPECT_TRUE(
            platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode", value));
        std::vector<std::string> args = {"-connect", "127.0.0.1",
                                         "-port",    std::to_string(server.Port()),
                                         "-user",    "a#John#Smith*"};
        args.insert(args.end(), extra.begin(), extra.end());
        RunResult run = RunViewer(args, env.Dir().Path());
        const std::string log = ReadFile(env.File("qorview.log"));
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_TRUE(server.WaitForEnded(1, 5000)) << log;
        std::vector<RfbSessionRecord> sessions = server.Sessions();
        EXPECT_EQ(sessions.size(), 1u) << log;
        if (!sessions.empty()) {
            EXPECT_TRUE(sessions[0].authPassed);
            EXPECT_EQ(sessions[0].clientInit.size(), 25u);
            EXPECT_EQ(sessions[0].UserName(), "JohnSmith");
        }
        const std::string line =
            "Connecting to <127.0.0.1>:<" + std::to_string(server.Port()) + ">  " + modeLine + "\n";
        EXPECT_EQ(Count(log, line), modeLineCount) << line << log;
        EXPECT_EQ(Count(log, "mode direct"), 0) << log;
        EXPECT_NE(log.find("] Connected\n"), std::string::npos) << log;
        std::string kept;
        EXPECT_TRUE(
            platform::RegQueryString(platform::Hive::CurrentUser, kKey, "ConnectionMode", kept));
        EXPECT_EQ(kept, value);
        return log;
    }

    // The executable alone, copied into the test's directory without the modules that sit
    // beside it; "" when the copy could not be made.
    std::string ExecutableAlone() {
        const std::string copy = env.File("qorview");
        {
            std::ifstream in(QORVIEW_BIN, std::ios::binary);
            std::ofstream out(copy, std::ios::binary);
            out << in.rdbuf();
            if (!in || !out) {
                return "";
            }
        }
        return ::chmod(copy.c_str(), 0755) == 0 ? copy : "";
    }

    static std::string Replace(std::string text, const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), to);
            at += to.size();
        }
        return text;
    }

    IsolatedTestEnv env;
    ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", env.Dir().Path()};
    ScopedEnv display{"DISPLAY", std::nullopt};
    ScopedEnv qpa{"QT_QPA_PLATFORM", std::nullopt};
};

TEST_F(ProcessTest, CompletesHandshakeRemembersModeAndExitsWithServer) {
    ProvisionPassword("s3cret");
    platform::AgentEndpoint agent("Tessaron Internet Agent Dialog");
    RfbServerConfig config;
    config.securityType = 2;
    config.password = "s3cret";
    config.holdMs = 300;
    for (const char* banner :
         {"RFB 003.003\n", "RFB 003.007\n", "RFB 003.008\n", "RFB 003.889\n"}) {
        config.banner = banner;
        RfbTestServer server(config);
        RunResult run = RunViewer({"-connect", "127.0.0.1", "-port", std::to_string(server.Port()),
                                   "-user", "a#John#Smith*"},
                                  env.Dir().Path());
        EXPECT_EQ(run.exitCode, 0) << banner << run.stderrText;
        ASSERT_TRUE(server.WaitForEnded(1, 5000));
        RfbSessionRecord r = server.Sessions()[0];
        EXPECT_TRUE(r.authPassed) << banner;
        ASSERT_EQ(r.clientInit.size(), 25u);
        EXPECT_EQ(r.UserName(), "JohnSmith");

        std::string mode;
        EXPECT_TRUE(
            platform::RegQueryString(platform::Hive::CurrentUser, kKey, "ConnectionMode", mode));
        EXPECT_EQ(mode, "0:");
        // The start registered the bell's sound event.
        std::string label;
        EXPECT_TRUE(platform::RegQueryString(platform::Hive::CurrentUser,
                                             "AppEvents\\EventLabels\\PelmarBell", "", label));
        EXPECT_EQ(label, "Bell");

        std::string message;
        ASSERT_TRUE(agent.Receive(message, 5000));
        EXPECT_EQ(message, "WM_DEMO_CONNECTED 0 0");
        ASSERT_TRUE(agent.Receive(message, 5000));
        EXPECT_EQ(message, "WM_DEMO_SHUTDOWN 0 0");
    }
    const std::string log = ReadFile(env.File("qorview.log"));
    // One file per run: the last run's lines only.
    EXPECT_NE(log.find("] Connected\n"), std::string::npos) << log;
    // dd/mm/yyyy hh:mm:ss,mmm [thread] qorview INFO [sc][XXXXXXXX] text
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(
            R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d,[ \d]{2}\d \[\d+\] qorview INFO \[sc\]\[[0-9A-F]{8}\] Connecting to <127\.0\.0\.1>:<\d+>  mode direct$)",
            std::regex::multiline)))
        << log;
    EXPECT_NE(log.find("qorview INFO [vs]["), std::string::npos) << log;

    // Beside it, the transcript of each of the four runs, the newest without a number.
    const std::string transcript = ReadFile(env.File("qorview-connect.log"));
    EXPECT_TRUE(std::regex_search(
        transcript,
        std::regex(
            R"(^qorview \S+ connection transcript, run started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\n)"
            R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  \+\d+\.\d{3}s  Connecting to <127\.0\.0\.1>:<\d+>  mode direct\n)")))
        << transcript;
    EXPECT_TRUE(platform::FileExists(env.File("qorview-connect.3.log")));
    EXPECT_FALSE(platform::FileExists(env.File("qorview-connect.4.log")));
}

TEST_F(ProcessTest, AuthenticationFailureIsTriedThreeTimes) {
    ProvisionPassword("wrong");
    RfbServerConfig config;
    config.securityType = 2;
    config.password = "right";
    RfbTestServer server(config);
    RunResult run = RunViewer({"-connect", "127.0.0.1", "-port", std::to_string(server.Port())},
                              env.Dir().Path());
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    ASSERT_TRUE(server.WaitForEnded(3, 5000));
    EXPECT_EQ(server.ConnectionCount(), 3u);
}

TEST_F(ProcessTest, ArgumentErrorsGoToStandardError) {
    RunResult run = RunViewer({"-color", "24", "-port", "70000", "-connect"}, env.Dir().Path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.stderrText.find("Argument error: Illegal color depth in bits\n"),
              std::string::npos)
        << run.stderrText;
    EXPECT_NE(run.stderrText.find("Argument error: Illegal port number\n"), std::string::npos);
    EXPECT_NE(run.stderrText.find("Argument error: No address specified\n"), std::string::npos);
}

TEST_F(ProcessTest, StoredProxyModeThroughTinyproxyWithBasic) {
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    const std::string proxy = "<127.0.0.1>:<" + std::to_string(tinyproxy.Port()) + ">";
    const std::string log = RunThroughStoredMode(
        "3:127.0.0.1:" + std::to_string(tinyproxy.Port()) + ":",
        Opt1(TinyproxyPeer::kUser, TinyproxyPeer::kPassword), "mode PD " + proxy);
    EXPECT_EQ(Count(log, "PD connection failed"), 0) << log;
    EXPECT_EQ(Count(log, TinyproxyPeer::kPassword), 0) << log;
    EXPECT_NE(tinyproxy.Diagnostics().find("Request (file descriptor"), std::string::npos)
        << tinyproxy.Diagnostics();
}

TEST_F(ProcessTest, StoredProxyModeThroughSquidWithNtlm) {
    SquidPeer squid;
    ASSERT_TRUE(Started(squid));
    const std::string proxy = "<127.0.0.1>:<" + std::to_string(squid.Port()) + ">";
    // squid names NTLM in its first answer; the credentials round runs the exchange.
    const std::string log =
        RunThroughStoredMode("3:127.0.0.1:" + std::to_string(squid.Port()) + ":",
                             Opt1("QORDOM\\alice", "SecREt01"), "mode PD " + proxy, 2);
    EXPECT_EQ(Count(log, "PD connection failed: -407\n"), 1) << log;
    EXPECT_NE(log.find("PDC: doNTLM 2"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "SecREt01"), 0) << log;
    // The transcript tells the same story, without the login.
    const std::string transcript = ReadFile(env.File("qorview-connect.log"));
    EXPECT_EQ(Count(transcript, "mode PD " + proxy + "\n"), 2) << transcript;
    EXPECT_EQ(Count(transcript, "  PD connection failed: -407\n"), 1) << transcript;
    EXPECT_EQ(Count(transcript, "SecREt01"), 0) << transcript;
}

TEST_F(ProcessTest, StoredRelayModesThroughDante) {
    DantePeer dante;
    ASSERT_TRUE(Started(dante));
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    const std::string relay = "127.0.0.1:" + std::to_string(dante.Port()) +
                              ":3:" + DantePeer::kUser + ":" + DantePeer::kPassword + ":";
    const std::string relayLine = "<127.0.0.1>:<" + std::to_string(dante.Port()) + ">";

    // Straight to the relay.
    std::string log = RunThroughStoredMode("2:" + relay, {}, "mode PF " + relayLine);
    EXPECT_NE(log.find("CSP: sending authentication ..."), std::string::npos) << log;
    EXPECT_EQ(Count(log, DantePeer::kPassword), 0) << log;

    // To the relay through the HTTP proxy.
    const std::string proxy = "127.0.0.1:" + std::to_string(tinyproxy.Port()) + ":";
    log = RunThroughStoredMode(
        "4:" + proxy + relay, Opt1(TinyproxyPeer::kUser, TinyproxyPeer::kPassword),
        "mode PD <127.0.0.1>:<" + std::to_string(tinyproxy.Port()) + "> " + relayLine);
    EXPECT_NE(log.find("SS5PDC: auth <qvsockstest>"), std::string::npos) << log;
    EXPECT_EQ(Count(log, DantePeer::kPassword), 0) << log;
    EXPECT_EQ(Count(log, TinyproxyPeer::kPassword), 0) << log;

    // dante saw the test account log in both times.
    const std::string danteLog = dante.Diagnostics();
    EXPECT_EQ(Count(danteLog, "tcp/connect [: username%qvsockstest@"), 2) << danteLog;
}

TEST_F(ProcessTest, ObfuscatedSessionCompletesTheHandshake) {
    RfbServerConfig config;
    config.obfuscated = true;
    config.holdMs = 300;
    RfbTestServer server(config);
    RunResult run = RunViewer({"-connect", "127.0.0.1", "-port", std::to_string(server.Port()),
                               "-user", "a#John#Smith*", "-obf", "1"},
                              env.Dir().Path());
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    ASSERT_TRUE(server.WaitForEnded(1, 5000));
    RfbSessionRecord r = server.Sessions()[0];
    // The server's record holds the bytes unscrambled.
    EXPECT_EQ(r.clientBanner, "QVX 003.008\n");
    EXPECT_TRUE(r.authPassed);
    EXPECT_TRUE(r.handshakeComplete);
    EXPECT_EQ(r.UserName(), "JohnSmith");
    const std::string log = ReadFile(env.File("qorview.log"));
    EXPECT_EQ(Count(log, "  mode direct\n"), 1) << log;
}

// Where the Qt presenter's module is missing from beside the executable, a run that asks
// for it says so on standard error and goes on headless.
TEST_F(ProcessTest, MissingQtModuleIsToldAndTheRunGoesOnHeadless) {
    const std::string bin = QORVIEW_BIN;
    if (!platform::FileExists(bin.substr(0, bin.rfind('/')) + "/qorview-qt.so")) {
        GTEST_SKIP() << "built without the Qt presenter";
    }
    const std::string copy = ExecutableAlone();
    ASSERT_FALSE(copy.empty());
    RfbServerConfig config;
    config.holdMs = 300;
    RfbTestServer server(config);
    DaemonProcess process;
    ASSERT_TRUE(process.Spawn(
        {copy, "-connect", "127.0.0.1", "-port", std::to_string(server.Port())},
        env.File("stderr.txt"), {"QORVIEW_PRESENTER=qt", "QT_QPA_PLATFORM=offscreen"}));
    const std::optional<int> code = process.WaitExit(60000);
    process.Stop(0);
    const std::string stderrText = ReadFile(env.File("stderr.txt"));
    EXPECT_EQ(code, std::optional<int>(0)) << stderrText;
    EXPECT_NE(stderrText.find("qorview: the Qt presenter is not available: " + env.File("") +
                              "qorview-qt.so: cannot open shared object file"),
              std::string::npos)
        << stderrText;
    ASSERT_TRUE(server.WaitForEnded(1, 5000));
    EXPECT_TRUE(server.Sessions()[0].handshakeComplete);
}

// The remembered tunnel modes: the whole session (handshake with VNC Authentication,
// ClientInit, the server's hang-up) runs through the loopback tunnel server, directly and
// through the real tinyproxy.
TEST_F(ProcessTest, RememberedTunnelCarriesTheSession) {
    TunnelTestServer tunnel;
    tunnel.SetPollTimeoutMs(500);
    const std::string items = "127.0.0.1:" + std::to_string(tunnel.Port()) + ":";
    const std::string log = RunThroughStoredMode(
        "1:" + items, {}, "mode tunneler <127.0.0.1>:<" + std::to_string(tunnel.Port()) + ">");
    EXPECT_EQ(tunnel.SessionsOpened(), 1) << log;
    EXPECT_NE(log.find("Connect: TUNNELER"), std::string::npos) << log;
    // The client's messages went up in send requests, the server's came down in recvs.
    std::size_t sends = 0;
    std::size_t recvs = 0;
    for (const auto& r : tunnel.Requests()) {
        sends += r.verb == "send" ? 1 : 0;
        recvs += r.verb == "recv" ? 1 : 0;
    }
    EXPECT_GE(sends, 3u);
    EXPECT_GE(recvs, 3u);
}

TEST_F(ProcessTest, RememberedTunnelThroughTinyproxyWithBasic) {
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    TunnelTestServer tunnel;
    tunnel.SetPollTimeoutMs(500);
    const std::string proxy = "127.0.0.1:" + std::to_string(tinyproxy.Port()) + ":";
    const std::string items = "127.0.0.1:" + std::to_string(tunnel.Port()) + ":";
    const std::string log = RunThroughStoredMode(
        "5:" + proxy + items, Opt1(TinyproxyPeer::kUser, TinyproxyPeer::kPassword),
        "mode TP <127.0.0.1>:<" + std::to_string(tunnel.Port()) + "> <127.0.0.1>:<" +
            std::to_string(tinyproxy.Port()) + ">");
    EXPECT_EQ(tunnel.SessionsOpened(), 1) << log;
    EXPECT_EQ(Count(log, TinyproxyPeer::kPassword), 0) << log;
    EXPECT_EQ(Count(log, "tunneler proxy connection failed"), 0) << log;
    EXPECT_NE(tinyproxy.Diagnostics().find("/hc/"), std::string::npos) << tinyproxy.Diagnostics();
}

// The proxy comes from a PAC script the user's settings name: the program downloads it
// (libcurl, loaded then) and evaluates it (in the PAC engine's program). The server's
// name resolves nowhere, so the direct attempt fails and the relay the port-forward
// service names carries the session: through the script's proxy when the engine
// answers, straight when its program is missing and the evaluation fails as without an
// engine.
struct PacRunCase {
    const char* name;
    bool engineMissing;
};

void PrintTo(const PacRunCase& c, std::ostream* out) {
    *out << c.name;
}

class PacScriptRunTest : public ProcessTest, public testing::WithParamInterface<PacRunCase> {};

TEST_P(PacScriptRunTest, RelayCarriesTheSessionAndIsRemembered) {
    const PacRunCase& c = GetParam();
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    const std::string proxy = "<127.0.0.1>:<" + std::to_string(tinyproxy.Port()) + ">";
    HttpTestServer scripts([&](const HttpRequest&) {
        HttpResponse answer;
        answer.contentType = "application/x-ns-proxy-autoconfig";
        answer.body = "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:" +
                      std::to_string(tinyproxy.Port()) + "; DIRECT'; }";
        return answer;
    });
    const std::string settings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    // No manual proxy; the connection's flags say "use the automatic configuration script".
    ASSERT_TRUE(platform::RegSetDword(platform::Hive::CurrentUser, settings, "ProxyEnable", 0));
    std::vector<std::uint8_t> flags(12, 0);
    flags[8] = 4;
    ASSERT_TRUE(platform::RegSetBinary(platform::Hive::CurrentUser, settings + "\\Connections",
                                       "DefaultConnectionSettings", flags));
    ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, settings, "AutoConfigURL",
                                       scripts.BaseUrl() + "/proxy.pac"));
    RfbTestServer server(ProvisionedServer());
    SocksServerConfig relayConfig;
    relayConfig.requireAuth = true;
    relayConfig.user = "op";
    relayConfig.password = "op";
    relayConfig.targetPort = server.Port();
    SocksTestServer relay(relayConfig);
    const std::string relayAt = "<127.0.0.1>:<" + std::to_string(relay.Port()) + ">";
    PortForwardService service("127.0.0.1#" + std::to_string(relay.Port()) + "#0#0#");

    const std::string program = c.engineMissing ? ExecutableAlone() : QORVIEW_BIN;
    ASSERT_FALSE(program.empty());
    std::vector<std::string> argv = {program,
                                     "-connect",
                                     "qvrfb-behind-relay",
                                     "-port",
                                     std::to_string(server.Port()),
                                     "-morvane",
                                     "127.0.0.1",
                                     "-port_morvane",
                                     std::to_string(service.Port()),
                                     "-operator",
                                     "op"};
    for (const std::string& word : Opt1(TinyproxyPeer::kUser, TinyproxyPeer::kPassword)) {
        argv.push_back(word);
    }
    DaemonProcess process;
    ASSERT_TRUE(process.Spawn(argv, env.File("stderr.txt")));
    const std::optional<int> code = process.WaitExit(60000);
    process.Stop(0);
    const std::string stderrText = ReadFile(env.File("stderr.txt"));
    const std::string log = ReadFile(env.File("qorview.log"));
    EXPECT_EQ(code, std::optional<int>(0)) << stderrText << log;
    ASSERT_TRUE(server.WaitForEnded(1, 5000)) << log;
    EXPECT_TRUE(server.Sessions()[0].authPassed);
    EXPECT_EQ(service.Requests(), 1) << log;
    EXPECT_EQ(scripts.Requests().size(), 1u) << log;
    EXPECT_NE(log.find("IE Settings: PAC: " + scripts.BaseUrl() + "/proxy.pac"), std::string::npos)
        << log;
    EXPECT_NE(log.find("] Connected\n"), std::string::npos) << log;
    EXPECT_EQ(Count(log, TinyproxyPeer::kPassword), 0) << log;

    std::string kept;
    EXPECT_TRUE(
        platform::RegQueryString(platform::Hive::CurrentUser, kKey, "ConnectionMode", kept));
    const std::string relayItems = "127.0.0.1:" + std::to_string(relay.Port()) + ":3:op::";
    if (c.engineMissing) {
        EXPECT_NE(stderrText.find("qorview: the PAC engine is not available: " +
                                  env.File("qorview-pac") + ": No such file or directory"),
                  std::string::npos)
            << stderrText;
        EXPECT_NE(log.find("IE Settings: -ERROR- script evaluation failed: "), std::string::npos)
            << log;
        // As for any script that does not evaluate, the user is asked for the proxy; with
        // nobody at a display the question counts as cancelled.
        EXPECT_NE(log.find("Discover Explorer Settings failed: -6"), std::string::npos) << log;
        EXPECT_NE(log.find("Pressed 'Cancel' on Proxy Required (1)"), std::string::npos) << log;
        EXPECT_EQ(Count(log, "  mode PF " + relayAt + "\n"), 1) << log;
        EXPECT_EQ(Count(log, "mode PD"), 0) << log;
        EXPECT_EQ(kept, "2:" + relayItems);
    } else {
        EXPECT_EQ(Count(stderrText, "not available"), 0) << stderrText;
        EXPECT_NE(log.find("Found Explorer automatic settings: PROXY " + proxy), std::string::npos)
            << log;
        EXPECT_EQ(Count(log, "  mode PD " + proxy + " " + relayAt + "\n"), 1) << log;
        EXPECT_EQ(kept, "4:127.0.0.1:" + std::to_string(tinyproxy.Port()) + ":" + relayItems);
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, PacScriptRunTest,
                         testing::Values(PacRunCase{"Present", false},
                                         PacRunCase{"ProgramMissing", true}),
                         [](const testing::TestParamInfo<PacRunCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace qvtest
