// No secret anywhere: the real program runs a session through each kind of route that
// carries credentials, with every log it has at its most verbose, given its credentials
// the ways a user or an administrator gives them (the command line, stored settings). Then
// every file it wrote, its standard output and its standard error are searched for each
// password, each "user:password" in Base64 and the NTLM hashes and responses. (A login
// typed into the credentials dialog is searched for where the dialog can be answered by a
// script: the strategy's own tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "connect/BlowfishPasswordEncryptor.h"
#include "platform/Registry.h"
#include "tests/app/ViewerProcess.h"
#include "tests/support/DaemonStarted.h"
#include "tests/support/HttpProxyTestServer.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/PortForwardService.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/SecretScan.h"
#include "tests/support/SocksTestServer.h"
#include "tests/support/SquidPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFiles.h"
#include "tests/support/TinyproxyPeer.h"
#include "tests/support/TunnelTestServer.h"

namespace qvtest {
namespace {

// Distinctive enough that any hit is one of them. The server's challenge keys DES with the
// first eight characters, so its password is exactly eight.
constexpr const char* kServerPassword = "Pw7f3aSv";
constexpr const char* kBasicUser = "qv-basic-7f3a";
constexpr const char* kBasicPassword = "Pw-7f3a-Basic-c1d9";
constexpr const char* kNtlmUser = "QVDOM\\qv-ntlm-7f3a";
constexpr const char* kNtlmPassword = "Pw-7f3a-Ntlm-52e0";
constexpr const char* kSocksUser = "qv-socks-7f3a";
constexpr const char* kSocksPassword = "Pw-7f3a-Socks-8b4e";
constexpr const char* kTunnelUser = "qv-tunnel-7f3a";
constexpr const char* kTunnelPassword = "Pw-7f3a-Tunnel-e6a2";
constexpr const char* kSquidUser = "QVDOM\\qv-squid-7f3a";
constexpr const char* kSquidPassword = "Pw-7f3a-Squid-0d57";
constexpr const char* kPacUser = "qv-pac-7f3a";
constexpr const char* kPacPassword = "Pw-7f3a-Pac-3e7b";

// Every log at its most verbose: both loggers' levels as high as they go, the viewer's
// lines in a file of their own.
constexpr const char* kVerboseIni =
    "[Generale]\n"
    "DebugMode=2147483647\n"
    "[Viewer]\n"
    "FileName=viewer\n"
    "DebugMode=2147483647\n"
    "[qorview]\n"
    "DebugMode=2147483647\n";

enum class Route {
    kServerAuth,          // the server's password, stored
    kBasicProxy,          // -opt1 on the command line
    kNtlmProxy,           // "ProxyCredentials" stored for the machine
    kSocksRelay,          // the relay's login in the remembered mode
    kSocksThroughProxy,   // the relay's login remembered, the proxy's on the command line
    kTunnelThroughBasic,  // the tunnel through tinyproxy, -opt1
    kTunnelThroughNtlm,   // the tunnel through squid with NTLM, "ProxyCredentials"
    kPacScriptLogin,      // the automatic-configuration script's URL carries a login
};

struct RouteCase {
    const char* name;
    Route route;
};

void PrintTo(const RouteCase& c, std::ostream* out) {
    *out << c.name;
}

// Every credential of every route, in every form: a run must show none of them, its own
// or another's. squid's NTLM challenge is its own, so of its login only the hashes are
// known here; our proxy's challenge gives the responses too.
SecretSet AllSecrets(const std::array<std::uint8_t, 8>& challenge) {
    SecretSet secrets;
    secrets.AddText("server password", kServerPassword);
    secrets.AddBytes("server password", {kServerPassword, kServerPassword + 8});
    secrets.AddLogin("Basic proxy", kBasicUser, kBasicPassword);
    secrets.AddNtlmLogin("NTLM proxy", kNtlmUser, kNtlmPassword, challenge);
    secrets.AddLogin("SOCKS relay", kSocksUser, kSocksPassword);
    secrets.AddLogin("tunnel proxy", kTunnelUser, kTunnelPassword);
    secrets.AddNtlmLogin("squid", kSquidUser, kSquidPassword, challenge);
    secrets.AddLogin("PAC script", kPacUser, kPacPassword);
    return secrets;
}

class SecretsTest : public testing::TestWithParam<RouteCase> {
protected:
    SecretsTest() {
        std::filesystem::create_directories(env.File("home/.config"));
        std::filesystem::create_directories(env.File("tmp"));
        std::ofstream(env.File("Share.ini")) << kVerboseIni;
    }

    static std::vector<std::string> Opt1(const std::string& user, const std::string& password) {
        std::string text;
        EXPECT_TRUE(EncodeCredentials(user, password, kPassphrase, text));
        return {"-opt1", text};
    }

    // The proxy login an administrator provisions for the machine.
    static void StoreProxyCredentials(const std::string& user, const std::string& password) {
        std::string text;
        ASSERT_TRUE(EncodeCredentials(user, password, kPassphrase, text));
        ASSERT_TRUE(
            platform::RegSetString(platform::Hive::LocalMachine, kKey, "ProxyCredentials", text));
    }

    static void Remember(const std::string& mode) {
        ASSERT_TRUE(
            platform::RegSetString(platform::Hive::CurrentUser, kKey, "ConnectionMode", mode));
    }

    // The user's settings name an automatic-configuration script whose URL carries the
    // login its server asks for; the script names the proxy at `proxyPort`.
    static void ServePacScript(std::optional<HttpTestServer>& scripts, int proxyPort) {
        scripts.emplace([proxyPort](const HttpRequest& request) {
            HttpResponse answer;
            const auto given = request.headers.find("authorization");
            if (given == request.headers.end() ||
                given->second != BasicHeader(kPacUser, kPacPassword)) {
                answer.status = 401;
                answer.reason = "Unauthorized";
                answer.extraHeaders = {"WWW-Authenticate: Basic realm=\"pac\""};
                return answer;
            }
            answer.contentType = "application/x-ns-proxy-autoconfig";
            answer.body = "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:" +
                          std::to_string(proxyPort) + "'; }";
            return answer;
        });
        const std::string settings =
            "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
        ASSERT_TRUE(platform::RegSetDword(platform::Hive::CurrentUser, settings, "ProxyEnable", 0));
        std::vector<std::uint8_t> flags(12, 0);
        flags[8] = 4;  // "use the automatic configuration script"
        ASSERT_TRUE(platform::RegSetBinary(platform::Hive::CurrentUser, settings + "\\Connections",
                                           "DefaultConnectionSettings", flags));
        ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, settings, "AutoConfigURL",
                                           std::string("http://") + kPacUser + ":" + kPacPassword +
                                               "@127.0.0.1:" + std::to_string(scripts->Port()) +
                                               "/proxy.pac"));
    }

    // The port-forward service names a relay that takes the operator's name as its login
    // and reaches the server.
    static void ReachRelayThroughPortForward(std::optional<SocksTestServer>& relay,
                                             std::optional<PortForwardService>& service,
                                             int serverPort) {
        SocksServerConfig config;
        config.requireAuth = true;
        config.user = "op";
        config.password = "op";
        config.targetPort = serverPort;
        relay.emplace(config);
        service.emplace("127.0.0.1#" + std::to_string(relay->Port()) + "#0#0#");
    }

    static std::string BasicHeader(const std::string& user, const std::string& password) {
        const std::string login = user + ":" + password;
        return "Basic " + TestBase64Encode(std::vector<std::uint8_t>(login.begin(), login.end()));
    }

    static std::string At(int port) { return "127.0.0.1:" + std::to_string(port) + ":"; }

    // Runs the program to its end with every writer it has turned on and its home, its
    // configuration and its temporary files in the test's directory.
    std::optional<int> RunProgram(const std::vector<std::string>& args) {
        const std::string dir = env.Dir().Path();
        DaemonProcess process;
        if (!StartViewer(process, args, dir,
                         {"QORVIEW_DEBUG_OUTPUT=1", "QORVIEW_RECORD=" + dir + "/session.rec",
                          "QORVIEW_DUMP_IMAGE=" + dir + "/image.ppm", "HOME=" + dir + "/home",
                          "XDG_CONFIG_HOME=" + dir + "/home/.config", "TMPDIR=" + dir + "/tmp",
                          "XDG_RUNTIME_DIR=" + dir, "QORVIEW_GSETTINGS=", "http_proxy=",
                          "HTTP_PROXY=", "DISPLAY=", "QORVIEW_PRESENTER=headless"})) {
            ADD_FAILURE() << "qorview could not be started";
            return std::nullopt;
        }
        std::optional<int> code = process.WaitExit(60000);
        process.Stop(0);
        return code;
    }

    IsolatedTestEnv env;
};

TEST_P(SecretsTest, NoCredentialIsWrittenAnywhere) {
    const RouteCase& c = GetParam();
    ProvisionPassword(kServerPassword);
    RfbServerConfig serverConfig;
    serverConfig.securityType = 2;
    serverConfig.password = kServerPassword;
    serverConfig.holdMs = 300;
    RfbTestServer server(serverConfig);
    std::string serverHost = "127.0.0.1";
    std::vector<std::string> args;
    auto add = [&args](const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
    };

    // The peers of the route, and how a run proves it took the route.
    std::optional<HttpProxyTestServer> proxy;
    std::optional<SocksTestServer> relay;
    std::optional<TunnelTestServer> tunnel;
    std::optional<TinyproxyPeer> tinyproxy;
    std::optional<SquidPeer> squid;
    std::optional<HttpTestServer> scripts;
    std::optional<PortForwardService> portForward;
    std::string modeWord = "mode direct";
    auto makeProxy = [&](HttpProxyConfig::Auth auth, const char* user, const char* password) {
        HttpProxyConfig config;
        config.auth = auth;
        config.user = user;
        config.password = password;
        return static_cast<int>(proxy.emplace(config).Port());
    };
    auto makeRelay = [&] {
        SocksServerConfig config;
        config.requireAuth = true;
        config.user = kSocksUser;
        config.password = kSocksPassword;
        config.targetPort = server.Port();
        return static_cast<int>(relay.emplace(config).Port());
    };
    auto makeTunnel = [&] {
        tunnel.emplace();
        tunnel->SetPollTimeoutMs(500);
        return static_cast<int>(tunnel->Port());
    };
    switch (c.route) {
        case Route::kServerAuth:
            break;
        case Route::kBasicProxy: {
            const int port = makeProxy(HttpProxyConfig::Auth::kBasic, kBasicUser, kBasicPassword);
            Remember("3:" + At(port));
            add(Opt1(kBasicUser, kBasicPassword));
            modeWord = "mode PD";
            break;
        }
        case Route::kNtlmProxy: {
            const int port = makeProxy(HttpProxyConfig::Auth::kNtlm, kNtlmUser, kNtlmPassword);
            StoreProxyCredentials(kNtlmUser, kNtlmPassword);
            // The stored login is for a proxy the command line names.
            add({"-proxy", "127.0.0.1", "-port_prx", std::to_string(port)});
            Remember("3:" + At(port));
            modeWord = "mode PD";
            break;
        }
        case Route::kSocksRelay:
            Remember("2:" + At(makeRelay()) + "3:" + kSocksUser + ":" + kSocksPassword + ":");
            modeWord = "mode PF";
            break;
        case Route::kSocksThroughProxy: {
            const int port = makeProxy(HttpProxyConfig::Auth::kBasic, kBasicUser, kBasicPassword);
            Remember("4:" + At(port) + At(makeRelay()) + "3:" + kSocksUser + ":" + kSocksPassword +
                     ":");
            add(Opt1(kBasicUser, kBasicPassword));
            modeWord = "mode PD";
            break;
        }
        case Route::kTunnelThroughBasic:
            ASSERT_TRUE(Started(tinyproxy.emplace(kTunnelUser, kTunnelPassword)));
            Remember("5:" + At(tinyproxy->Port()) + At(makeTunnel()));
            add(Opt1(kTunnelUser, kTunnelPassword));
            modeWord = "mode TP";
            break;
        case Route::kTunnelThroughNtlm:
            ASSERT_TRUE(Started(squid.emplace()));
            StoreProxyCredentials(kSquidUser, kSquidPassword);
            add({"-proxy", "127.0.0.1", "-port_prx", std::to_string(squid->Port())});
            Remember("5:" + At(squid->Port()) + At(makeTunnel()));
            modeWord = "mode TP";
            break;
        case Route::kPacScriptLogin:
            ASSERT_TRUE(Started(tinyproxy.emplace(kTunnelUser, kTunnelPassword)));
            ServePacScript(scripts, tinyproxy->Port());
            serverHost = "qvrfb-behind-relay";
            ReachRelayThroughPortForward(relay, portForward, server.Port());
            add({"-morvane", "127.0.0.1", "-port_morvane", std::to_string(portForward->Port()),
                 "-operator", "op"});
            add(Opt1(kTunnelUser, kTunnelPassword));
            modeWord = "mode PD";
            break;
    }
    args.insert(args.begin(), {"-connect", serverHost, "-port", std::to_string(server.Port()),
                               "-user", "a#John#Smith*"});

    // What the test itself stored (a remembered relay login) is not the program's doing.
    const SecretSet secrets = AllSecrets(HttpProxyConfig().challenge);
    const std::map<std::string, int> before = CountSecretsUnder(secrets, env.Dir().Path());
    const std::optional<int> code = RunProgram(args);
    const std::string log = ReadFile(env.File("qorview.log"));
    const std::string output = ReadFile(env.File("stderr.txt"));
    EXPECT_EQ(code, std::optional<int>(0)) << output;
    ASSERT_TRUE(server.WaitForEnded(1, 5000)) << log;
    EXPECT_TRUE(server.Sessions()[0].authPassed) << log;
    EXPECT_NE(log.find("  " + modeWord), std::string::npos) << log;
    EXPECT_NE(log.find("] Connected\n"), std::string::npos) << log;
    if (relay) {
        ASSERT_FALSE(relay->Requests().empty()) << log;
    }
    if (tunnel) {
        EXPECT_EQ(tunnel->SessionsOpened(), 1) << log;
    }

    // Every writer had something to write, so an empty search proves nothing was hidden
    // (standard error holds the debugger output, which only some routes have).
    std::vector<std::string> scanned;
    const std::vector<std::string> hits =
        Added(before, CountSecretsUnder(secrets, env.Dir().Path(), &scanned));
    for (const char* written : {"qorview.log", "qorview-connect.log", "viewer.log", "session.rec",
                                "image.ppm", "user.reg"}) {
        EXPECT_FALSE(ReadFile(env.File(written)).empty()) << written;
    }
    EXPECT_TRUE(hits.empty()) << testing::PrintToString(hits) << "\nscanned "
                              << testing::PrintToString(scanned);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, SecretsTest,
    testing::Values(RouteCase{"ServerPassword", Route::kServerAuth},
                    RouteCase{"BasicProxy", Route::kBasicProxy},
                    RouteCase{"NtlmProxy", Route::kNtlmProxy},
                    RouteCase{"SocksRelay", Route::kSocksRelay},
                    RouteCase{"SocksThroughProxy", Route::kSocksThroughProxy},
                    RouteCase{"TunnelThroughBasicProxy", Route::kTunnelThroughBasic},
                    RouteCase{"TunnelThroughNtlmProxy", Route::kTunnelThroughNtlm},
                    RouteCase{"PacScriptWithLogin", Route::kPacScriptLogin}),
    [](const testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

// The search itself: each form of a planted secret is found, at any depth, in text and
// binary files alike, and counted; what was there before a run is told apart from what
// the run added.
TEST(SecretScanTest, FindsEveryFormOfAPlantedSecret) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("deep/er"));
    SecretSet secrets;
    secrets.AddLogin("proxy", "qv-user-7f3a", "Pw-7f3a-planted");
    secrets.AddNtlmLogin("ntlm", "DOM\\qv-user-7f3a", "Pw-7f3a-planted-n",
                         HttpProxyConfig().challenge);
    // Password, hex, HEX, Base64 and Basic; hashes and responses in four forms; type 3.
    ASSERT_EQ(secrets.Forms().size(), 5u + 5u + 4u * 4u + 1u);
    std::ofstream(dir.File("clean.log")) << "Pw-7f3a-plant and nothing else\n";
    std::ofstream(dir.File("kept.reg")) << "\"Mode\"=\"Pw-7f3a-planted\"\n";
    const std::map<std::string, int> before = CountSecretsUnder(secrets, dir.Path());
    EXPECT_EQ(before.size(), 1u);
    for (std::size_t i = 0; i < secrets.Forms().size(); ++i) {
        std::ofstream(dir.File("deep/er/f" + std::to_string(i)), std::ios::binary)
            << std::string("line\0\1\2 ", 9) << secrets.Forms()[i].bytes << " \xff tail";
    }
    std::ofstream(dir.File("kept.reg"), std::ios::app) << "\"Copy\"=\"Pw-7f3a-planted\"\n";

    const std::map<std::string, int> after = CountSecretsUnder(secrets, dir.Path());
    for (std::size_t i = 0; i < secrets.Forms().size(); ++i) {
        const std::string where = "deep/er/f" + std::to_string(i) + ": " + secrets.Forms()[i].what;
        EXPECT_EQ(after.count(where), 1u) << where;
    }
    const std::vector<std::string> added = Added(before, after);
    EXPECT_NE(std::find(added.begin(), added.end(), "kept.reg: proxy password (2x)"), added.end())
        << testing::PrintToString(added);
    for (const std::string& hit : added) {
        EXPECT_EQ(hit.find("clean.log"), std::string::npos) << hit;
    }
}

}  // namespace
}  // namespace qvtest
