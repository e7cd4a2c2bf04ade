// The session's handshake against our loopback server: versions, security types,
// authentication outcomes, ServerInit, and servers that misbehave at any byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "connect/SocketConnector.h"
#include "net/ProxySupport.h"
#include "tests/rfb/SessionFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TunnelTestServer.h"

namespace qvtest {
namespace {

// Builds a server config that greets with `banner`, offers `security` and checks the password
// "secret", so ProvisionPassword("secret") passes authentication and "wrong" fails it. The server
// keeps the session for holdMs before hanging up.
RfbServerConfig Config(const std::string& banner, std::uint32_t security, int holdMs = 100) {
    RfbServerConfig c;
    c.banner = banner;
    c.securityType = security;
    c.password = "secret";
    c.holdMs = holdMs;
    return c;
}

TEST_F(SessionTest, NegotiatesVersionAndCompletesWithAuthentication) {
    ProvisionPassword("secret");
    CopyToField(host.options.userName, std::string("JohnSmith"));
    // Each banner maps to the minor version the session settles on. 3.3, 3.7 and 3.8 are kept,
    // 003.889 is capped at 8, and 003.005 and 004.000 both fall back to 3.
    struct Case {
        const char* banner;
        int minor;
    } cases[] = {
        {"RFB 003.003\n", 3}, {"RFB 003.007\n", 7}, {"RFB 003.008\n", 8},
        {"RFB 003.889\n", 8}, {"RFB 003.005\n", 3}, {"RFB 004.000\n", 3},
    };
    for (const Case& c : cases) {
        RfbTestServer server(Config(c.banner, 2));
        ASSERT_EQ(StartAgainst(server), "") << c.banner;
        EXPECT_EQ(started->ProtocolMinor(), c.minor) << c.banner;
        EXPECT_EQ(started->SecurityType(), 2);
        EXPECT_EQ(started->FramebufferWidth(), 640);
        EXPECT_EQ(started->FramebufferHeight(), 480);
        EXPECT_EQ(started->ServerFormat().bitsPerPixel, 32);
        EXPECT_EQ(started->DesktopName(), "qorview test desktop");
        // The server hangs up after its hold; the session then ends through its window.
        EXPECT_EQ(RunUntilQuit(), 0);
        EXPECT_EQ(host.Live(), 0);

        ASSERT_TRUE(server.WaitForEnded(1, 5000));
        // The server's record shows what the client actually sent, so the minor it answered with
        // must match the one the session reports.
        RfbSessionRecord r = server.Sessions()[0];
        EXPECT_EQ(r.clientMinor, c.minor);
        EXPECT_TRUE(r.authPassed);
        // ClientInit is one shared-flag byte followed by a 24-byte user name field: 1 + 24 = 25
        // bytes.
        ASSERT_EQ(r.clientInit.size(), 25u);
        EXPECT_TRUE(r.Shared());
        EXPECT_EQ(r.UserName(), "JohnSmith");
        // Offset 10 skips the flag byte and the nine letters of "JohnSmith". The remaining 15
        // bytes of the name field must all be zero padding.
        EXPECT_EQ(r.clientInit.substr(10), std::string(15, '\0'));
    }
}

// Security type 1 needs no password, so no password is provisioned. Each of the three versions
// must still reach ServerInit and then end through its window.
TEST_F(SessionTest, SecurityNoneReadsResultOnlyFrom38) {
    for (const char* banner : {"RFB 003.003\n", "RFB 003.007\n", "RFB 003.008\n"}) {
        RfbTestServer server(Config(banner, 1));
        ASSERT_EQ(StartAgainst(server), "") << banner;
        EXPECT_EQ(started->SecurityType(), 1);
        EXPECT_EQ(RunUntilQuit(), 0);
    }
}

TEST_F(SessionTest, FailuresEndTheSessionWithTheirException) {
    // The server checks "secret", so every type 2 case below fails at authentication. lastKind
    // tells which kind of exception ended the start.
    ProvisionPassword("wrong");
    struct Case {
        RfbServerConfig config;
        const char* kind;
        const char* message;
    } cases[] = {
        {Config("XYZ 003.008\n", 2), "warning", "Invalid protocol"},
        {Config("RFB x.y\n    ", 2), "warning", "Invalid protocol"},
        {Config("RFB 003.008\n", 0), "warning", "Server is not accepting connections"},
        {Config("RFB 003.003\n", 0), "warning", "Server is not accepting connections"},
        {Config("RFB 003.008\n", 7), "error", "Unknown security type requested!"},
        {Config("RFB 003.008\n", 2), "auth", "Authentication failed"},
        {Config("RFB 003.007\n", 2), "auth", "Authentication failure"},
        {Config("RFB 003.003\n", 2), "auth", "Authentication failure"},
    };
    // A banner that does not start with a well-formed "RFB xxx.yyy" is an invalid protocol, and
    // security type 0 is a refusal. An unknown type is an error rather than a warning. The 3.8
    // failure text differs from the 3.7 and 3.3 one.
    for (Case& c : cases) {
        RfbTestServer server(c.config);
        EXPECT_EQ(StartAgainst(server), c.message);
        EXPECT_EQ(lastKind, c.kind) << c.message;
    }
    EXPECT_EQ(host.Live(), 0);

    // forcedSecurityResult replaces the result word the server sends after authentication. 2 is
    // reported as too many tries, and an unlisted value such as 9 is quoted in the message.
    for (std::uint32_t forced : {2u, 9u}) {
        RfbServerConfig c = Config("RFB 003.008\n", 2);
        c.forcedSecurityResult = forced;
        RfbTestServer server(c);
        EXPECT_EQ(StartAgainst(server), forced == 2 ? "Authentication failure, too many tries"
                                                    : "Unknown authentication result (9)");
        EXPECT_EQ(lastKind, "auth");
    }
}

TEST_F(SessionTest, ObfuscatedBannerBothWays) {
    host.options.obfuscate = true;
    {
        RfbServerConfig c = Config("QVX 003.008\n", 1);
        c.obfuscated = true;
        RfbTestServer server(c);
        ASSERT_EQ(StartAgainst(server), "");
        EXPECT_EQ(RunUntilQuit(), 0);
        ASSERT_TRUE(server.WaitForEnded(1, 5000));
        EXPECT_EQ(server.Sessions()[0].clientBanner, "QVX 003.008\n");
    }
    RfbTestServer plain(Config("RFB 003.008\n", 1));
    EXPECT_EQ(StartAgainst(plain), "Invalid protocol");
}

TEST_F(SessionTest, ScrambledSessionLeavesTheOthersBannerAlone) {
    // Two sessions in one process: the first connects through the strategy, scrambled;
    // the second, plain, must still speak "RFB".
    RfbServerConfig scrambledConfig = Config("QVX 003.008\n", 1);
    scrambledConfig.obfuscated = true;
    RfbTestServer scrambled(scrambledConfig);
    SocketConnector connector(0, 159, 161, 1052, 1047, 162, 1053, 1054);
    connector.SetServerHost("127.0.0.1");
    connector.SetServerPort(scrambled.Port());
    // host.connector routes the first session through this connector, which is aimed at the
    // scrambled server's port.
    host.connector = &connector;
    host.options.obfuscate = true;
    auto first = std::make_unique<ClientConnection>(&host, "127.0.0.1", scrambled.Port());
    ASSERT_NO_THROW(first->Start());
    EXPECT_EQ(first->BannerWord(), "QVX");
    first.release();  // ends through its window, like every started session

    host.options.obfuscate = false;
    RfbTestServer plain(Config("RFB 003.008\n", 1));
    EXPECT_EQ(StartAgainst(plain), "");
    EXPECT_EQ(RunUntilQuit(), 0);
    ASSERT_TRUE(scrambled.WaitForEnded(1, 5000));
    EXPECT_EQ(scrambled.Sessions()[0].clientBanner, "QVX 003.008\n");
    ASSERT_TRUE(plain.WaitForEnded(1, 5000));
    EXPECT_EQ(plain.Sessions()[0].clientBanner, "RFB 003.008\n");
}

TEST_F(SessionTest, ServerStringsAreBoundedAndMayBeEmpty) {
    // A refusal reason declared as 0xFFFFFFFF bytes ends the start with "Server string too long.",
    // and so does a desktop name declared as 0xFFFFFFF0 bytes. A zero-length name is accepted and
    // reported as empty.
    RfbServerConfig huge = Config("RFB 003.008\n", 0);
    huge.reasonLengthOverride = 0xFFFFFFFFu;
    RfbTestServer refusing(huge);
    EXPECT_EQ(StartAgainst(refusing), "Server string too long.");

    RfbServerConfig bigName = Config("RFB 003.008\n", 1);
    bigName.nameLengthOverride = 0xFFFFFFF0u;
    RfbTestServer naming(bigName);
    EXPECT_EQ(StartAgainst(naming), "Server string too long.");

    RfbServerConfig noName = Config("RFB 003.008\n", 1);
    noName.desktopName = "";
    RfbTestServer empty(noName);
    ASSERT_EQ(StartAgainst(empty), "");
    EXPECT_EQ(started->DesktopName(), "");
    EXPECT_EQ(RunUntilQuit(), 0);
}

TEST_F(SessionTest, LocalImageLimitIsTheSessionsSetting) {
    RfbTestServer server(Config("RFB 003.008\n", 1));  // 640 x 480
    // The limit is inclusive. 640 x 480 = 307200 pixels fails with a limit of 307199 and starts
    // with a limit of exactly 307200.
    host.options.maxImagePixels = 640 * 480 - 1;
    EXPECT_EQ(StartAgainst(server), "Error creating local image of screen.");
    host.options.maxImagePixels = 640 * 480;
    ASSERT_EQ(StartAgainst(server), "");
    EXPECT_EQ(RunUntilQuit(), 0);
}

TEST_F(SessionTest, ServerThatHangsUpAtAnyByteEndsTheSession) {
    ProvisionPassword("secret");
    // Banner 12, type 4, challenge 16, result 4, ServerInit 24, name 20.
    for (std::size_t cut = 0; cut < 80; ++cut) {
        RfbServerConfig c = Config("RFB 003.008\n", 2);
        // Cuts run from 0 to 79 because 12 + 4 + 16 + 4 + 24 + 20 = 80, where 20 is the length of
        // "qorview test desktop". Cut 79 therefore loses only the name's last byte, and every cut
        // must give the same warning.
        c.closeAfterBytes = cut;
        RfbTestServer server(c);
        std::string message = StartAgainst(server);
        EXPECT_EQ(message, "Connection closed: 0 bytes received.") << "cut at " << cut;
        EXPECT_EQ(lastKind, "warning");
    }
    EXPECT_EQ(host.Live(), 0);
}

// A server that accepts and then sends only `bytes` (possibly none) and holds on.
RfbServerConfig Stalling(const std::string& bytes) {
    // The server sends these bytes and then waits. Its 60-second read timeout keeps it connected
    // well past any handshake deadline used here.
    RfbServerConfig c;
    c.rawBytes = bytes;
    c.readTimeoutMs = 60000;
    return c;
}

using Clock = std::chrono::steady_clock;

TEST_F(SessionTest, StalledHandshakeEndsAtItsDeadlineNamingTheStep) {
    ProvisionPassword("secret");
    // The cases stop the server before each step in turn: nothing at all, the 12-byte banner, the
    // banner plus a 4-byte security type (16 bytes), or banner, type and 4-byte result (20 bytes).
    // The log must name the step being waited for.
    host.options.handshakeTimeoutMs = 300;
    ViewerLogCapture log(env.File("deadline.log"));
    struct Case {
        std::string bytes;
        const char* step;
    } cases[] = {
        {"", "the protocol version"},
        {"RFB 003.008\n", "the security type"},
        {std::string("RFB 003.008\n\0\0\0\2", 16), "the authentication challenge"},
        {std::string("RFB 003.008\n\0\0\0\1\0\0\0\0", 20), "ServerInit"},
    };
    for (const Case& c : cases) {
        RfbTestServer server(Stalling(c.bytes));
        const Clock::time_point begin = Clock::now();
        EXPECT_EQ(StartAgainst(server), "Handshake timed out.") << c.step;
        EXPECT_EQ(lastKind, "warning") << c.step;
        // The 10-second bound shows that the session gave up at its own 300 ms deadline, not at
        // the server's 60-second timeout.
        EXPECT_LT(Clock::now() - begin, std::chrono::seconds(10)) << c.step;
        EXPECT_TRUE(
            log.HasLine(std::string("Handshake timed out after 300 ms waiting for ") + c.step))
            << c.step;
    }
    EXPECT_EQ(host.Live(), 0);
}

TEST_F(SessionTest, HandshakeDeadlineCoversTheWholeHandshakeNotEachRead) {
    // Each byte of the banner comes well inside the limit, the banner as a whole does not.
    LoopbackServer trickle("trickle");
    // For each accepted connection, the returned task sends the banner one byte per 100 ms, using
    // a poll on the stop descriptor as the pause. A stop signal or a failed send breaks off early.
    trickle.Start([&trickle](int fd, std::size_t) {
        return [&trickle, fd] {
            for (char byte : std::string("RFB 003.008\n")) {
                pollfd stop{trickle.StopFd(), POLLIN, 0};
                if (::poll(&stop, 1, 100) != 0 || ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
                    break;
                }
            }
            // After the banner, the task holds the connection open until stopped, for at most 60
            // s, so only the session's deadline can end the handshake.
            pollfd stop{trickle.StopFd(), POLLIN, 0};
            ::poll(&stop, 1, 60000);
            ::close(fd);
        };
    });
    // Twelve bytes sent 100 ms apart take about 1.2 s. Each gap is under the 500 ms limit, but the
    // whole banner is not.
    host.options.handshakeTimeoutMs = 500;
    ViewerLogCapture log(env.File("trickle.log"));
    const Clock::time_point begin = Clock::now();
    EXPECT_EQ(StartOn(ConnectTo(trickle.Port()), trickle.Port()), "Handshake timed out.");
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(10));
    EXPECT_TRUE(log.HasLine("Handshake timed out after 500 ms waiting for the protocol version"));
    trickle.Stop();
}

TEST_F(SessionTest, HandshakeDeadlineHoldsThroughTheTunnel) {
    RfbTestServer silent(Stalling(""));
    TunnelTestServer tunnel;
    // The relay leads to a server that sends nothing, so only the session's 500 ms deadline can
    // end the start through the tunnel.
    tunnel.SetPollTimeoutMs(300);
    TunnelerSupport record;  // outlives the socket, which keeps a pointer to it
    record.SetRelay("127.0.0.1", tunnel.Port());
    record.SetServer("127.0.0.1", silent.Port());
    record.SetNoEndpoint(0);
    auto socket = std::make_unique<ExtVSocket>();
    ASSERT_TRUE(socket->Create());
    socket->SetProxySupport(&record);
    ASSERT_EQ(socket->Connect("127.0.0.1", silent.Port()), 0) << socket->GetErrorText();

    host.options.handshakeTimeoutMs = 500;
    const Clock::time_point begin = Clock::now();
    EXPECT_EQ(StartOn(std::move(socket), silent.Port()), "Handshake timed out.");
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(15));
    EXPECT_EQ(host.Live(), 0);
}

TEST_F(SessionTest, UserNameFieldIsCutAndPadded) {
    struct Case {
        std::string name;
        std::string sent;
    } cases[] = {
        {"Smith", std::string("Smith") + std::string(19, '\0')},
        {std::string(30, 'n'), std::string(23, 'n') + std::string(1, '\0')},
    };
    // The user name field is 24 bytes. "Smith" is padded with 19 zeros, and 30 characters are cut
    // to 23 plus a terminating zero. substr(1) skips the shared flag, which is 0 because shared is
    // off.
    for (const Case& c : cases) {
        CopyToField(host.options.userName, c.name);
        host.options.shared = false;
        RfbTestServer server(Config("RFB 003.008\n", 1));
        ASSERT_EQ(StartAgainst(server), "");
        EXPECT_EQ(RunUntilQuit(), 0);
        ASSERT_TRUE(server.WaitForEnded(1, 5000));
        RfbSessionRecord r = server.Sessions()[0];
        EXPECT_FALSE(r.Shared());
        EXPECT_EQ(r.clientInit.substr(1), c.sent);
    }
}

TEST_F(SessionTest, NetBufferGrowsOnlyPastItsSize) {
    ClientConnection session(&host);
    // The buffer starts at 4352 bytes. Asking for 4351 leaves it unchanged, while asking for
    // exactly 4352 grows it, here to 4608, which is 256 more.
    EXPECT_EQ(session.NetBufferSize(), 4352u);
    session.EnsureNetBuffer(4351);
    EXPECT_EQ(session.NetBufferSize(), 4352u);
    session.EnsureNetBuffer(4352);
    EXPECT_EQ(session.NetBufferSize(), 4608u);
}

TEST_F(SessionTest, ClosedSessionReadsQuietly) {
    ClientConnection session(&host);
    // Once the connection is closed, a read throws QuietException rather than any other exception
    // type.
    session.CloseConnection();
    char byte;
    EXPECT_THROW(session.ReadExact(&byte, 1), QuietException);
}

}  // namespace
}  // namespace qvtest
