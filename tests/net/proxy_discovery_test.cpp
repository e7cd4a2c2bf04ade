// Proxy discovery: the manual settings of both registry hives, the flags and script URL,
// PAC scripts served over loopback (explicit URL and WPAD), and the desktop's settings
// (http_proxy and a stand-in gsettings program) when the registry holds none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "net/Browser.h"
#include "platform/Registry.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/HttpProxyTestServer.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TempDir.h"

namespace qvtest {
namespace {

using platform::Hive;

const char kSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char kConnections[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

void SetManual(Hive hive, std::uint32_t enable, const std::optional<std::string>& server) {
    ASSERT_TRUE(platform::RegSetDword(hive, kSettings, "ProxyEnable", enable));
    if (server) {
        ASSERT_TRUE(platform::RegSetString(hive, kSettings, "ProxyServer", *server));
    }
}

void SetFlags(Hive hive, std::uint8_t flags, std::size_t size = 12) {
    std::vector<std::uint8_t> value(size, 0);
    if (size > 8) {
        value[8] = flags;
    }
    ASSERT_TRUE(platform::RegSetBinary(hive, kConnections, "DefaultConnectionSettings", value));
}

std::string Pac(const std::string& body) {
    return "function FindProxyForURL(url, host) {\n" + body + "\n}\n";
}

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { browser_.SetLogger(&sink_); }
    void TearDown() override { Browser::SetWpadUrlForTesting(""); }

    struct Answer {
        int code;
        std::string host;
        int port;
    };
    Answer Discover(const char* host = "127.0.0.1", int bufferSize = 260) {
        std::vector<char> buffer(static_cast<std::size_t>(bufferSize), 'X');
        int port = -1;
        Answer a;
        a.code = browser_.GetProxyForHost(host, buffer.data(), bufferSize, &port, true);
        a.host = a.code == 0 ? std::string(buffer.data()) : "";
        a.port = a.code == 0 ? port : -1;
        return a;
    }
    int Manual(std::string& host, int& port, int bufferSize = 260) {
        std::vector<char> buffer(static_cast<std::size_t>(bufferSize), 'X');
        int r = browser_.ReadManualProxy(buffer.data(), bufferSize, &port);
        host = r == 0 ? std::string(buffer.data()) : "";
        return r;
    }
    // The lines logged so far, without the "[browser][XXXXXXXX] " prefix.
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        const std::string prefix = nettest::Prefix("[browser]", &browser_);
        for (const std::string& line : capture_.Lines()) {
            EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
            out.push_back(line.substr(std::min(prefix.size(), line.size())));
        }
        return out;
    }
    bool Logged(const std::string& text) {
        for (const std::string& line : Lines()) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }

    IsolatedTestEnv env_;
    ScopedEnv httpProxy_{"http_proxy", std::nullopt};
    ScopedEnv httpProxyUpper_{"HTTP_PROXY", std::nullopt};
    // No desktop settings unless a test provides them.
    ScopedEnv gsettings_{"QORVIEW_GSETTINGS", ""};
    nettest::CaptureLogger capture_;
    logger* sink_ = &capture_;
    Browser browser_;
};

TEST_F(DiscoveryTest, ManualSettings) {
    struct Case {
        const char* name;
        std::uint32_t enable;
        std::string server;
        int bufferSize;
        int code;
        std::string host;
        int port;
    };
    const Case cases[] = {
        {"single entry", 1, "proxy.example:3128", 260, 0, "proxy.example", 3128},
        {"ftp then http", 1, "ftp=ftp.example:21;http=web.example:8080", 260, 0, "web.example",
         8080},
        {"http entry first", 1, "http=web.example:81;https=s.example:443", 260, 0, "web.example",
         81},
        {"scheme dropped", 1, "http=http://web.example:8000", 260, 0, "web.example", 8000},
        {"plain scheme dropped", 1, "http://plain.example:8001", 260, 0, "plain.example", 8001},
        {"list without http", 1, "ftp=a:1;https=b:2", 260, -13, "", 0},
        {"no colon", 1, "proxyhost", 260, -14, "", 0},
        {"port out of range", 1, "proxyhost:70000", 260, -14, "", 0},
        {"empty port", 1, "proxyhost:", 260, -14, "", 0},
        {"empty port in a list", 1, "ftp=a:1;http=web.example:;https=b:2", 260, -14, "", 0},
        {"host just fits", 1, "abcdefg:1", 8, 0, "abcdefg", 1},
        {"host too long", 1, "abcdefgh:1", 8, -15, "", 0},
        {"disabled", 0, "proxy.example:3128", 260, 1, "", 0},
        {"empty list", 1, "", 260, 1, "", 0},
        {"longest readable text", 1, std::string(122, 'h') + ":1234", 260, 0, std::string(122, 'h'),
         1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetManual(Hive::CurrentUser, c.enable, c.server);
        std::string host;
        int port = -1;
        EXPECT_EQ(Manual(host, port, c.bufferSize), c.code);
        if (c.code == 0) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST_F(DiscoveryTest, HiveFallbackAndReadCodes) {
    std::string host;
    int port = 0;
    // Only the connections key: the user's settings key exists (as its parent) but holds
    // no values, and there is no machine key.
    SetFlags(Hive::CurrentUser, 0);
    EXPECT_EQ(Manual(host, port), -16);
    EXPECT_EQ(Discover().code, -7);
    EXPECT_TRUE(Logged("IE Settings: -WARN- reading configuration: -16"));
    // The machine's key without the value.
    ASSERT_TRUE(platform::RegCreateKey(Hive::LocalMachine, kSettings));
    EXPECT_EQ(Manual(host, port), -17);
    // Enabled in the machine hive, the list missing in both.
    ASSERT_TRUE(platform::RegSetDword(Hive::LocalMachine, kSettings, "ProxyEnable", 1));
    EXPECT_EQ(Manual(host, port), -19);
    // The list from the machine hive, the switch from the user's.
    ASSERT_TRUE(
        platform::RegSetString(Hive::LocalMachine, kSettings, "ProxyServer", "m.example:1"));
    ASSERT_TRUE(platform::RegSetDword(Hive::CurrentUser, kSettings, "ProxyEnable", 1));
    EXPECT_EQ(Manual(host, port), 0);
    EXPECT_EQ(host, "m.example");
    // A user text over 127 bytes cannot be read: the machine's counts.
    ASSERT_TRUE(platform::RegSetString(Hive::CurrentUser, kSettings, "ProxyServer",
                                       std::string(200000, 'u') + ":1"));
    EXPECT_EQ(Manual(host, port), 0);
    EXPECT_EQ(host, "m.example");

    // Only the machine's key: its own failures.
    ASSERT_TRUE(platform::RegDeleteKey(Hive::CurrentUser, "Software"));
    ASSERT_TRUE(platform::RegDeleteValue(Hive::LocalMachine, kSettings, "ProxyServer"));
    EXPECT_EQ(Manual(host, port), -12);
    ASSERT_TRUE(platform::RegDeleteValue(Hive::LocalMachine, kSettings, "ProxyEnable"));
    EXPECT_EQ(Manual(host, port), -11);

    // A user key that is there but whose machine key is not: -18 for the list.
    ASSERT_TRUE(platform::RegDeleteKey(Hive::LocalMachine, "Software"));
    SetManual(Hive::CurrentUser, 1, std::nullopt);
    EXPECT_EQ(Manual(host, port), -18);
}

TEST_F(DiscoveryTest, FlagsAndScriptUrl) {
    EXPECT_FALSE(browser_.IsConnectionFlagSet(8));
    SetFlags(Hive::LocalMachine, 0x0C);
    ASSERT_TRUE(platform::RegCreateKey(Hive::CurrentUser, kConnections));
    // Missing from the user's hive: the machine's value counts.
    EXPECT_TRUE(browser_.IsConnectionFlagSet(8));
    EXPECT_TRUE(browser_.IsConnectionFlagSet(4 | 8));
    SetFlags(Hive::CurrentUser, 0x04);
    EXPECT_FALSE(browser_.IsConnectionFlagSet(8));
    EXPECT_TRUE(browser_.IsConnectionFlagSet(4));
    SetFlags(Hive::CurrentUser, 0xFF, 8);  // too short to hold flags
    EXPECT_FALSE(browser_.IsConnectionFlagSet(4));

    EXPECT_EQ(browser_.GetAutoConfigUrl(), "");
    ASSERT_TRUE(
        platform::RegSetString(Hive::LocalMachine, kSettings, "AutoConfigURL", "http://m/"));
    ASSERT_TRUE(platform::RegSetString(Hive::CurrentUser, kSettings, "AutoConfigURL",
                                       "http://u/" + std::string(118, 'a')));
    EXPECT_EQ(browser_.GetAutoConfigUrl(), "http://u/" + std::string(118, 'a'));
    ASSERT_TRUE(platform::RegSetString(Hive::CurrentUser, kSettings, "AutoConfigURL",
                                       "http://u/" + std::string(119, 'a')));
    EXPECT_EQ(browser_.GetAutoConfigUrl(), "http://m/");
}

TEST_F(DiscoveryTest, ManualProxyWinsOverScripts) {
    HttpTestServer pac(StaticPages({{"/wpad.dat", Pac("return 'PROXY pac.example:1';")}}));
    Browser::SetWpadUrlForTesting(pac.BaseUrl() + "/wpad.dat");
    SetManual(Hive::CurrentUser, 1, "proxy.example:3128");
    SetFlags(Hive::CurrentUser, 8);
    Answer a = Discover();
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.host, "proxy.example");
    EXPECT_EQ(a.port, 3128);
    EXPECT_TRUE(pac.Requests().empty());
    EXPECT_TRUE(Lines().empty());
}

TEST_F(DiscoveryTest, BothFlagsWithoutScriptUrlIsDirect) {
    HttpTestServer pac(StaticPages({{"/wpad.dat", Pac("return 'PROXY pac.example:1';")}}));
    Browser::SetWpadUrlForTesting(pac.BaseUrl() + "/wpad.dat");
    SetManual(Hive::CurrentUser, 0, std::nullopt);
    SetFlags(Hive::CurrentUser, 8 | 4);
    EXPECT_EQ(Discover().code, 1);
    EXPECT_TRUE(pac.Requests().empty());
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"IE Settings: check auto detect", "IE Settings: PAC: "}));
    // Without automatic configuration no flag is even looked at.
    std::vector<char> buffer(260);
    int port = 0;
    EXPECT_EQ(browser_.GetProxyForHost("127.0.0.1", buffer.data(), 260, &port, false), 1);
    EXPECT_EQ(Lines().size(), 2u);
}

// Scripts answered by a server on loopback, reached through the script URL.
TEST_F(DiscoveryTest, ScriptAnswers) {
    struct Case {
        const char* name;
        std::string body;
        int code;
        std::string host;
        int port;
        std::string logLine;  // "" when none is expected beyond the first two
        int bufferSize = 260;
    };
    const Case cases[] = {
        {"proxy then direct", "return 'PROXY p.example:3128; DIRECT';", 0, "p.example", 3128, ""},
        {"direct", "return 'DIRECT';", 1, "", 0, ""},
        {"direct first", "return 'DIRECT; PROXY p.example:1';", 1, "", 0, ""},
        {"socks taken as http", "return 'SOCKS s.example:1080';", 0, "s.example", 1080, ""},
        {"dotted address seen",
         "return (url == 'http://127.0.0.1' && host == '127.0.0.1') ? 'PROXY ok:1' : 'PROXY "
         "bad:2';",
         0, "ok", 1, ""},
        {"no space", "return 'PROXYp:1';", -1, "", 0, "IE Settings: -ERROR- proxy: PROXYp:1"},
        {"no colon", "return 'PROXY p';", -2, "", 0, "IE Settings: -ERROR- proxy: PROXY p"},
        {"empty port", "return 'PROXY p:; DIRECT';", -2, "", 0,
         "IE Settings: -ERROR- proxy: PROXY p:; DIRECT"},
        {"host too long", "return 'PROXY abcdefgh:1';", -3, "", 0,
         "IE Settings: -ERROR- proxy: PROXY abcdefgh:1", 8},
        {"throws", "throw new Error('no');", -6, "", 0,
         "IE Settings: -ERROR- script evaluation failed: -23"},
    };
    SetManual(Hive::CurrentUser, 0, std::nullopt);
    SetFlags(Hive::CurrentUser, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer pac(StaticPages({{"/proxy.pac", Pac(c.body)}}));
        const std::string url = pac.BaseUrl() + "/proxy.pac";
        ASSERT_TRUE(platform::RegSetString(Hive::CurrentUser, kSettings, "AutoConfigURL", url));
        nettest::CaptureLogger fresh;
        logger* sink = &fresh;
        browser_.SetLogger(&sink);
        const std::string prefix = nettest::Prefix("[browser]", &browser_);
        Answer a = Discover("localhost", c.bufferSize);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.host, c.host);
        if (c.code == 0) {
            EXPECT_EQ(a.port, c.port);
        }
        std::vector<std::string> expected = {prefix + "IE Settings: check auto detect",
                                             prefix + "IE Settings: PAC: " + url};
        if (!c.logLine.empty()) {
            expected.push_back(prefix + c.logLine);
        }
        EXPECT_EQ(fresh.Lines(), expected);
        ASSERT_EQ(pac.Requests().size(), 1u);
        EXPECT_EQ(pac.Requests()[0].method, "GET");
        browser_.SetLogger(&sink_);
    }
}

TEST_F(DiscoveryTest, ScriptUrlMayNameALocalFile) {
    SetManual(Hive::CurrentUser, 0, std::nullopt);
    SetFlags(Hive::CurrentUser, 4);
    const std::string path = env_.File("proxy.pac");
    {
        std::ofstream file(path);
        file << Pac("return 'PROXY file.example:8118';");
    }
    ASSERT_TRUE(
        platform::RegSetString(Hive::CurrentUser, kSettings, "AutoConfigURL", "file://" + path));
    Answer a = Discover();
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.host, "file.example");
    EXPECT_EQ(a.port, 8118);

    ASSERT_TRUE(platform::RegSetString(Hive::CurrentUser, kSettings, "AutoConfigURL",
                                       "file://" + env_.File("missing.pac")));
    EXPECT_EQ(Discover().code, -5);

    // Only the configured URL: WPAD's stays on the web.
    SetFlags(Hive::CurrentUser, 8);
    Browser::SetWpadUrlForTesting("file://" + path);
    EXPECT_EQ(Discover().code, -5);
}

TEST_F(DiscoveryTest, WpadAndDownloadFailure) {
    HttpTestServer wpad(StaticPages({{"/wpad.dat", Pac("return 'PROXY w.example:8080';")}}));
    SetManual(Hive::CurrentUser, 0, std::nullopt);
    SetFlags(Hive::CurrentUser, 8);
    Browser::SetWpadUrlForTesting(wpad.BaseUrl() + "/wpad.dat");
    EXPECT_EQ(Browser::WpadUrl(), wpad.BaseUrl() + "/wpad.dat");
    Answer a = Discover();
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.host, "w.example");
    EXPECT_EQ(a.port, 8080);
    EXPECT_TRUE(Logged("IE Settings: PAC: " + wpad.BaseUrl() + "/wpad.dat"));

    Browser::SetWpadUrlForTesting(wpad.BaseUrl() + "/missing.dat");
    EXPECT_EQ(Discover().code, -5);
    EXPECT_TRUE(Logged("IE Settings: -WARN- no PAC found: <" + wpad.BaseUrl() + "/missing.dat"));

    Browser::SetWpadUrlForTesting("");
    EXPECT_EQ(Browser::WpadUrl(), "http://wpad/wpad.dat");
}

// A script URL may carry the login its server asks for: the download uses it, and every
// line that shows the URL shows it without the login ("@" elsewhere in it stays).
TEST_F(DiscoveryTest, ScriptUrlLoginIsUsedButNeverLogged) {
    HttpTestServer pac(StaticPages({{"/proxy.pac", Pac("return 'PROXY p.example:3128';")}}));
    SetManual(Hive::CurrentUser, 0, std::nullopt);
    SetFlags(Hive::CurrentUser, 4);
    const std::string base = pac.BaseUrl();
    const std::string withLogin = "http://qv-pac:Pw-7f3a-pac@" + base.substr(7);
    struct Case {
        std::string url;
        int code;
        std::string line;
    };
    const Case cases[] = {
        {withLogin + "/proxy.pac", 0, "IE Settings: PAC: " + base + "/proxy.pac"},
        {withLogin + "/gone.pac?from=http://a@b", -5,
         "IE Settings: -WARN- no PAC found: <" + base + "/gone.pac?from=http://a@b"},
        {base + "/proxy.pac?by=a@b", 0, "IE Settings: PAC: " + base + "/proxy.pac?by=a@b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_TRUE(platform::RegSetString(Hive::CurrentUser, kSettings, "AutoConfigURL", c.url));
        EXPECT_EQ(Discover().code, c.code);
        EXPECT_TRUE(Logged(c.line)) << testing::PrintToString(Lines());
    }
    for (const std::string& line : Lines()) {
        EXPECT_EQ(line.find("Pw-7f3a-pac"), std::string::npos) << line;
    }
    const std::vector<HttpRequest> requests = pac.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string login = "qv-pac:Pw-7f3a-pac";
    EXPECT_EQ(requests[0].headers.at("authorization"),
              "Basic " + TestBase64Encode({login.begin(), login.end()}));
}

// --- The desktop's settings, when the registry holds none ---------------------------------

TEST_F(DiscoveryTest, EnvironmentProxy) {
    struct Case {
        const char* variable;
        const char* value;
        int code;
        std::string host;
        int port;
    };
    const Case cases[] = {
        {"http_proxy", "http://someone:s3cret@env.example:8081/", 0, "env.example", 8081},
        {"http_proxy", "env.example:3128", 0, "env.example", 3128},
        {"HTTP_PROXY", "HTTP://upper.example:9/path", 0, "upper.example", 9},
        {"http_proxy", "http://hostonly.example", 0, "hostonly.example", 80},
        {"http_proxy", "socks5://s.example:1080", 1, "", 0},
        {"http_proxy", "http://user:pw@", 1, "", 0},
        // A port left empty is no port (0 would be taken as one): the settings are unusable.
        {"http_proxy", "proxy.example:", -7, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv variable(c.variable, c.value);
        Answer a = Discover();
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.host, c.host);
        if (c.code == 0) {
            EXPECT_EQ(a.port, c.port);
        }
    }
    for (const std::string& line : capture_.Lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
    // The lower-case name wins, as with other programs.
    ScopedEnv lower("http_proxy", "lower.example:1");
    ScopedEnv upper("HTTP_PROXY", "upper.example:2");
    EXPECT_EQ(Discover().host, "lower.example");
    // Settings in the registry are the only source then.
    SetManual(Hive::CurrentUser, 0, std::nullopt);
    EXPECT_EQ(Discover().code, 1);
}

// A stand-in gsettings: prints the given listing for exactly the expected arguments.
class FakeGsettings {
public:
    FakeGsettings(const TempDir& dir, const std::string& mode, const std::string& url,
                  const std::string& host, int port, const std::string& extra = "") {
        path_ = dir.File("gsettings");
        std::ofstream script(path_);
        script << "#!/bin/sh\n"
               << "[ \"$1 $2 $#\" = 'list-recursively org.gnome.system.proxy 2' ] || exit 3\n"
               << extra << "cat <<'EOF'\n"
               << "org.gnome.system.proxy autoconfig-url " << url << "\n"
               << "org.gnome.system.proxy ignore-hosts ['localhost', '127.0.0.0/8']\n"
               << "org.gnome.system.proxy mode " << mode << "\n"
               << "org.gnome.system.proxy.http authentication-password 'gs-secret'\n"
               << "org.gnome.system.proxy.http host " << host << "\n"
               << "org.gnome.system.proxy.http port " << port << "\n"
               << "org.gnome.system.proxy.https host 'other.example'\n"
               << "org.gnome.system.proxy.https port 443\n"
               << "EOF\n";
        script.close();
        ::chmod(path_.c_str(), 0755);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

TEST_F(DiscoveryTest, GnomeSettings) {
    HttpTestServer pac(StaticPages({{"/auto.pac", Pac("return 'PROXY a.example:3';")},
                                    {"/wpad.dat", Pac("return 'PROXY w.example:4';")}}));
    Browser::SetWpadUrlForTesting(pac.BaseUrl() + "/wpad.dat");
    const std::string url = "'" + pac.BaseUrl() + "/auto.pac'";
    struct Case {
        const char* name;
        std::string mode, url, host;
        int port;
        int code;
        std::string proxy;
        int proxyPort;
        int flags;
    };
    const Case cases[] = {
        {"manual", "'manual'", "''", "'gs.example'", 3129, 0, "gs.example", 3129, 0},
        {"manual, quoted", "'manual'", "''", "\"it's.example\"", 1, 0, "it's.example", 1, 0},
        {"manual without host", "'manual'", "''", "''", 8080, 1, "", 0, 0},
        {"auto with url", "'auto'", url, "'gs.example'", 1, 0, "a.example", 3, 4},
        {"auto without url", "'auto'", "''", "''", 8080, 0, "w.example", 4, 8},
        {"none", "'none'", url, "'gs.example'", 1, 1, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGsettings fake(env_.Dir(), c.mode, c.url, c.host, c.port);
        ScopedEnv program("QORVIEW_GSETTINGS", fake.Path());
        EXPECT_EQ(browser_.IsConnectionFlagSet(4), c.flags == 4);
        EXPECT_EQ(browser_.IsConnectionFlagSet(8), c.flags == 8);
        Answer a = Discover();
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.host, c.proxy);
        if (c.code == 0) {
            EXPECT_EQ(a.port, c.proxyPort);
        }
    }
    for (const std::string& line : capture_.Lines()) {
        EXPECT_EQ(line.find("gs-secret"), std::string::npos) << line;
    }
    // The environment comes before gsettings.
    FakeGsettings manual(env_.Dir(), "'manual'", "''", "'gs.example'", 1);
    ScopedEnv program("QORVIEW_GSETTINGS", manual.Path());
    ScopedEnv variable("http_proxy", "env.example:2");
    EXPECT_EQ(Discover().host, "env.example");
}

TEST_F(DiscoveryTest, GsettingsThatFailsOrHangsIsNoSetting) {
    struct Case {
        const char* name;
        std::string extra;  // shell lines run before the listing
    };
    const Case cases[] = {
        {"fails", "exit 1\n"},
        {"hangs", "exec sleep 30\n"},
        {"talks without end", "exec yes 'org.gnome.system.proxy mode '\\''manual'\\'''\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGsettings fake(env_.Dir(), "'manual'", "''", "'gs.example'", 1, c.extra);
        ScopedEnv program("QORVIEW_GSETTINGS", fake.Path());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Discover().code, 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    ScopedEnv missing("QORVIEW_GSETTINGS", env_.File("no-such-program"));
    EXPECT_EQ(Discover().code, 1);
}

}  // namespace
}  // namespace qvtest
