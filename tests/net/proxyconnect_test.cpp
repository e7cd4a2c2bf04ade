// The extended socket through HTTP proxies and SOCKS relays on loopback: the CONNECT
// request and its log lines, Basic and NTLM authentication with our test proxy and with
// squid, the 407 rounds, hostile answers, SOCKS through a proxy, the kind changes of the
// records, and whole obfuscated handshakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/ExtVSocket.h"
#include "net/ProxySupport.h"
#include "net/ScramblePad.h"
#include "platform/SocketError.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/HttpProxyTestServer.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/SocksTestServer.h"
#include "tests/support/SquidPeer.h"

namespace qvtest {
namespace {

using nettest::CaptureLogger;
using nettest::Prefix;

const char* kBanner = "RFB 003.008\n";

// A socket with a capturing logger, connected through a kind-3 or kind-4 record.
class ProxiedSocket {
public:
    ProxiedSocket() {
        socket = std::make_unique<ExtVSocket>();
        socket->SetLoggerHolder(&held);
        socket->SetProxyTimeout(3000);
        EXPECT_TRUE(socket->Create());
    }

    ProxyDirectSupport& Kind3(std::uint16_t proxyPort, const std::string& user = "",
                              const std::string& password = "") {
        record = std::make_unique<ProxyDirectSupport>(ProxySupport::kProxyDirect);
        record->SetHttpProxyHost("127.0.0.1");
        record->SetHttpProxyPort(proxyPort);
        record->SetHttpProxyUser(user);
        record->SetHttpProxyPassword(password);
        socket->SetProxySupport(record.get());
        return *record;
    }

    int Connect(std::uint16_t port) { return socket->Connect("127.0.0.1", port); }

    // The next bytes of the stream, read through the socket.
    std::string ReadBytes(int n) {
        std::string bytes(static_cast<std::size_t>(n), '\0');
        int got = 0;
        if (!socket->ReadExact(&bytes[0], n, &got)) {
            bytes.resize(static_cast<std::size_t>(got));
        }
        return bytes;
    }

    // Every line logged so far, without its "[extvs][...] " prefix; others kept whole.
    std::vector<std::string> ExtLines() {
        std::vector<std::string> out;
        const std::string prefix = Prefix("[extvs]", socket.get());
        for (const std::string& line : log.Lines()) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line.substr(prefix.size()));
            }
        }
        return out;
    }
    bool Logged(const std::string& text) {
        auto lines = ExtLines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    bool AnyLineContains(const std::string& text) {
        for (const std::string& line : log.Lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    CaptureLogger log;
    logger* held = &log;
    std::unique_ptr<ExtVSocket> socket;
    std::unique_ptr<ProxyDirectSupport> record;
};

bool Unconnected(ExtVSocket& socket) {
    std::string peer;
    return socket.Handle() >= 0 && socket.GetPeerName(peer) != 0 &&
           platform::WSAGetLastError() == platform::kWsaEnotconn;
}

TEST(ProxyConnect, OpenProxyRelaysWithTheExactRequestAndLogLines) {
    RfbTestServer target;
    HttpProxyTestServer proxy;
    ProxiedSocket s;
    ProxyDirectSupport& record = s.Kind3(proxy.Port(), "alice", "Secret#1");
    ASSERT_EQ(s.Connect(target.Port()), 0);
    EXPECT_EQ(record.Kind(), ProxySupport::kDirect);
    EXPECT_EQ(s.ReadBytes(12), kBanner);

    const std::string port = std::to_string(target.Port());
    ASSERT_EQ(proxy.Records().size(), 1u);
    // The default scheme is Basic, so the credentials go with the first request.
    EXPECT_EQ(proxy.Records()[0].requests.at(0),
              "CONNECT 127.0.0.1:" + port +
                  " HTTP/1.0\r\nProxy-authorization: Basic YWxpY2U6U2VjcmV0IzE=\r\n"
                  "Proxy-Connection: Keep-Alive\r\n\r\n");
    std::vector<std::string> expected = {
        "Connect: proxy support = 3",
        "PDC",
        "PDC: Connecting to proxy ...",
        "PDC: try auth <1> <alice>:<PASSWORD SIZE 8>",
        "PDC: send CONNECT <127.0.0.1>:<" + port + "> to proxy",
        "PDC: parseHTTP: code = 200",
        "Connect: ret = 0",
    };
    EXPECT_EQ(s.ExtLines(), expected);
    EXPECT_FALSE(s.AnyLineContains("Secret#1"));

    // The record now says "direct": another socket given it connects plainly.
    ProxiedSocket plain;
    plain.socket->SetProxySupport(&record);
    ASSERT_EQ(plain.Connect(target.Port()), 0);
    EXPECT_EQ(plain.ReadBytes(12), kBanner);
    EXPECT_EQ(proxy.ConnectionCount(), 1u);
    EXPECT_TRUE(plain.Logged("Connect: proxy support = 0"));
}

TEST(ProxyConnect, BasicCredentialsAndThe407Rounds) {
    RfbTestServer target;
    HttpProxyConfig config;
    config.auth = HttpProxyConfig::Auth::kBasic;
    config.user = "QV\\bob";
    config.password = "pa:ss word";
    HttpProxyTestServer proxy(config);

    // No scheme configured: no header, 407, the scheme the proxy names is taken.
    ProxiedSocket s;
    s.socket->proxyAuthScheme = 0;
    ProxyDirectSupport& record = s.Kind3(proxy.Port(), "QV\\bob", "wrong");
    EXPECT_EQ(s.Connect(target.Port()), -407);
    EXPECT_EQ(record.Kind(), ProxySupport::kProxyDirect);
    EXPECT_TRUE(Unconnected(*s.socket));
    EXPECT_EQ(s.socket->proxyAuthScheme, 1);
    EXPECT_TRUE(s.Logged("PDC: no proxy auth yet configured"));
    EXPECT_TRUE(s.Logged("PDC: parseHTTP: require auth Basic"));
    // The 407 body was read past, the next answer did not start inside it.
    EXPECT_TRUE(s.Logged("PDC: parseHTTP: code = 407"));

    // Wrong password: another 407 on a fresh connection.
    EXPECT_EQ(s.Connect(target.Port()), -407);
    EXPECT_TRUE(Unconnected(*s.socket));
    // Right password on the re-created socket.
    record.SetHttpProxyPassword("pa:ss word");
    ASSERT_EQ(s.Connect(target.Port()), 0);
    EXPECT_EQ(s.ReadBytes(12), kBanner);
    EXPECT_EQ(proxy.ConnectionCount(), 3u);
    EXPECT_FALSE(s.AnyLineContains("pa:ss word"));
    EXPECT_FALSE(s.AnyLineContains("wrong"));
}

TEST(ProxyConnect, NtlmTakesTwoRequestsOnOneConnection) {
    RfbTestServer target;
    HttpProxyConfig config;
    config.auth = HttpProxyConfig::Auth::kNtlm;
    config.user = "QORDOM\\alice";
    config.password = "SecREt01";
    config.challenge = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    // A Basic offer first: the last scheme named decides.
    config.extra407Headers = "Proxy-Authenticate: Negotiate\r\n";
    HttpProxyTestServer proxy(config);

    ProxiedSocket s;
    ProxyDirectSupport& record = s.Kind3(proxy.Port(), "QORDOM\\alice", "SecREt01");
    // Basic first (the default); the bare NTLM offer switches the scheme.
    EXPECT_EQ(s.Connect(target.Port()), -407);
    EXPECT_EQ(s.socket->proxyAuthScheme, 8);
    EXPECT_EQ(s.socket->NtlmState(), 1);
    EXPECT_TRUE(s.Logged("PDC: parseHTTP: -WARN- Proxy-Authenticate: Negotiate"));

    ASSERT_EQ(s.Connect(target.Port()), 0);
    EXPECT_EQ(record.Kind(), ProxySupport::kDirect);
    EXPECT_EQ(s.socket->NtlmState(), 3);
    EXPECT_EQ(std::memcmp(s.socket->NtlmChallenge(), config.challenge.data(), 8), 0);
    EXPECT_EQ(s.ReadBytes(12), kBanner);

    std::vector<HttpProxyRecord> records = proxy.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].requests.size(), 2u);
    EXPECT_TRUE(records[1].type1Matched);
    EXPECT_TRUE(records[1].type3Matched);
    EXPECT_TRUE(records[1].relayed);
    EXPECT_TRUE(records[1].problems.empty()) << records[1].problems.front();
    EXPECT_NE(records[1].requests[0].find("Proxy-authorization: NTLM TlRMTVNTUAABAAAAAgIAAAAA"),
              std::string::npos);
    for (const char* line : {"PDC: NTLM 1", "PDC: parseHTTP: require auth NTLM", "PDC: doNTLM 2"}) {
        EXPECT_TRUE(s.Logged(line)) << line;
    }
    EXPECT_FALSE(s.AnyLineContains("SecREt01"));
}

TEST(ProxyConnect, NtlmWithAWrongPasswordEndsIn407) {
    RfbTestServer target;
    HttpProxyConfig config;
    config.auth = HttpProxyConfig::Auth::kNtlm;
    config.user = "alice";
    config.password = "right";
    HttpProxyTestServer proxy(config);
    ProxiedSocket s;
    s.socket->proxyAuthScheme = 8;
    s.Kind3(proxy.Port(), "alice", "wrong");
    EXPECT_EQ(s.Connect(target.Port()), -407);
    // The bare offer after the final message starts the exchange over.
    EXPECT_EQ(s.socket->NtlmState(), 0);
    EXPECT_TRUE(Unconnected(*s.socket));
    ASSERT_EQ(proxy.Records().size(), 1u);
    EXPECT_EQ(proxy.Records()[0].requests.size(), 2u);
    EXPECT_FALSE(proxy.Records()[0].type3Matched);

    // A name too long for the 256-byte message is refused before anything is sent.
    ProxiedSocket longName;
    longName.socket->proxyAuthScheme = 8;
    HttpProxyConfig challengeOnly;
    challengeOnly.scripted = {std::string("HTTP/1.1 407 No\r\nProxy-Authenticate: NTLM ") +
                              TestBase64Encode(HttpProxyTestServer::Type2(config.challenge)) +
                              "\r\nContent-Length: 0\r\n\r\n"};
    challengeOnly.keepAfterScript = true;
    HttpProxyTestServer scripted(challengeOnly);
    longName.Kind3(scripted.Port(), std::string(200, 'u'), "pw");
    EXPECT_EQ(longName.Connect(target.Port()), -71);
}

struct HostileCase {
    const char* name;
    std::string answer;
    int expected;
    const char* logged;  // an [extvs] line that must appear, or null
    int scheme = 1;      // proxyAuthScheme afterwards
};

TEST(ProxyConnect, HostileAnswersGiveTheirCodes) {
    RfbTestServer target;
    const std::string challenge =
        TestBase64Encode(HttpProxyTestServer::Type2({1, 2, 3, 4, 5, 6, 7, 8}));
    const HostileCase cases[] = {
        {"closed at once", "", -50, nullptr},
        {"HTTP/1.2", "HTTP/1.2 200 OK\r\n\r\n", -51, "PDC: Unsupported HTTP version HTTP/1.2"},
        {"not HTTP", "SSH-2.0-server\r\n", -51, "PDC: Unsupported HTTP version SSH-2.0-server"},
        {"lower case", "http/1.1 200 OK\r\n\r\n", -51, nullptr},
        {"no code", "HTTP/1.1\r\n\r\n", -51, nullptr},
        {"word for code", "HTTP/1.1 OK\r\n\r\n", -50, nullptr},
        {"code 0", "HTTP/1.1 000 Zero\r\n\r\n", -50, nullptr},
        {"four digits", "HTTP/1.1 2000 OK\r\n\r\n", -50, nullptr},
        {"forbidden", "HTTP/1.0 403 Forbidden\r\nContent-Length: 3\r\n\r\nno\n", -403,
         "PDC: parseHTTP: code = 403"},
        {"407 without offer", "HTTP/1.1 407 Auth\r\n\r\n", -407, nullptr},
        {"Negotiate only", "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Negotiate\r\n\r\n", -407,
         "PDC: parseHTTP: -WARN- Proxy-Authenticate: Negotiate"},
        {"bad challenge", "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM !!!!\r\n\r\n", -52,
         nullptr, 8},
        {"challenge cut short", "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM " + challenge, -53,
         nullptr},
        {"challenge, then a bare offer",
         "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM " + challenge +
             "\r\nProxy-Authenticate: NTLM\r\n\r\n",
         -407, nullptr, 8},
        {"huge body", "HTTP/1.1 407 Auth\r\nContent-Length: 2147483648\r\n\r\n", -54, nullptr},
        {"body longer than sent", "HTTP/1.1 407 Auth\r\nContent-Length: 100\r\n\r\nabc", -54,
         nullptr},
        {"negative body", "HTTP/1.1 407 Auth\r\nContent-Length: -5\r\n\r\n", -407, nullptr},
        {"endless status line", "HTTP/1.1 200 " + std::string(70000, 'x'), -50, nullptr},
        {"header too long", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x') + "\r\n\r\n", -53,
         nullptr},
        {"no blank line", "HTTP/1.1 200 OK\r\nVia: x\r\n", -53, nullptr},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpProxyConfig config;
        config.scripted = {c.answer};
        config.readTimeoutMs = 2000;
        HttpProxyTestServer proxy(config);
        ProxiedSocket s;
        s.socket->SetProxyTimeout(1000);
        ProxyDirectSupport& record = s.Kind3(proxy.Port(), "u", "p");
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s.Connect(target.Port()), c.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(record.Kind(), ProxySupport::kProxyDirect);
        EXPECT_EQ(s.socket->proxyAuthScheme, c.scheme);
        if (c.logged != nullptr) {
            EXPECT_TRUE(s.Logged(c.logged)) << c.logged;
        }
    }
}

TEST(ProxyConnect, StalledOrChattyProxiesAreBoundedInTime) {
    RfbTestServer target;
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "endless headers");
        HttpProxyConfig config;
        config.silent = silent;
        config.endlessHeaders = !silent;
        config.readTimeoutMs = 3000;
        HttpProxyTestServer proxy(config);
        ProxiedSocket s;
        s.socket->SetProxyTimeout(500);
        s.Kind3(proxy.Port());
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s.Connect(target.Port()), silent ? -50 : -53);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

TEST(ProxyConnect, ProxyHangingUpAtAnyByteOfTheNtlmExchange) {
    RfbTestServer target;
    HttpProxyConfig base;
    base.auth = HttpProxyConfig::Auth::kNtlm;
    base.user = "alice";
    base.password = "pw";
    // The whole answer to the type-1 message, then the 200: cut anywhere in them.
    const std::string challengeAnswer =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " +
        TestBase64Encode(HttpProxyTestServer::Type2(base.challenge)) +
        "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(base.body407.size()) +
        "\r\nProxy-Connection: keep-alive\r\n\r\n" + base.body407;
    const std::size_t total =
        challengeAnswer.size() + std::strlen("HTTP/1.1 200 Connection established\r\n\r\n");
    for (std::size_t cut = 0; cut < total; cut += 5) {
        SCOPED_TRACE(cut);
        HttpProxyConfig config = base;
        config.closeAfterBytes = cut;
        HttpProxyTestServer proxy(config);
        ProxiedSocket s;
        s.socket->proxyAuthScheme = 8;
        s.socket->SetProxyTimeout(1000);
        s.Kind3(proxy.Port(), "alice", "pw");
        int result = s.Connect(target.Port());
        EXPECT_LT(result, 0);
        EXPECT_NE(result, -407);
    }
    // With every byte allowed, the same exchange connects.
    base.closeAfterBytes = total;
    HttpProxyTestServer proxy(base);
    ProxiedSocket s;
    s.socket->proxyAuthScheme = 8;
    s.Kind3(proxy.Port(), "alice", "pw");
    EXPECT_EQ(s.Connect(target.Port()), 0);
}

TEST(ProxyConnect, StreamAfterTheAnswerIsLeftForTheCaller) {
    // The 200 and the server's first bytes arrive in one piece.
    HttpProxyConfig config;
    config.scripted = {std::string("HTTP/1.0 200 Connection established\r\n\r\n") + kBanner};
    config.keepAfterScript = true;
    HttpProxyTestServer proxy(config);
    ProxiedSocket s;
    s.Kind3(proxy.Port());
    ASSERT_EQ(s.Connect(4321), 0);
    EXPECT_EQ(s.ReadBytes(12), kBanner);

    // A challenge that answers the final message too is a refusal, not a loop.
    HttpProxyConfig twice;
    const std::string answer =
        "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM " +
        TestBase64Encode(HttpProxyTestServer::Type2({9, 9, 9, 9, 9, 9, 9, 9})) +
        "\r\nContent-Length: 0\r\n\r\n";
    twice.scripted = {answer, answer, answer};
    twice.keepAfterScript = true;
    HttpProxyTestServer looping(twice);
    ProxiedSocket n;
    n.socket->proxyAuthScheme = 8;
    n.Kind3(looping.Port(), "u", "p");
    EXPECT_EQ(n.Connect(4321), -407);
    EXPECT_EQ(looping.Records().at(0).requests.size(), 2u);
}

TEST(ProxyConnect, UnusableDestinationsAndProxies) {
    HttpProxyTestServer proxy;
    ProxiedSocket s;
    s.Kind3(proxy.Port());
    // A host that would end the request line is never sent.
    EXPECT_EQ(s.socket->Connect("127.0.0.1\r\nX-Injected: 1", 80), -61);
    EXPECT_EQ(s.socket->Connect("", 80), -61);

    // No proxy listening: the plain connect's failure.
    std::uint16_t dead;
    {
        HttpProxyTestServer gone;
        dead = gone.Port();
    }
    ProxiedSocket t;
    ProxyDirectSupport& record = t.Kind3(dead);
    EXPECT_EQ(t.Connect(5900), -1);
    EXPECT_EQ(platform::WSAGetLastError(), platform::kWsaEconnrefused);
    EXPECT_EQ(record.Kind(), ProxySupport::kProxyDirect);

    // Unknown scheme: logged, no header.
    RfbTestServer target;
    ProxiedSocket u;
    u.socket->proxyAuthScheme = 5;
    u.Kind3(proxy.Port());
    ASSERT_EQ(u.Connect(target.Port()), 0);
    EXPECT_TRUE(u.Logged("PDC: -ERROR- Unknown proxy auth"));
    EXPECT_EQ(proxy.Records().back().requests.at(0).find("Proxy-authorization"), std::string::npos);
}

TEST(SocksViaProxy, RelayThroughTheProxyThenSocks5) {
    RfbTestServer target;
    SocksServerConfig socksConfig;
    socksConfig.requireAuth = true;
    socksConfig.user = "operator";
    socksConfig.password = "relay-pw";
    socksConfig.targetPort = target.Port();
    SocksTestServer relay(socksConfig);
    HttpProxyConfig proxyConfig;
    proxyConfig.auth = HttpProxyConfig::Auth::kBasic;
    proxyConfig.user = "alice";
    proxyConfig.password = "proxy-pw";
    HttpProxyTestServer proxy(proxyConfig);

    ProxiedSocket s;
    auto record = std::make_unique<ProxyDirectSupport>(ProxySupport::kProxyPortForward);
    record->SetHttpProxyHost("127.0.0.1");
    record->SetHttpProxyPort(proxy.Port());
    record->SetHttpProxyUser("alice");
    record->SetHttpProxyPassword("proxy-pw");
    record->SetRelay("127.0.0.1", relay.Port());
    record->SetRelayKind(3);
    record->SetUseAuth(1);
    record->SetUser("operator");
    record->SetPassword("wrong");
    s.socket->SetProxySupport(record.get());
    EXPECT_EQ(s.socket->SocksVersion(), 3);

    // A refused SOCKS login fails the whole connect and restores the kind.
    EXPECT_NE(s.socket->Connect("rfb.qv-test", 5900), 0);
    EXPECT_EQ(record->Kind(), ProxySupport::kProxyPortForward);

    ProxiedSocket t;
    record->SetPassword("relay-pw");
    t.socket->SetProxySupport(record.get());
    ASSERT_EQ(t.socket->Connect("rfb.qv-test", 5900), 0);
    EXPECT_EQ(record->Kind(), ProxySupport::kPortForward);
    EXPECT_EQ(t.ReadBytes(12), kBanner);

    EXPECT_EQ(proxy.Records().back().target, "127.0.0.1:" + std::to_string(relay.Port()));
    SocksRequestRecord asked = relay.Requests().back();
    EXPECT_EQ(asked.host, "rfb.qv-test");
    EXPECT_EQ(asked.port, 5900);
    EXPECT_EQ(asked.authUser, "operator");
    EXPECT_TRUE(t.Logged("SS5PDC"));
    EXPECT_TRUE(t.Logged("SS5PDC: auth <operator>:<PASSWORD SIZE 8>"));
    EXPECT_FALSE(t.AnyLineContains("relay-pw"));
    EXPECT_FALSE(t.AnyLineContains("proxy-pw"));

    // With kind 2 left behind, the same record now goes to the relay directly.
    ProxiedSocket direct;
    direct.socket->SetProxySupport(record.get());
    ASSERT_EQ(direct.socket->Connect("rfb.qv-test", 5900), 0);
    EXPECT_EQ(direct.ReadBytes(12), kBanner);
    EXPECT_EQ(proxy.ConnectionCount(), 2u);
}

TEST(ExtVSocketRecords, FamilyDefaultsAndSetters) {
    TunnelerSupport tunnel;
    EXPECT_EQ(tunnel.Kind(), ProxySupport::kTunneler);
    EXPECT_EQ(tunnel.ProxyKind(), 1);
    EXPECT_EQ(tunnel.Sto(), -1);
    EXPECT_EQ(tunnel.NoEndpoint(), 1);
    EXPECT_EQ(tunnel.Rer(), 0);
    EXPECT_EQ(tunnel.ThreadFlags(), 3);
    tunnel.SetThreadFlags(2, false);
    EXPECT_EQ(tunnel.ThreadFlags(), 1);
    tunnel.SetThreadFlags(6, true);
    EXPECT_EQ(tunnel.ThreadFlags(), 7);
    tunnel.SetProxy("proxy", 3128);
    EXPECT_EQ(tunnel.Kind(), ProxySupport::kTunnelerProxy);

    SocksSupport socks(3, 1);
    EXPECT_EQ(socks.Kind(), ProxySupport::kPortForward);
    EXPECT_EQ(socks.RelayKind(), 3);
    EXPECT_EQ(socks.UseAuth(), 1);
    EXPECT_EQ(socks.User(), "");

    ProxyDirectSupport proxied(ProxySupport::kProxyPortForward);
    EXPECT_EQ(proxied.Kind(), 4);
    EXPECT_EQ(proxied.RelayKind(), 0);
    EXPECT_EQ(proxied.UseAuth(), 0);
    EXPECT_EQ(proxied.HttpProxyPort(), 0);
}

TEST(ExtVSocketRecords, TunnelRecordsFailClearlyAndPlainRecordsOfProxyKindsAreRefused) {
    nettest::LoopbackListener listener;
    // A tunnel server that is not there: the open request cannot be made.
    std::uint16_t deadPort = 0;
    {
        nettest::LoopbackListener gone;
        deadPort = gone.Port();
    }
    TunnelerSupport tunnel;
    tunnel.SetRelay("127.0.0.1", deadPort);
    tunnel.SetServer("127.0.0.1", listener.Port());
    ProxiedSocket s;
    s.socket->SetProxySupport(&tunnel);
    EXPECT_EQ(s.socket->GetProxySupport(), &tunnel);
    EXPECT_LT(s.Connect(listener.Port()), 0);
    EXPECT_TRUE(s.Logged("Connect: TUNNELER"));
    EXPECT_EQ(s.socket->GetErrorText().rfind("sendHTTPRequest.", 0), 0u)
        << s.socket->GetErrorText();
    std::string name;
    EXPECT_EQ(s.socket->GetSockName(name), 0);
    EXPECT_EQ(name, "0.0.0.0");
    EXPECT_FALSE(listener.HasPending(50));

    // A bare record of a proxy kind has none of the settings its way needs.
    for (int kind : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(kind);
        ProxiedSocket t;
        ProxySupport record(kind);
        t.socket->SetProxySupport(&record);
        EXPECT_EQ(t.Connect(listener.Port()), -1);
        EXPECT_EQ(platform::WSAGetLastError(), platform::kWsaEinval);
        EXPECT_EQ(record.Kind(), kind);
        EXPECT_FALSE(listener.HasPending(50));
        EXPECT_EQ(t.ExtLines().back(), "Connect: ret = -1");
    }
}

// The whole handshake of an obfuscated session, scrambled both ways from the first byte,
// directly and through the proxy.
TEST(Scrambling, WholeObfuscatedHandshakeWithTheTestServer) {
    RfbServerConfig config;
    config.obfuscated = true;
    config.desktopName = std::string(3000, 'd');  // longer than a pad and a chunk
    RfbTestServer server(config);
    HttpProxyTestServer proxy;
    for (bool proxied : {false, true}) {
        SCOPED_TRACE(proxied ? "through the proxy" : "direct");
        ProxiedSocket s;
        if (proxied) {
            s.Kind3(proxy.Port());
        }
        ASSERT_EQ(s.Connect(server.Port()), 0);
        s.socket->SetChunkSize(1024);
        s.socket->SetScramblePad(kScramblePadMasked, kScramblePadMask);

        EXPECT_EQ(s.ReadBytes(12), "QVX 003.008\n");
        ASSERT_TRUE(s.socket->SendExact("QVX 003.008\n", 12, nullptr));
        EXPECT_EQ(s.ReadBytes(4), std::string("\0\0\0\1", 4));  // None
        EXPECT_EQ(s.ReadBytes(4), std::string("\0\0\0\0", 4));  // result OK (3.8)
        std::string init(25, '\0');
        init[0] = 1;
        init.replace(1, 5, "obfus");
        ASSERT_TRUE(s.socket->SendExact(init.data(), 25, nullptr));
        std::string serverInit = s.ReadBytes(24);
        ASSERT_EQ(serverInit.size(), 24u);
        EXPECT_EQ(serverInit.substr(20), std::string("\0\0\x0b\xb8", 4));
        EXPECT_EQ(s.ReadBytes(3000), config.desktopName);
        // The session's own bytes after the handshake, longer than the pad.
        std::string message(1500, 'm');
        ASSERT_TRUE(s.socket->SendExact(message.data(), 1500, nullptr));
    }
    ASSERT_TRUE(server.WaitForSessions(2, 5000));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<RfbSessionRecord> sessions = server.Sessions();
    while (std::chrono::steady_clock::now() < deadline &&
           (sessions[0].afterInit.size() < 1500 || sessions[1].afterInit.size() < 1500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sessions = server.Sessions();
    }
    for (const RfbSessionRecord& r : sessions) {
        EXPECT_EQ(r.clientBanner, "QVX 003.008\n");
        EXPECT_EQ(r.UserName(), "obfus");
        EXPECT_TRUE(r.handshakeComplete);
        EXPECT_EQ(r.afterInit, std::string(1500, 'm'));
    }
}

// squid with its fake NTLM helper: the mended type-3 flags are accepted, and CONNECT
// then relays to the server.
class SquidTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing squid fails the test: the path it covers must not go unchecked.
        std::string missing = SquidPeer::Missing();
        ASSERT_TRUE(missing.empty()) << missing;
        ASSERT_TRUE(squid.Start()) << squid.Diagnostics();
    }
    SquidPeer squid;
};

TEST_F(SquidTest, NtlmConnectRelaysToTheServer) {
    RfbTestServer target;
    ProxiedSocket s;
    ProxyDirectSupport& record = s.Kind3(squid.Port(), "QORDOM\\alice", "SecREt01");
    // squid names NTLM in its first 407; the second connect runs the exchange.
    EXPECT_EQ(s.Connect(target.Port()), -407) << squid.Diagnostics();
    EXPECT_EQ(s.socket->proxyAuthScheme, 8);
    ASSERT_EQ(s.Connect(target.Port()), 0) << squid.Diagnostics();
    EXPECT_EQ(s.socket->NtlmState(), 3);
    EXPECT_EQ(record.Kind(), ProxySupport::kDirect);
    EXPECT_EQ(s.ReadBytes(12), kBanner);
    ASSERT_TRUE(s.socket->SendExact(kBanner, 12, nullptr));
    // The server got the banner and answers with its security type.
    EXPECT_EQ(s.ReadBytes(4), std::string("\0\0\0\1", 4));
    EXPECT_EQ(target.Sessions().at(0).clientBanner, kBanner);
}

// The flags the exchange once sent (0x8201, Unicode) with 8-bit names: squid refuses.
TEST_F(SquidTest, UnicodeFlagWithEightBitNamesIsRefused) {
    RfbTestServer target;
    // The messages by hand, on one connection.
    auto raw = std::make_unique<ExtVSocket>();
    ASSERT_TRUE(raw->Create());
    ASSERT_EQ(raw->VSocket::Connect("127.0.0.1", squid.Port()), 0);
    auto send = [&](const std::vector<std::uint8_t>& message) {
        std::string request = "CONNECT 127.0.0.1:" + std::to_string(target.Port()) +
                              " HTTP/1.0\r\nProxy-authorization: NTLM " +
                              TestBase64Encode(message) +
                              "\r\nProxy-Connection: Keep-Alive\r\n\r\n";
        return raw->VSocket::Send(request.data(), static_cast<int>(request.size())) ==
               static_cast<int>(request.size());
    };
    // Reads an answer's head; returns it.
    auto head = [&]() {
        std::string text;
        char c;
        while (text.find("\r\n\r\n") == std::string::npos && raw->VSocket::Read(&c, 1, 0) == 1) {
            text += c;
        }
        return text;
    };
    ASSERT_TRUE(send(HttpProxyTestServer::ExpectedType1()));
    std::string answer = head();
    std::size_t at = answer.find("Proxy-Authenticate: NTLM ");
    ASSERT_NE(at, std::string::npos) << answer;
    std::size_t end = answer.find("\r\n", at);
    std::vector<std::uint8_t> type2;
    ASSERT_TRUE(TestBase64Decode(answer.substr(at + 25, end - at - 25), type2));
    ASSERT_GE(type2.size(), 32u);
    std::array<std::uint8_t, 8> challenge;
    std::copy(type2.begin() + 24, type2.begin() + 32, challenge.begin());
    std::size_t length = answer.find("Content-Length: ");
    if (length != std::string::npos) {
        int body = std::atoi(answer.c_str() + length + 16);
        std::string skip(static_cast<std::size_t>(body), '\0');
        ASSERT_TRUE(raw->VSocket::ReadExact(&skip[0], body, nullptr));
    }
    std::vector<std::uint8_t> type3 =
        HttpProxyTestServer::ExpectedType3("QORDOM\\alice", "SecREt01", challenge);
    type3[60] = 0x01;  // 01 82 00 00
    ASSERT_TRUE(send(type3));
    EXPECT_EQ(head().compare(0, 12, "HTTP/1.1 407"), 0);
}

}  // namespace
}  // namespace qvtest
