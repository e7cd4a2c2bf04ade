// The strategy's fallback against real peers on loopback: the RFB server is named by a
// host that only the relay (or the tunnel server, or the proxy) knows, so the direct
// attempt fails and each later step is reached for real. The proxy comes from the
// environment, GNOME's settings, a PAC script or WPAD, or from the user; the proxies
// are tinyproxy (Basic) and squid (NTLM), the relays dante and our SOCKS server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/Browser.h"
#include "net/ExtVSocket.h"
#include "platform/Registry.h"
#include "platform/Window.h"
#include "tests/connect/ConnectorFixture.h"
#include "tests/support/DaemonStarted.h"
#include "tests/support/DantePeer.h"
#include "tests/support/HttpProxyTestServer.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/PortForwardService.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/SocksTestServer.h"
#include "tests/support/SquidPeer.h"
#include "tests/support/TinyproxyPeer.h"
#include "tests/support/TunnelTestServer.h"

namespace qvtest {
namespace {

// Resolved by nobody but the peers told so: the direct attempt cannot reach it.
constexpr const char* kHiddenServer = "qvrfb-behind-relay";
constexpr const char* kHiddenRelay = "qvrelay-behind-proxy";

// A run that should have connected before it asks the user is ended there.
constexpr const char* kLastTry = "Last try, require a custom proxy";

const char kSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char kConnectionsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

class FallbackTest : public ConnectorFixture {
protected:
    FallbackTest() {
        connector->SetServerHost(kHiddenServer);
        connector->SetServerPort(rfb.Port());
        connector->SetTunnelThreadFlags(3, true);
        // As the application sets them: the operator's name is the relay's login.
        connector->SetPortForward("", 0, 0, "op", "op");
        relayConfig.requireAuth = true;
        relayConfig.user = "op";
        relayConfig.password = "op";
        relayConfig.targetPort = rfb.Port();
    }
    ~FallbackTest() override { Browser::SetWpadUrlForTesting(""); }

    static std::string Banner(ExtVSocket& socket) {
        char banner[12];
        if (!socket.ReadExact(banner, 12, nullptr)) {
            return "<nothing>";
        }
        return std::string(banner, 12);
    }

    static std::string Endpoint(const std::string& host, int port) {
        return "<" + host + ">:<" + std::to_string(port) + ">";
    }

    // The relay as a successful retrieval leaves it.
    void KnowRelay(const std::string& host, int port, const std::string& user = "op",
                   const std::string& password = "op") {
        connector->SetPortForward(host, port, 3, user, password);
    }

    void UseProxyFromCommandLine(int port) {
        connector->SetProxyHost("127.0.0.1");
        connector->SetProxyPort(port);
        connector->SetManualProxy(true);
    }

    std::string DetailText() { return platform::GetWindowText(connector->Splash()->DetailPane()); }

    // Every line in the log, once each; none of `absent`.
    void ExpectLog(const std::vector<std::string>& lines,
                   const std::vector<std::string>& absent = {}) {
        const std::string text = LogText();
        for (const std::string& line : lines) {
            EXPECT_EQ(Count(text, line), 1) << line << "\n" << text;
        }
        for (const std::string& line : absent) {
            EXPECT_EQ(Count(text, line), 0) << line << "\n" << text;
        }
    }

    // Runs `action` on a thread of its own once `ready` holds (polled, up to a minute).
    void WhenReady(std::function<bool()> ready, std::function<void()> action) {
        helper = std::thread([this, ready, action] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!stopCanceller && std::chrono::steady_clock::now() < end) {
                if (ready()) {
                    action();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }

    void TearDown() override {
        stopCanceller = true;
        if (helper.joinable()) {
            helper.join();
        }
    }

    RfbTestServer rfb;
    SocksServerConfig relayConfig;
    std::thread helper;
};

// A stand-in gsettings that reports a manual HTTP proxy.
std::string FakeGnomeProxy(const TempDir& dir, int port) {
    const std::string path = dir.File("gsettings");
    std::ofstream script(path);
    script << "#!/bin/sh\n"
           << "cat <<'EOF'\n"
           << "org.gnome.system.proxy autoconfig-url ''\n"
           << "org.gnome.system.proxy mode 'manual'\n"
           << "org.gnome.system.proxy.http host '127.0.0.1'\n"
           << "org.gnome.system.proxy.http port " << port << "\n"
           << "EOF\n";
    script.close();
    ::chmod(path.c_str(), 0755);
    return path;
}

void SetConnectionFlags(std::uint8_t flags) {
    std::vector<std::uint8_t> value(12, 0);
    value[8] = flags;
    ASSERT_TRUE(platform::RegSetDword(platform::Hive::CurrentUser, kSettingsKey, "ProxyEnable", 0));
    ASSERT_TRUE(platform::RegSetBinary(platform::Hive::CurrentUser, kConnectionsKey,
                                       "DefaultConnectionSettings", value));
}

enum class Source { kEnvironment, kGnome, kPac, kWpad };
enum class Daemon { kTinyproxy, kSquid };

struct DiscoveryCase {
    const char* name;
    Source source;
    Daemon daemon;
};

// The cases of a table print as their names (in test lists and failures alike).
void PrintTo(const DiscoveryCase& c, std::ostream* out) {
    *out << c.name;
}

class DiscoveredProxyTest : public FallbackTest,
                            public testing::WithParamInterface<DiscoveryCase> {};

// Direct refused → the proxy the desktop prescribes → the relay named by the console's
// service, asked through that proxy → CONNECT to the relay → SOCKS to the server; the
// mode is remembered.
TEST_P(DiscoveredProxyTest, CarriesTheRelayThroughConnectAndIsRemembered) {
    const DiscoveryCase& c = GetParam();
    std::optional<TinyproxyPeer> tinyproxy;
    std::optional<SquidPeer> squid;
    DaemonPeer* proxy = nullptr;
    if (c.daemon == Daemon::kTinyproxy) {
        ASSERT_TRUE(Started(tinyproxy.emplace()));
        proxy = &*tinyproxy;
        connector->SetProxyUser(TinyproxyPeer::kUser);
        connector->SetProxyPassword(TinyproxyPeer::kPassword);
    } else {
        ASSERT_TRUE(Started(squid.emplace()));
        proxy = &*squid;
        connector->SetProxyUser("QORDOM\\alice");
        connector->SetProxyPassword("SecREt01");
    }
    const int proxyPort = proxy->Port();
    const std::string pac = "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:" +
                            std::to_string(proxyPort) + "; DIRECT'; }";
    HttpTestServer scripts([&](const HttpRequest&) {
        HttpResponse answer;
        answer.contentType = "application/x-ns-proxy-autoconfig";
        answer.body = pac;
        return answer;
    });
    std::optional<ScopedEnv> variable;
    std::optional<ScopedEnv> gnome;
    switch (c.source) {
        case Source::kEnvironment:
            variable.emplace("http_proxy", "http://127.0.0.1:" + std::to_string(proxyPort) + "/");
            break;
        case Source::kGnome:
            gnome.emplace("QORVIEW_GSETTINGS", FakeGnomeProxy(env.Dir(), proxyPort));
            break;
        case Source::kPac:
            SetConnectionFlags(4);
            ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, kSettingsKey,
                                               "AutoConfigURL", scripts.BaseUrl() + "/proxy.pac"));
            break;
        case Source::kWpad:
            SetConnectionFlags(8);
            Browser::SetWpadUrlForTesting(scripts.BaseUrl() + "/wpad.dat");
            break;
    }
    SocksTestServer relay(relayConfig);
    // The console's service names the relay; it is asked through the proxy too.
    PortForwardService service("127.0.0.1#" + std::to_string(relay.Port()) + "#0#0#");
    connector->SetMorvaneHost("127.0.0.1");
    connector->SetMorvanePort(service.Port());
    connector->SetTunnelHost("127.0.0.1");

    CancelWhenLogged(kLastTry);
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr) << LogText() << proxy->Diagnostics();
    EXPECT_EQ(Banner(*socket), "RFB 003.008\n");
    EXPECT_EQ(StoredMode(), "4:127.0.0.1:" + std::to_string(proxyPort) +
                                ":127.0.0.1:" + std::to_string(relay.Port()) + ":3:op::");
    EXPECT_EQ(relay.Requests().back().authUser, "op");
    EXPECT_EQ(service.Requests(), 1);
    const std::string found =
        "Found Explorer automatic settings: PROXY " + Endpoint("127.0.0.1", proxyPort);
    const std::string mode4 =
        "  mode PD " + Endpoint("127.0.0.1", proxyPort) + " " + Endpoint("127.0.0.1", relay.Port());
    ExpectLog({"mode direct", "Direct connection failed: error = ", found, "] Connected\n"},
              {"mode PF", "PROXY AUTH", "SecREt01", TinyproxyPeer::kPassword});
    // Squid asks for NTLM first: one refusal, then the same mode with the scheme it named.
    const bool ntlm = c.daemon == Daemon::kSquid;
    EXPECT_EQ(Count(LogText(), mode4), ntlm ? 2 : 1) << LogText();
    EXPECT_EQ(Count(LogText(), "PD connection failed: -407\n"), ntlm ? 1 : 0) << LogText();
    // The window's detail pane shows the same steps.
    EXPECT_NE(DetailText().find(found + "\r\n"), std::string::npos) << DetailText();
    EXPECT_NE(DetailText().find(mode4), std::string::npos) << DetailText();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DiscoveredProxyTest,
    testing::Values(DiscoveryCase{"EnvironmentTinyproxy", Source::kEnvironment, Daemon::kTinyproxy},
                    DiscoveryCase{"GnomeSquid", Source::kGnome, Daemon::kSquid},
                    DiscoveryCase{"PacTinyproxy", Source::kPac, Daemon::kTinyproxy},
                    DiscoveryCase{"WpadSquid", Source::kWpad, Daemon::kSquid}),
    [](const testing::TestParamInfo<DiscoveryCase>& info) { return info.param.name; });

struct CredentialsCase {
    const char* name;
    bool squid;                         // else our proxy with Basic, which takes only alice/right
    std::vector<std::string> scripted;  // our proxy's first answers, in place of its own
    // The dialogs' answers, in order (nullopt: the user cancels).
    std::vector<std::optional<std::string>> passwords;
    int expectedMode;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
};

void PrintTo(const CredentialsCase& c, std::ostream* out) {
    *out << c.name;
}

class ProxyCredentialsTest : public FallbackTest,
                             public testing::WithParamInterface<CredentialsCase> {};

// The proxy of the command line refuses or asks for credentials, and the user answers
// dialog 162: right at once (NTLM through squid), wrong every time, or not at all. What
// the proxy does not carry, the relay then gets directly.
TEST_P(ProxyCredentialsTest, DialogRounds) {
    const CredentialsCase& c = GetParam();
    std::optional<SquidPeer> squid;
    std::optional<HttpProxyTestServer> ours;
    int proxyPort = 0;
    std::string user;
    if (c.squid) {
        ASSERT_TRUE(Started(squid.emplace()));
        proxyPort = squid->Port();
        user = "QORDOM\\alice";
    } else {
        HttpProxyConfig config;
        config.auth = HttpProxyConfig::Auth::kBasic;
        config.user = user = "alice";
        config.password = "right";
        for (const std::string& answer : c.scripted) {
            config.scripted.push_back(answer);
        }
        proxyPort = ours.emplace(config).Port();
    }
    SocksTestServer relay(relayConfig);
    UseProxyFromCommandLine(proxyPort);
    KnowRelay("127.0.0.1", relay.Port());
    for (const auto& password : c.passwords) {
        if (password) {
            AnswerCredentials(user, *password);
        } else {
            CancelNextDialog();
        }
    }

    CancelWhenLogged(kLastTry);
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr) << LogText() << (squid ? squid->Diagnostics() : "");
    EXPECT_EQ(Banner(*socket), "RFB 003.008\n");
    EXPECT_EQ(presenter->DialogsOpened().size(), c.passwords.size());
    const std::string relayItems = "127.0.0.1:" + std::to_string(relay.Port()) + ":3:op::";
    EXPECT_EQ(StoredMode(), c.expectedMode == 4
                                ? "4:127.0.0.1:" + std::to_string(proxyPort) + ":" + relayItems
                                : "2:" + relayItems);
    if (c.squid) {
        EXPECT_EQ(connector->ProxyAuthScheme(), 8);
    }
    std::vector<std::string> absent = c.absent;
    for (const auto& password : c.passwords) {
        if (password) {
            absent.push_back(*password);
        }
    }
    ExpectLog(c.lines, absent);
    for (const std::string& secret : absent) {
        EXPECT_EQ(DetailText().find(secret), std::string::npos) << secret;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProxyCredentialsTest,
    testing::Values(
        CredentialsCase{
            "RightNtlmThroughSquid",
            true,
            {},
            {std::string("SecREt01")},
            4,
            {"Manual proxy settings: PROXY <127.0.0.1>", "PD connection failed: -407\n"},
            {"PROXY AUTH", "mode PF"}},
        CredentialsCase{
            "WrongFourTimes",
            false,
            {},
            {std::string("wrong-1"), std::string("wrong-2"), std::string("wrong-3"),
             std::string("wrong-4")},
            2,
            {"PD connection failed: -407\n", "PROXY AUTH (1) connection failed: -407\n",
             "PROXY AUTH (2) connection failed: -407\n", "PROXY AUTH (3) connection failed: -407\n",
             "PROXY AUTH (4) connection failed: -407\n", "  mode PF <127.0.0.1>"},
            {"PROXY AUTH (5)"}},
        CredentialsCase{"Cancelled",
                        false,
                        {},
                        {std::nullopt},
                        2,
                        {"Pressed 'Cancel' on Proxy Authentication Required (3)\n",
                         "Pressed 'Cancel' on Proxy Authentication Required (2)\n",
                         "PROXY AUTH (1) connection failed: 0\n", "  mode PF <127.0.0.1>"},
                        {"PROXY AUTH (2)"}},
        // A refusal that is no question leaves the socket connected to the proxy; the
        // relay still gets a connection of its own.
        CredentialsCase{"Forbidden",
                        false,
                        {"HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
                        {},
                        2,
                        {"PD connection failed: -403\n", "  mode PF <127.0.0.1>"},
                        {"PROXY AUTH", "PF direct connection failed"}}),
    [](const testing::TestParamInfo<CredentialsCase>& info) { return info.param.name; });

// A PAC script that cannot be evaluated says a proxy is meant but not which: the user is
// asked for one (dialog 161). Given, it carries the relay; cancelled, the relay is tried
// directly.
class BrokenScriptTest : public FallbackTest, public testing::WithParamInterface<bool> {};

TEST_P(BrokenScriptTest, AsksTheUserForTheProxy) {
    const bool answered = GetParam();
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    HttpTestServer scripts([](const HttpRequest&) {
        HttpResponse answer;
        answer.body = "function FindProxyForURL(url, host) { throw 'broken'; }";
        return answer;
    });
    SetConnectionFlags(4);
    ASSERT_TRUE(platform::RegSetString(platform::Hive::CurrentUser, kSettingsKey, "AutoConfigURL",
                                       scripts.BaseUrl() + "/proxy.pac"));
    SocksTestServer relay(relayConfig);
    connector->SetTunnelHost("127.0.0.1");
    connector->SetProxyUser(TinyproxyPeer::kUser);
    connector->SetProxyPassword(TinyproxyPeer::kPassword);
    KnowRelay("127.0.0.1", relay.Port());
    if (answered) {
        AnswerProxyDialog("127.0.0.1", std::to_string(tinyproxy.Port()));
    }
    CancelWhenLogged(kLastTry);
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr) << LogText() << tinyproxy.Diagnostics();
    EXPECT_EQ(Banner(*socket), "RFB 003.008\n");
    EXPECT_EQ(presenter->DialogsOpened().size(), 1u);
    const std::string relayItems = "127.0.0.1:" + std::to_string(relay.Port()) + ":3:op::";
    const std::string configured =
        "PROXY manual configured: " + Endpoint("127.0.0.1", tinyproxy.Port());
    if (answered) {
        EXPECT_EQ(StoredMode(),
                  "4:127.0.0.1:" + std::to_string(tinyproxy.Port()) + ":" + relayItems);
        ExpectLog({"Discover Explorer Settings failed: -6", configured},
                  {"Pressed 'Cancel' on Proxy Required (1)", "mode PF"});
    } else {
        EXPECT_EQ(StoredMode(), "2:" + relayItems);
        ExpectLog({"Discover Explorer Settings failed: -6",
                   "Pressed 'Cancel' on Proxy Required (1)", "  mode PF <127.0.0.1>"},
                  {configured, "mode PD"});
    }
}

INSTANTIATE_TEST_SUITE_P(Answer, BrokenScriptTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ProxyGiven" : "Cancelled";
                         });

// Without a proxy the relay is tried directly: dante with its user-name login. (The
// server is one dante resolves itself, so the direct attempt is skipped instead.)
TEST_F(FallbackTest, RelayDirectThroughDante) {
    DantePeer dante;
    ASSERT_TRUE(Started(dante));
    connector->SetServerHost("127.0.0.1");
    connector->SetNoRemember(true);
    KnowRelay("127.0.0.1", dante.Port(), DantePeer::kUser, DantePeer::kPassword);
    CancelWhenLogged(kLastTry);
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr) << LogText() << dante.Diagnostics();
    EXPECT_EQ(Banner(*socket), "RFB 003.008\n");
    EXPECT_EQ(StoredMode(), "<none>");
    ExpectLog({"Found Explorer automatic settings: DIRECT connect",
               "  mode PF " + Endpoint("127.0.0.1", dante.Port())},
              {"mode direct", "mode PD", DantePeer::kPassword});
}

// Nothing else works: the tunnel, directly (mode 1) or through the proxy (mode 5); a
// tunnel that worked is not remembered.
TEST_F(FallbackTest, TunnelDirectWhenNoProxyIsFound) {
    TunnelTestServer tunnel;
    tunnel.SetPollTimeoutMs(500);
    tunnel.MapHost(kHiddenServer, "127.0.0.1");
    connector->SetTunnelHost("127.0.0.1");
    connector->SetTunnelPort(tunnel.Port());
    CancelWhenLogged(kLastTry);
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr) << LogText();
    EXPECT_TRUE(socket->TunnelActive());
    EXPECT_EQ(Banner(*socket), "RFB 003.008\n");
    socket->Close();
    EXPECT_EQ(StoredMode(), "<none>");
    ExpectLog({"Direct connection failed", "Found Explorer automatic settings: DIRECT connect",
               "  mode tunneler " + Endpoint("127.0.0.1", tunnel.Port())},
              {"mode PF", "mode PD", "mode TP"});
}

TEST_F(FallbackTest, TunnelThroughTheProxyFromTheEnvironment) {
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    ScopedEnv variable("http_proxy", "127.0.0.1:" + std::to_string(tinyproxy.Port()));
    TunnelTestServer tunnel;
    tunnel.SetPollTimeoutMs(500);
    tunnel.MapHost(kHiddenServer, "127.0.0.1");
    connector->SetTunnelHost("127.0.0.1");
    connector->SetTunnelPort(tunnel.Port());
    connector->SetProxyUser(TinyproxyPeer::kUser);
    connector->SetProxyPassword(TinyproxyPeer::kPassword);
    CancelWhenLogged(kLastTry);
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr) << LogText() << tinyproxy.Diagnostics();
    EXPECT_EQ(Banner(*socket), "RFB 003.008\n");
    socket->Close();
    EXPECT_EQ(StoredMode(), "<none>");
    EXPECT_NE(tinyproxy.Diagnostics().find("/hc/"), std::string::npos);
    ExpectLog({"  mode TP " + Endpoint("127.0.0.1", tunnel.Port()) + " " +
               Endpoint("127.0.0.1", tinyproxy.Port())},
              {"mode tunneler", TinyproxyPeer::kPassword});
}

// -force: neither the remembered mode, the direct attempt nor the relay; discovery for
// the tunnel, then the tunnel.
TEST_F(FallbackTest, ForceStartsAtTheTunnel) {
    TunnelTestServer tunnel;
    tunnel.SetPollTimeoutMs(500);
    SocksTestServer relay(relayConfig);
    Remember("0:");
    connector->SetServerHost("127.0.0.1");
    connector->SetForce(true);
    connector->SetTunnelHost("127.0.0.1");
    connector->SetTunnelPort(tunnel.Port());
    KnowRelay("127.0.0.1", relay.Port());
    CancelWhenLogged(kLastTry);
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr) << LogText();
    EXPECT_TRUE(socket->TunnelActive());
    EXPECT_EQ(Banner(*socket), "RFB 003.008\n");
    socket->Close();
    EXPECT_EQ(StoredMode(), "<none>");
    EXPECT_EQ(relay.ConnectionCount(), 0u);
    ExpectLog({"Proxy detect for tunneling ...", "  mode tunneler "},
              {"mode direct", "mode PF", "mode PD"});
}

// The last try: the user clicks Configure and gives a proxy that reaches the relay.
TEST_F(FallbackTest, LastTryWithTheProxyTheUserGives) {
    SocksTestServer relay(relayConfig);
    HttpProxyConfig proxyConfig;
    proxyConfig.hosts[kHiddenRelay] = "127.0.0.1";
    HttpProxyTestServer proxy(proxyConfig);
    KnowRelay(kHiddenRelay, relay.Port());
    AnswerProxyDialog("127.0.0.1", std::to_string(proxy.Port()));
    SplashScreen* splash = connector->Splash();
    WhenReady([splash] { return platform::IsWindowVisible(splash->ConfigureButton()); },
              [splash] { platform::input::ControlClicked(splash->ConfigureButton()); });

    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr) << LogText();
    EXPECT_EQ(Banner(*socket), "RFB 003.008\n");
    EXPECT_EQ(StoredMode(), "4:127.0.0.1:" + std::to_string(proxy.Port()) + ":" + kHiddenRelay +
                                ":" + std::to_string(relay.Port()) + ":3:op::");
    EXPECT_FALSE(platform::IsWindowVisible(splash->ConfigureButton()));
    ExpectLog({"PF direct connection failed: error = ", "tunneler connection failed: ",
               "Last try, require a custom proxy",
               "PROXY manual configured: " + Endpoint("127.0.0.1", proxy.Port()),
               "  mode PD " + Endpoint("127.0.0.1", proxy.Port()) + " " +
                   Endpoint(kHiddenRelay, relay.Port())});
    EXPECT_EQ(platform::GetWindowText(splash->StatusLine()), "Connection in progress ...");
    // The last try's status opened the detail pane.
    platform::Rect rect;
    platform::GetWindowRect(splash->GetWindow(), rect);
    EXPECT_EQ(rect.Height(), 200);
}

// Cancel while the last try waits for the user: no socket, shortly after the click.
TEST_F(FallbackTest, CancelDuringTheLastTryEndsWithoutASocket) {
    SplashScreen* splash = connector->Splash();
    WhenReady([splash] { return platform::IsWindowVisible(splash->ConfigureButton()); },
              [this] { PressCancel(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connector->Connect(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(StoredMode(), "<none>");
    EXPECT_NE(DetailText().find("Closing Connection ...\r\n"), std::string::npos);
    EXPECT_EQ(platform::GetWindowText(splash->StatusLine()), "Click on 'Configure' button");
    ExpectLog({"Last try, require a custom proxy"}, {"] Connected\n", "PROXY manual configured"});
}

// A proxy that the settings name but that does not exist: its attempt fails plainly and
// the relay is reached directly.
TEST_F(FallbackTest, ProxyThatDoesNotExistLeavesTheRelayDirect) {
    std::uint16_t deadPort = 0;
    {
        RfbTestServer probe;
        deadPort = probe.Port();
    }
    ScopedEnv variable("http_proxy", "127.0.0.1:" + std::to_string(deadPort));
    SocksTestServer relay(relayConfig);
    KnowRelay("127.0.0.1", relay.Port());
    CancelWhenLogged(kLastTry);
    std::unique_ptr<ExtVSocket> socket = connector->Connect();
    ASSERT_NE(socket, nullptr) << LogText();
    EXPECT_EQ(Banner(*socket), "RFB 003.008\n");
    EXPECT_EQ(StoredMode(), "2:127.0.0.1:" + std::to_string(relay.Port()) + ":3:op::");
    ExpectLog({"Found Explorer automatic settings: PROXY " + Endpoint("127.0.0.1", deadPort),
               "PD connection failed: -1\n", "  mode PF <127.0.0.1>"},
              {"PROXY AUTH"});
}

// With nobody to see the window (no display), the last try gives up instead of waiting
// for a proxy nobody can give.
TEST_F(FallbackTest, UnattendedRunEndsAtTheLastTry) {
    connector->SetUnattended(true);
    // Without the give-up the run would wait here: the click ends it, and the test fails.
    CancelWhenLogged(kLastTry);
    EXPECT_EQ(connector->Connect(), nullptr);
    ExpectLog({kLastTry, "Nobody can answer the connecting window: no custom proxy"},
              {"PROXY manual configured"});
    EXPECT_EQ(presenter->DialogsOpened().size(), 0u);
}

}  // namespace
}  // namespace qvtest
