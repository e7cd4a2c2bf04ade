// The SOCKS client against our own SOCKS 4/4a/5 server on loopback: the requests byte for
// byte, every result code and its log lines, refusals before anything is sent, and relays
// that answer wrongly, stall or hang up at any byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/VSocks5.h"
#include "platform/SocketError.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/SocksTestServer.h"

using nettest::CaptureLogger;
using nettest::LoopbackListener;
using nettest::Prefix;
using qvtest::SocksRequestRecord;
using qvtest::SocksServerConfig;
using qvtest::SocksTestServer;

namespace {

// Names under ".qv-test" never resolve here (the net tests' resolver answers them
// without the network); "localhost" always does.
const char* const kUnresolvable = "nowhere.qv-test";

// Builds a byte string from small integers, one char per value, so protocol bytes can be written
// as numbers; values above 127 wrap through the char cast.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// A SOCKS client socket with a captured log, pointed at a server.
struct Client {
    // The default version 3 is the one these tests treat as SOCKS 5. Versions 1 and 2 give SOCKS 4
    // lines and 0 a direct connect. The logger holder must be set before Create so that every line
    // from the socket is captured.
    explicit Client(std::uint16_t relayPort, std::int16_t version = 3) {
        socket.SetLoggerHolder(&held);
        EXPECT_TRUE(socket.Create());
        socket.SetSocksHost("127.0.0.1");
        socket.SetSocksPort(relayPort);
        socket.SetSocksVersion(version);
    }

    // The socket's "[vs5]" lines without their prefix.
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        // Prefix ties the tag to this socket, so each client keeps only its own lines, even when a
        // test has several sockets logging into separate captures.
        std::string prefix = Prefix("[vs5]", &socket);
        for (const std::string& line : log.Lines()) {
            // rfind at position 0 is the starts-with test: it matches only when the prefix begins
            // the line.
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line.substr(prefix.size()));
            }
        }
        return out;
    }
    std::string LastLine() {
        std::vector<std::string> lines = Lines();
        // An empty log yields an empty string rather than failing, so a missing line shows up as a
        // plain mismatch.
        return lines.empty() ? std::string() : lines.back();
    }
    // Sends `text` through the established connection and reads it back (echo target).
    std::string RoundTrip(const std::string& text) {
        // A short send is reported as text so the mismatch appears in the EXPECT_EQ output instead
        // of crashing the test.
        if (socket.Send(text.data(), static_cast<int>(text.size())) !=
            static_cast<int>(text.size())) {
            return "<send failed>";
        }
        std::string back(text.size(), '\0');
        // Reads exactly as many bytes as were sent. The echo server returns them unchanged, so any
        // stray negotiation bytes left in the stream would show up here as a different string.
        if (!socket.ReadExact(back.data(), static_cast<int>(back.size()), nullptr)) {
            return "<read failed>";
        }
        return back;
    }

    // The members are declared log, held, socket, so the socket is destroyed first, while the
    // logger it points to still exists, and the constructor can take &held because every member is
    // initialised before its body runs.
    CaptureLogger log;
    logger* held = &log;
    VSocks5 socket;
};

SocksServerConfig Echo() {
    SocksServerConfig config;
    config.echo = true;
    return config;
}

// The server is expected to have recorded exactly one request. When it recorded none, a default
// record is returned so the test can go on after the failed EXPECT.
SocksRequestRecord OnlyRequest(SocksTestServer& server) {
    std::vector<SocksRequestRecord> requests = server.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? SocksRequestRecord{} : requests.front();
}

TEST(Socks5, WithoutAuthSendsTheThreeByteGreetingAndTheNamedRequest) {
    SocksTestServer server(Echo());
    Client client(server.Port());
    ASSERT_EQ(client.socket.SocksConnect("dest.qv-test", 5900), 0);
    EXPECT_EQ(client.RoundTrip("ping"), "ping");

    SocksRequestRecord r = OnlyRequest(server);
    // The greeting 5,1,0 offers one method, no login. The request is CONNECT with address type 3
    // (a name), length 12 for "dest.qv-test", then the port in network order: 0x17 * 256 + 0x0C =
    // 5900.
    EXPECT_EQ(r.clientBytes,
              Bytes({5, 1, 0}) + Bytes({5, 1, 0, 3, 12}) + "dest.qv-test" + Bytes({0x17, 0x0C}));
    EXPECT_EQ(r.host, "dest.qv-test");
    EXPECT_EQ(r.port, 5900);
    EXPECT_FALSE(r.authAttempted);

    std::vector<std::string> expected = {
        "Connect: <127.0.0.1>:<" + std::to_string(server.Port()) + ">",
        "CSP: SOCKS 5",
        "CSP: sending version identifier/method selection message ...",
        "CSP: reading response ...",
        "CSP: request CONNECT to <dest.qv-test>:<5900>",
        "CSP: reading CONNECT response ...",
    };
    // The log names the destination host and port but never the relay's reply bytes, and the lines
    // must appear in exactly this order.
    EXPECT_EQ(client.Lines(), expected);
}

TEST(Socks5, UserPasswordLoginIsSentAndNeverLogged) {
    SocksServerConfig config = Echo();
    config.requireAuth = true;
    config.user = "alice";
    config.password = "s3cret-pw";
    SocksTestServer server(config);
    Client client(server.Port());
    client.socket.SetSocksAuth(1);
    client.socket.SetSocksUser("alice");
    client.socket.SetSocksPassword("s3cret-pw");
    ASSERT_EQ(client.socket.SocksConnect("dest.qv-test", 443), 0);
    EXPECT_EQ(client.RoundTrip("hello"), "hello");

    SocksRequestRecord r = OnlyRequest(server);
    // With a login offered, the method list is 2 then 0, so the server may still pick "no login".
    EXPECT_EQ(r.methods, (std::vector<std::uint8_t>{2, 0}));
    // 21 bytes: 4 of greeting (5,2,2,0), 3 length or sub-version bytes (1, 5, 9), 5 of user and 9
    // of password.
    EXPECT_EQ(r.clientBytes.substr(0, 4 + 3 + 5 + 9),
              Bytes({5, 2, 2, 0, 1, 5}) + "alice" + Bytes({9}) + "s3cret-pw");
    EXPECT_TRUE(r.authOk);

    std::vector<std::string> lines = client.Lines();
    std::vector<std::string> expected = {
        "Connect: <127.0.0.1>:<" + std::to_string(server.Port()) + ">",
        "CSP: SOCKS 5",
        "CSP: sending version identifier/method selection message ...",
        "CSP: reading response ...",
        "CSP: auth needed",
        "CSP: sending authentication ...",
        "CSP: reading auth reply ...",
        "CSP: request CONNECT to <dest.qv-test>:<443>",
        "CSP: reading CONNECT response ...",
    };
    EXPECT_EQ(lines, expected);
    // Scans the whole capture, not only the [vs5] lines, so the password must appear in no log
    // line at all.
    for (const std::string& line : client.log.Lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
}

TEST(Socks5, OfferedLoginIsSkippedWhenTheServerNeedsNone) {
    SocksTestServer server(Echo());
    Client client(server.Port());
    client.socket.SetSocksAuth(1);
    client.socket.SetSocksUser("alice");
    client.socket.SetSocksPassword("pw");
    ASSERT_EQ(client.socket.SocksConnect("dest.qv-test", 80), 0);
    SocksRequestRecord r = OnlyRequest(server);
    // The server chose method 0, so the client sent no login even though it holds credentials;
    // only the offer appears in its bytes.
    EXPECT_EQ(r.chosenMethod, 0);
    EXPECT_FALSE(r.authAttempted);
    EXPECT_EQ(r.clientBytes.substr(0, 4), Bytes({5, 2, 2, 0}));
}

struct Socks5Failure {
    const char* name;
    SocksServerConfig config;
    bool offerAuth;
    int result;
    std::string lastLine;
};

TEST(Socks5, EachRefusalGivesItsCodeItsLineAndAClosedHandle) {
    // A base config (echo, user alice, password right) that each case changes through the given
    // lambda, so every case differs only in the field it names.
    auto with = [](auto change) {
        SocksServerConfig c;
        c.echo = true;
        c.user = "alice";
        c.password = "right";
        change(c);
        return c;
    };
    std::vector<Socks5Failure> cases = {
        {"login wanted, none configured", with([](SocksServerConfig& c) { c.methodChoice = 2; }),
         false, 6, "CSP: -ERROR- no logon"},
        {"no acceptable method", with([](SocksServerConfig& c) { c.methodChoice = 255; }), false, 3,
         "CSP: -ERROR- no method accepted or wrong version"},
        {"method reply not version 5", with([](SocksServerConfig& c) { c.methodReplyVersion = 4; }),
         false, 3, "CSP: -ERROR- no method accepted or wrong version"},
        {"unknown method", with([](SocksServerConfig& c) { c.methodChoice = 1; }), true, 4,
         "CSP: -ERROR- unknown auth type"},
        {"wrong password", with([](SocksServerConfig& c) {
             c.requireAuth = true;
             c.password = "other";
         }),
         true, 5, "CSP: -ERROR- read fail"},
        {"login status of another sub-version", with([](SocksServerConfig& c) {
             c.requireAuth = true;
             c.rawAuthReply = Bytes({5, 0});
         }),
         true, 5, "CSP: -ERROR- read fail"},
        {"connection refused (5)", with([](SocksServerConfig& c) { c.socks5Reply = 5; }), false, 2,
         "CSP: -ERROR- \x05"},
        {"host unreachable (4)", with([](SocksServerConfig& c) { c.socks5Reply = 4; }), false, 2,
         "CSP: -ERROR- \x04"},
        {"CONNECT reply of version 4", with([](SocksServerConfig& c) {
             // A reply whose first byte is 4 is still refused with result 2, and its second byte
             // appears raw in the line.
             c.rawConnectReply = Bytes({4, 'Z', 0, 1, 0, 0});
         }),
         false, 2, "CSP: -ERROR- Z"},
        {"unknown bound address type", with([](SocksServerConfig& c) { c.replyAddressType = 9; }),
         false, 2, "CSP: -ERROR- unknown bound address type 9"},
        {"SOCKS 5 not spoken (hang-up)", with([](SocksServerConfig& c) { c.acceptSocks5 = false; }),
         false, 2, "CSP: -ERROR- read fail"},
    };
    // Every case must leave the handle at -1, so a refused negotiation closes the socket. The 2000
    // ms time-out bounds the cases where the server hangs up or stays quiet.
    for (const Socks5Failure& test : cases) {
        SCOPED_TRACE(test.name);
        SocksTestServer server(test.config);
        Client client(server.Port());
        client.socket.SetNegotiationTimeout(2000);
        client.socket.SetSocksAuth(test.offerAuth ? 1 : 0);
        client.socket.SetSocksUser("alice");
        client.socket.SetSocksPassword("right");
        EXPECT_EQ(client.socket.SocksConnect("dest.qv-test", 5900), test.result);
        EXPECT_EQ(client.LastLine(), test.lastLine);
        EXPECT_EQ(client.socket.Handle(), -1);
    }
}

TEST(Socks5, EveryBoundAddressFormIsReadWholeSoTheStreamStartsClean) {
    // SOCKS 5 bound address types 1, 3 and 4 (IPv4, name, IPv6) have different lengths. The echo
    // round trip only matches if the client consumed exactly the reply's length.
    for (int type : {1, 3, 4}) {
        SCOPED_TRACE(type);
        SocksServerConfig config = Echo();
        config.replyAddressType = static_cast<std::uint8_t>(type);
        SocksTestServer server(config);
        Client client(server.Port());
        ASSERT_EQ(client.socket.SocksConnect("dest.qv-test", 5900), 0);
        EXPECT_EQ(client.RoundTrip("first bytes"), "first bytes");
    }
}

TEST(Socks5, StalledOrShortRepliesEndByTimeOutNotHang) {
    struct Case {
        const char* name;
        SocksServerConfig config;
    };
    SocksServerConfig silent;
    silent.silent = true;
    SocksServerConfig shortReply;
    // Announces a 255-byte bound name, sends three bytes of it and then nothing.
    shortReply.rawConnectReply = Bytes({5, 0, 0, 3, 255, 'a', 'b', 'c'});
    SocksServerConfig halfReply;
    // Type 1 needs 4 address bytes and 2 port bytes; only one address byte is sent.
    halfReply.rawConnectReply = Bytes({5, 0, 0, 1, 127});
    for (const Case& test : {Case{"silent", silent}, Case{"short name", shortReply},
                             Case{"half IPv4 reply", halfReply}}) {
        SCOPED_TRACE(test.name);
        SocksTestServer server(test.config);
        Client client(server.Port());
        // A 300 ms time-out against a 3 s bound: a stall has to end with result 2 and ETIMEDOUT,
        // not with a blocked read.
        client.socket.SetNegotiationTimeout(300);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.socket.SocksConnect("dest.qv-test", 5900), 2);
        EXPECT_EQ(platform::WSAGetLastError(), platform::kWsaEtimedout);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(client.socket.Handle(), -1);
    }
}

TEST(SocksNegotiate, ATricklingRelayFailsAtTheOneDeadline) {
    // Each reply byte comes well inside the time-out, the whole reply well past it.
    for (std::int16_t version : {3, 2}) {
        SCOPED_TRACE(version);
        SocksServerConfig config = Echo();
        // Each byte arrives 150 ms after the last, inside the 500 ms limit, so a per-read time-out
        // alone would never fire. Failing at roughly 450 to 1500 ms shows a single deadline covers
        // the whole negotiation, for both SOCKS 5 (3) and SOCKS 4a (2).
        config.trickleMs = 150;
        SocksTestServer server(config);
        Client client(server.Port(), version);
        client.socket.SetNegotiationTimeout(500);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.socket.SocksConnect("localhost", 5900), 2);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(platform::WSAGetLastError(), platform::kWsaEtimedout);
        EXPECT_GE(took, std::chrono::milliseconds(450));
        EXPECT_LT(took, std::chrono::milliseconds(1500));
        EXPECT_EQ(client.socket.Handle(), -1);
    }
    // Slow but within the deadline is fine.
    SocksServerConfig config = Echo();
    // 20 ms per byte under a 3000 ms deadline finishes in time, and the stream after it is intact.
    config.trickleMs = 20;
    SocksTestServer server(config);
    Client client(server.Port());
    client.socket.SetNegotiationTimeout(3000);
    ASSERT_EQ(client.socket.SocksConnect("dest.qv-test", 5900), 0);
    EXPECT_EQ(client.RoundTrip("after the trickle"), "after the trickle");
}

TEST(Socks5, AHangUpAtAnyByteOfTheRepliesFails) {
    // 2 bytes of method choice, 2 of login status, 10 of CONNECT reply.
    for (std::size_t cut = 0; cut < 14; ++cut) {
        SCOPED_TRACE(cut);
        SocksServerConfig config = Echo();
        config.requireAuth = true;
        config.user = "u";
        config.password = "p";
        config.closeAfterBytes = cut;
        SocksTestServer server(config);
        Client client(server.Port());
        client.socket.SetNegotiationTimeout(2000);
        client.socket.SetSocksAuth(1);
        client.socket.SetSocksUser("u");
        client.socket.SetSocksPassword("p");
        // Cuts 0 and 1 fall in the method choice and give 2, cuts 2 and 3 fall in the login status
        // and give 5, later cuts in the CONNECT reply give 2. For example, cut 3 closes after one
        // login-status byte, so the result is 5.
        int expected = cut < 2 ? 2 : cut < 4 ? 5 : 2;
        EXPECT_EQ(client.socket.SocksConnect("dest.qv-test", 5900), expected);
        EXPECT_EQ(client.socket.Handle(), -1);
    }
}

TEST(Socks4, HostNameFormCarriesTheNameAndAnEmptyUserId) {
    for (std::int16_t version : {1, 2}) {
        SCOPED_TRACE(version);
        SocksTestServer server(Echo());
        Client client(server.Port(), version);
        // Version 1 checks that the name resolves, yet still sends the name itself.
        ASSERT_EQ(client.socket.SocksConnect("localhost", 5901), 0);
        EXPECT_EQ(client.RoundTrip("over 4a"), "over 4a");
        SocksRequestRecord r = OnlyRequest(server);
        EXPECT_EQ(r.clientBytes, Bytes({4, 1, 0x17, 0x0D, 0, 0, 0, 1, 0}) + "localhost" + '\0');
        EXPECT_EQ(r.addressType, 3);
        EXPECT_EQ(r.userId, "");
        std::vector<std::string> expected = {
            "Connect: <127.0.0.1>:<" + std::to_string(server.Port()) + ">", "CSP: SOCKS 4"};
        // SOCKS 4 logs only the relay connect and the version line; neither the request nor the
        // reply is logged.
        EXPECT_EQ(client.Lines(), expected);
    }
}

TEST(Socks4, VersionOneRefusesNamesThatDoNotResolveVersionTwoSendsThem) {
    SocksTestServer server(Echo());
    {
        Client client(server.Port(), 1);
        // The error is cleared first so EINVAL can only come from this call.
        platform::WSASetLastError(0);
        // Version 1 resolves before it connects, so an unknown name gives 7 with no log line and
        // no connection to the relay.
        EXPECT_EQ(client.socket.SocksConnect(kUnresolvable, 5900), 7);
        EXPECT_EQ(platform::WSAGetLastError(), platform::kWsaEinval);
        EXPECT_TRUE(client.Lines().empty());
    }
    // Checked after the block has destroyed the client: the refused name opened no connection at
    // all.
    EXPECT_EQ(server.ConnectionCount(), 0u);

    Client client(server.Port(), 2);
    // Version 2 leaves resolution to the relay, so the same name is sent and accepted.
    ASSERT_EQ(client.socket.SocksConnect(kUnresolvable, 5900), 0);
    EXPECT_EQ(OnlyRequest(server).host, kUnresolvable);
}

TEST(Socks4, RefusalsAndBadRepliesGiveTwoAndCloseTheHandle) {
    struct Case {
        const char* name;
        SocksServerConfig config;
    };
    SocksServerConfig rejected;
    rejected.socks4Reply = 91;
    SocksServerConfig identd;
    identd.socks4Reply = 93;
    SocksServerConfig versionByte;
    // Byte 0 of a reply must be 0; some relays put 4 there.
    versionByte.rawConnectReply = Bytes({4, 90, 0, 0, 0, 0, 0, 0});
    SocksServerConfig shortReply;
    // Only 4 of the 8 reply bytes arrive; the 300 ms time-out ends the wait.
    shortReply.rawConnectReply = Bytes({0, 90, 0, 0});
    SocksServerConfig notSpoken;
    notSpoken.acceptSocks4 = false;
    for (const Case& test :
         {Case{"rejected", rejected}, Case{"identd", identd}, Case{"version byte", versionByte},
          Case{"short reply", shortReply}, Case{"not spoken", notSpoken}}) {
        SCOPED_TRACE(test.name);
        SocksTestServer server(test.config);
        Client client(server.Port(), 2);
        client.socket.SetNegotiationTimeout(300);
        EXPECT_EQ(client.socket.SocksConnect("dest.qv-test", 5900), 2);
        EXPECT_EQ(client.socket.Handle(), -1);
        // Every SOCKS 4 failure leaves "SOCKS 4" as the last line, so refusals and bad replies add
        // no error line of their own.
        EXPECT_EQ(client.LastLine(), "CSP: SOCKS 4");
    }
    // The SOCKS 4 reply is 8 bytes; a hang-up after any count from 0 to 7 gives 2.
    for (std::size_t cut = 0; cut < 8; ++cut) {
        SCOPED_TRACE(cut);
        SocksServerConfig config = Echo();
        config.closeAfterBytes = cut;
        SocksTestServer server(config);
        Client client(server.Port(), 2);
        client.socket.SetNegotiationTimeout(2000);
        EXPECT_EQ(client.socket.SocksConnect("dest.qv-test", 5900), 2);
    }
}

TEST(SocksFields, OverLongOrEmptyNamesAreRefusedBeforeAnythingIsSent) {
    SocksTestServer server(Echo());
    // 255 is the most a one-byte length field can hold; 256 must be refused.
    const std::string longest(255, 'h');
    const std::string tooLong(256, 'h');
    struct Case {
        const char* name;
        std::int16_t version;
        std::string host;
        std::string user;
        std::string password;
    };
    for (const Case& test :
         {Case{"SOCKS 5 host", 3, tooLong, "u", "p"}, Case{"SOCKS 4 host", 2, tooLong, "", ""},
          Case{"SOCKS 4 host, resolving", 1, tooLong, "", ""}, Case{"empty host", 3, "", "u", "p"},
          Case{"user", 3, "dest.qv-test", tooLong, "p"},
          Case{"password", 3, "dest.qv-test", "u", tooLong}}) {
        SCOPED_TRACE(test.name);
        Client client(server.Port(), test.version);
        client.socket.SetSocksAuth(1);
        client.socket.SetSocksUser(test.user);
        client.socket.SetSocksPassword(test.password);
        platform::WSASetLastError(0);
        // Result 8 and EINVAL come before any byte is sent, for hosts, users and passwords alike,
        // across versions 1, 2 and 3.
        EXPECT_EQ(client.socket.SocksConnect(test.host.c_str(), 5900), 8);
        EXPECT_EQ(platform::WSAGetLastError(), platform::kWsaEinval);
        EXPECT_EQ(client.LastLine().rfind("CSP: -ERROR- ", 0), 0u);
        // Neither the error line nor any other line may echo the over-long value.
        for (const std::string& line : client.log.Lines()) {
            EXPECT_EQ(line.find(tooLong), std::string::npos);
        }
    }
    // None of the six refused cases opened a connection to the server.
    EXPECT_EQ(server.ConnectionCount(), 0u);

    // 255 bytes fit, and a long user is no obstacle while no login is offered.
    Client client(server.Port(), 3);
    // Login is never enabled on this client, so its 256-byte user is never checked or sent.
    client.socket.SetSocksUser(tooLong);
    ASSERT_EQ(client.socket.SocksConnect(longest.c_str(), 5900), 0);
    EXPECT_EQ(OnlyRequest(server).host, longest);
}

TEST(SocksConnect, ResultsOfTheRelayConnectAndOfNoOrUnknownVersions) {
    std::uint16_t deadPort;
    {
        // The listener closes when this block ends, so connecting to its port afterwards is
        // refused, which gives result 1.
        LoopbackListener gone;
        deadPort = gone.Port();
    }
    Client refused(deadPort, 3);
    EXPECT_EQ(refused.socket.SocksConnect("dest.qv-test", 5900), 1);

    // No version: a plain connect straight to the destination.
    LoopbackListener direct;
    // Version 0 ignores the relay (port 0 here) and connects directly; an unresolvable destination
    // then gives -3.
    Client plain(0, 0);
    EXPECT_EQ(plain.socket.SocksConnect("127.0.0.1", direct.Port()), 0);
    Client unknownHost(0, 0);
    EXPECT_EQ(unknownHost.socket.SocksConnect(kUnresolvable, 5900), -3);

    // An unknown version reaches the relay, says so and leaves the handle open.
    for (std::int16_t version : {4, -1}) {
        SCOPED_TRACE(version);
        SocksTestServer server(Echo());
        Client client(server.Port(), version);
        EXPECT_EQ(client.socket.SocksConnect("dest.qv-test", 5900), 2);
        EXPECT_EQ(client.LastLine(), "CSP: -ERROR- Unknown SOCKS type " + std::to_string(version));
        EXPECT_GE(client.socket.Handle(), 0);
    }
}

TEST(SocksNegotiate, RunsOnAnAlreadyConnectedHandleWithThePlainSendAndRead) {
    // A derived socket whose own Send and Read transform the bytes, as the extended
    // socket's scrambling does: the conversation must not go through them.
    class Scrambling : public VSocks5 {
    public:
        // Each override fails, so a Negotiate that used Send, Read or ReadExact could not return
        // 0.
        int Send(const char*, int) override { return -1; }
        int Read(char*, int, int) override { return -1; }
        bool ReadExact(char*, int, int*) override { return false; }
    };
    SocksTestServer server(Echo());
    Scrambling socket;
    ASSERT_TRUE(socket.Create());
    // The qualified call uses the base connect alone, so the socket reaches the relay with no
    // negotiation, which Negotiate then runs by itself.
    ASSERT_EQ(socket.VSocket::Connect("127.0.0.1", server.Port()), 0);
    socket.SetSocksVersion(3);
    EXPECT_EQ(socket.Negotiate("dest.qv-test", 5900), 0);
    EXPECT_EQ(OnlyRequest(server).host, "dest.qv-test");

    VSocks5 tooLong;
    ASSERT_TRUE(tooLong.Create());
    ASSERT_EQ(tooLong.VSocket::Connect("127.0.0.1", server.Port()), 0);
    tooLong.SetSocksVersion(3);
    // 300 bytes is over the 255 limit: Negotiate gives 8 and also closes the handle that was
    // already connected.
    EXPECT_EQ(tooLong.Negotiate(std::string(300, 'x').c_str(), 5900), 8);
    EXPECT_EQ(tooLong.Handle(), -1);
}

TEST(SocksNegotiate, TheCallersTimeOutsAreRestoredAfterwards) {
    // Reads SO_RCVTIMEO back from the kernel and turns the timeval into milliseconds, e.g. 45 s
    // and 0 µs give 45000.
    auto receiveTimeoutMs = [](int handle) {
        timeval tv{};
        socklen_t size = sizeof tv;
        getsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &tv, &size);
        return static_cast<long>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    };
    SocksTestServer server(Echo());
    Client none(server.Port());
    ASSERT_EQ(none.socket.SocksConnect("dest.qv-test", 1), 0);
    // No receive time-out was set before, so the negotiation's own time-out has to be cleared back
    // to 0 afterwards.
    EXPECT_EQ(receiveTimeoutMs(none.socket.Handle()), 0);

    Client own(server.Port());
    ASSERT_TRUE(own.socket.SetRecvTimeout(45000));
    ASSERT_EQ(own.socket.SocksConnect("dest.qv-test", 1), 0);
    // A caller's 45000 ms time-out survives the negotiation unchanged.
    EXPECT_EQ(receiveTimeoutMs(own.socket.Handle()), 45000);
}

TEST(SocksSocketName, TheRelayStandsInForTheLocalEnd) {
    LoopbackListener listener;
    VSocks5 socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_EQ(socket.VSocket::Connect("127.0.0.1", listener.Port()), 0);
    std::string address;
    socket.SetSocksVersion(3);
    EXPECT_EQ(socket.GetSockName(address), 0);
    EXPECT_EQ(address, "0.0.0.0");
    EXPECT_EQ(socket.Listen(), 0);
    socket.SetSocksVersion(0);
    // With the version back at 0, the socket's real local address is reported.
    EXPECT_EQ(socket.GetSockName(address), 0);
    EXPECT_EQ(address, "127.0.0.1");
}

}  // namespace
