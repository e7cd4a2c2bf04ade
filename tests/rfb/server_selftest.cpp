// The loopback RFB server checked against a bare client socket, so that session tests can
// trust what it sends and records.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "rfb/VncAuth.h"
#include "tests/rfb/RawClient.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/TempDir.h"

using qvtest::RawClient;
using qvtest::RfbPeer;
using qvtest::RfbServerConfig;
using qvtest::RfbSessionRecord;
using qvtest::RfbTestServer;

namespace {

// Encodes v as four big-endian bytes, the byte order RFB uses for its 32-bit fields. For example,
// U32(12) yields 00 00 00 0C, the length prefix of a 12-character reason.
std::string U32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Reverses U32 by reading four bytes of s from `at` as a big-endian value. Each char goes through
// uint8_t first, so bytes at or above 0x80 are not sign-extended into the high bits. The caller
// must supply at least at + 4 bytes.
std::uint32_t GetU32(const std::string& s, size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) |
           (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Builds the 25-byte ClientInit the server expects: one shared-flag byte, then a 24-byte user
// field padded with zero bytes. Callers pass at most 24 characters; the 24-'u' case fills the
// field exactly.
std::string ClientInit(bool shared, const std::string& user) {
    std::string s(25, '\0');
    s[0] = shared ? 1 : 0;
    s.replace(1, user.size(), user);
    return s;
}

// Reads ServerInit and returns the desktop name.
std::string ReadServerInit(RawClient& client, const RfbServerConfig& config) {
    // ServerInit starts with 24 fixed bytes: width and height as 16-bit big-endian values, then
    // the 16-byte pixel format, then a 32-bit name length at offset 20.
    std::string init = client.Read(24);
    EXPECT_EQ(init.size(), 24u);
    // After a short read the later offsets would be out of range, so only the size failure is
    // reported and an empty name is returned.
    if (init.size() != 24) {
        return {};
    }
    EXPECT_EQ(std::uint8_t(init[0]) << 8 | std::uint8_t(init[1]), config.width);
    EXPECT_EQ(std::uint8_t(init[2]) << 8 | std::uint8_t(init[3]), config.height);
    EXPECT_EQ(init.substr(4, 16),
              std::string(config.pixelFormat.begin(), config.pixelFormat.end()));
    // The name is read with exactly the length the server announced at offset 20.
    return client.Read(GetU32(init, 20));
}

// Builds the 12-byte client version string for 3.minor. %03d pads the minor, so 8 gives "RFB
// 003.008\n", and the 16-byte buffer leaves room for the terminating zero.
std::string Banner(int minor) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "RFB 003.%03d\n", minor);
    return buf;
}

// Waits up to five seconds until index + 1 sessions have ended, then returns the record at
// position index in Sessions(). If it times out or there are too few records, it reports the
// failure and returns a default record, so the caller's own checks still run and fail visibly.
RfbSessionRecord EndedSession(RfbTestServer& server, size_t index = 0) {
    EXPECT_TRUE(server.WaitForEnded(index + 1, 5000));
    auto sessions = server.Sessions();
    EXPECT_GT(sessions.size(), index);
    return sessions.size() > index ? sessions[index] : RfbSessionRecord{};
}

// Drives a whole VNC-authentication handshake by hand, then checks each field the server recorded
// about it.
TEST(RfbTestServer, VncAuthenticationFullHandshakeIsRecorded) {
    RfbServerConfig config;
    config.securityType = 2;
    config.password = "sesame12extra";  // only the first 8 characters count
    config.desktopName = "Operator desk";
    RfbTestServer server(config);

    RawClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Read(12), "RFB 003.008\n");
    client.Write(Banner(8));
    // The server announces its security type as one 32-bit value, here 2, and the 16-byte
    // challenge follows.
    EXPECT_EQ(GetU32(client.Read(4), 0), 2u);
    std::string challenge = client.Read(16);
    ASSERT_EQ(challenge.size(), 16u);
    std::uint8_t response[16];
    // Only the first eight characters are passed; the server must accept them as the whole
    // password for authPassed to hold.
    VncAuthResponse(reinterpret_cast<const std::uint8_t*>(challenge.data()), "sesame12", response);
    std::string responseBytes(reinterpret_cast<char*>(response), 16);
    client.Write(responseBytes);
    // A zero SecurityResult means authentication passed.
    EXPECT_EQ(client.Read(4), U32(0));
    client.Write(ClientInit(true, "alice"));
    EXPECT_EQ(ReadServerInit(client, config), "Operator desk");
    ASSERT_TRUE(server.WaitForSessions(1, 5000));
    // These four bytes follow ServerInit so that afterInit can be checked to hold exactly what the
    // client wrote after the handshake.
    client.Write(std::string("\x03\x00\x00\x00", 4));
    client.Close();

    RfbSessionRecord s = EndedSession(server);
    EXPECT_EQ(s.clientBanner, "RFB 003.008\n");
    EXPECT_EQ(s.clientMinor, 8);
    EXPECT_EQ(s.securityResponse, responseBytes);
    EXPECT_TRUE(s.authPassed);
    EXPECT_EQ(s.clientInit, ClientInit(true, "alice"));
    EXPECT_TRUE(s.Shared());
    EXPECT_EQ(s.UserName(), "alice");
    EXPECT_TRUE(s.handshakeComplete);
    EXPECT_EQ(s.afterInit, std::string("\x03\x00\x00\x00", 4));
    EXPECT_TRUE(s.clientClosed);
    EXPECT_TRUE(s.error.empty()) << s.error;
}

// A failed result carries the server's reason only when the client speaks 3.8.
TEST(RfbTestServer, WrongPasswordFailsWithReasonOnlyUnderMinor8) {
    // Each minor version gets its own server, so the runs share no sessions and EndedSession
    // always reads index 0.
    for (int minor : {3, 7, 8}) {
        SCOPED_TRACE(minor);
        RfbServerConfig config;
        config.securityType = 2;
        config.password = "right";
        config.authFailureReason = "Bad password";
        RfbTestServer server(config);
        RawClient client(server.Port());
        // The server banner is discarded; only the client's minor decides the failure format.
        client.Read(12);
        client.Write(Banner(minor));
        EXPECT_EQ(GetU32(client.Read(4), 0), 2u);
        std::string challenge = client.Read(16);
        ASSERT_EQ(challenge.size(), 16u);
        std::uint8_t response[16];
        VncAuthResponse(reinterpret_cast<const std::uint8_t*>(challenge.data()), "wrong", response);
        client.Write(std::string(reinterpret_cast<char*>(response), 16));
        // A result of 1 reports failure.
        EXPECT_EQ(client.Read(4), U32(1));
        if (minor == 8) {
            // Under 3.8 the failure is followed by a 32-bit length and the reason. "Bad password"
            // is 12 bytes, so 16 are read in all. For 3.3 and 3.7 the connection must end right
            // after the result.
            EXPECT_EQ(client.Read(16), U32(12) + "Bad password");
        }
        EXPECT_TRUE(client.AtEof());
        client.Close();
        RfbSessionRecord s = EndedSession(server);
        EXPECT_FALSE(s.authPassed);
        EXPECT_FALSE(s.handshakeComplete);
        // No ClientInit is recorded, because the server closes before the client could send one.
        EXPECT_TRUE(s.clientInit.empty());
    }
}

// The result can be forced; values other than 1 carry no reason, and the connection ends.
TEST(RfbTestServer, ForcedSecurityResults) {
    // Only value 1 is followed by a reason; 2 and 7 check that any other forced value is sent as
    // given and then the connection closes.
    for (std::uint32_t value : {1u, 2u, 7u}) {
        SCOPED_TRACE(value);
        RfbServerConfig config;
        config.forcedSecurityResult = value;
        config.authFailureReason = "No";
        RfbTestServer server(config);
        RawClient client(server.Port());
        client.Read(12);
        client.Write(Banner(8));
        // With no security type configured, the server announces type 1, and the forced result
        // still follows it.
        EXPECT_EQ(GetU32(client.Read(4), 0), 1u);
        EXPECT_EQ(client.Read(4), U32(value));
        if (value == 1) {
            // The reason "No" is two bytes, so the length field plus the text make six bytes.
            EXPECT_EQ(client.Read(6), U32(2) + "No");
        }
        EXPECT_TRUE(client.AtEof());
    }
}

// None sends a SecurityResult only to a 3.8 client; otherwise ServerInit follows ClientInit.
TEST(RfbTestServer, NoneSecurityResultDependsOnMinor) {
    // For 3.3 and 3.7 no SecurityResult follows type 1, so the next bytes are ServerInit. Reading
    // four bytes there would consume width and height instead.
    for (int minor : {3, 7, 8}) {
        SCOPED_TRACE(minor);
        RfbServerConfig config;
        config.width = 1024;
        config.height = 768;
        config.holdMs = 0;
        RfbTestServer server(config);
        RawClient client(server.Port());
        client.Read(12);
        client.Write(Banner(minor));
        EXPECT_EQ(GetU32(client.Read(4), 0), 1u);
        if (minor == 8) {
            EXPECT_EQ(client.Read(4), U32(0));
        }
        // The name fills the whole 24-byte field with no zero padding left, checking that
        // UserName() still returns all of it.
        client.Write(ClientInit(false, std::string(24, 'u')));
        EXPECT_EQ(ReadServerInit(client, config), config.desktopName);
        EXPECT_TRUE(client.AtEof());  // holdMs 0: the server hangs up at once
        client.Close();
        RfbSessionRecord s = EndedSession(server);
        EXPECT_EQ(s.clientMinor, minor);
        EXPECT_TRUE(s.authPassed);
        EXPECT_FALSE(s.Shared());
        EXPECT_EQ(s.UserName(), std::string(24, 'u'));
    }
}

// A refusal (security type 0) sends a zero where the type would be, then a length and the reason.
// reasonLengthOverride replaces only the length field, so the client can be handed a length far
// larger than the seven bytes that follow.
TEST(RfbTestServer, RefusalSendsReasonWithOptionalBogusLength) {
    for (bool bogus : {false, true}) {
        SCOPED_TRACE(bogus);
        RfbServerConfig config;
        config.securityType = 0;
        config.refusalReason = "Go away";
        if (bogus) {
            config.reasonLengthOverride = 0xFFFFFFF0u;
        }
        RfbTestServer server(config);
        RawClient client(server.Port());
        client.Read(12);
        client.Write(Banner(3));
        EXPECT_EQ(client.Read(4), U32(0));
        // Four length bytes plus "Go away" make eleven bytes in both runs; only the length value
        // differs.
        EXPECT_EQ(client.Read(11), U32(bogus ? 0xFFFFFFF0u : 7u) + "Go away");
        EXPECT_TRUE(client.AtEof());
    }
}

// Banner variants, raw bytes and an unknown security type reach the client unchanged.
TEST(RfbTestServer, ServerSendsConfiguredBytes) {
    // Each case is read with one 64-byte read, more than any case sends, so equality with expected
    // also shows that nothing extra arrived before the close.
    struct Case {
        const char* name;
        RfbServerConfig config;
        std::string expected;
    };
    RfbServerConfig obfuscated;
    obfuscated.obfuscated = true;
    obfuscated.readTimeoutMs = 100;  // the client stays silent
    RfbServerConfig shortBanner;
    shortBanner.banner = "RFB 3.8\n";
    // closeAfterBytes 8 equals the length of this banner, so the server hangs up right after it
    // instead of waiting for a reply.
    shortBanner.closeAfterBytes = 8;
    RfbServerConfig raw;
    raw.rawBytes = std::string("\x00\xff junk", 7);
    raw.holdMs = 0;
    RfbServerConfig name;
    // The announced name length is huge while only "abc" is sent, so the client must see the real
    // three bytes after a header carrying 0x7FFFFFFF.
    name.nameLengthOverride = 0x7FFFFFFFu;
    name.desktopName = "abc";
    name.holdMs = 0;
    const Case cases[] = {
        {"obfuscated", obfuscated, qvtest::Scrambled("QVX 003.008\n")},
        {"short banner", shortBanner, "RFB 3.8\n"},
        {"raw", raw, std::string("\x00\xff junk", 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RfbTestServer server(c.config);
        RawClient client(server.Port());
        EXPECT_EQ(client.Read(64), c.expected);
        EXPECT_TRUE(client.AtEof());
    }

    // This case needs a client that completes the handshake, so it runs outside the table. Under
    // 3.3 with the default type 1, only the four-byte type is read before ClientInit.
    RfbTestServer server(name);
    RawClient client(server.Port());
    client.Read(12);
    client.Write(Banner(3));
    client.Read(4);
    client.Write(ClientInit(false, "x"));
    std::string init = client.Read(64);
    // The 24 header bytes plus the three name bytes make 27.
    ASSERT_EQ(init.size(), 27u);
    EXPECT_EQ(GetU32(init, 20), 0x7FFFFFFFu);
    EXPECT_EQ(init.substr(24), "abc");
}

// The server can hang up after any byte of its output; the client sees exactly that many.
TEST(RfbTestServer, CloseAfterEveryByteOfTheHandshake) {
    RfbServerConfig base;
    base.securityType = 2;
    base.password = "pw";
    base.desktopName = "d";
    base.holdMs = 0;
    // The server's output in order is: 12-byte banner, 4-byte type, 16-byte challenge, 4-byte
    // result, 24-byte ServerInit header, and the one-byte name "d". That is 61 bytes, so n runs
    // over 62 values.
    const size_t total = 12 + 4 + 16 + 4 + 24 + 1;
    RfbTestServer server(base);
    for (size_t n = 0; n <= total; ++n) {
        RfbServerConfig config = base;
        config.closeAfterBytes = n;
        // One server serves every connection. Connection n gets a copy of base cut off after n
        // bytes, which keeps the connection index equal to n because clients connect one at a
        // time.
        server.SetConfigForConnection(n, config);
    }
    for (size_t n = 0; n <= total; ++n) {
        SCOPED_TRACE(n);
        RawClient client(server.Port());
        std::string got = client.Read(12);
        // Each stage runs only if the previous read returned everything; otherwise got already
        // holds the n bytes sent before the hang-up.
        if (got.size() == 12) {
            client.Write(Banner(8));
            // Type and challenge are read together. When both arrive, got is 32 bytes and the
            // challenge sits at offsets 16 to 31.
            got += client.Read(4 + 16);
        }
        if (got.size() == 32) {
            std::uint8_t response[16];
            VncAuthResponse(reinterpret_cast<const std::uint8_t*>(got.data() + 16), "pw", response);
            client.Write(std::string(reinterpret_cast<char*>(response), 16));
            got += client.Read(4);
        }
        if (got.size() == 36) {
            client.Write(ClientInit(true, "bob"));
            // 25 is the 24-byte header plus the one-byte name. Reading the rest in one call lets
            // any cut inside ServerInit show up as a short count.
            got += client.Read(25);
        }
        EXPECT_EQ(got.size(), n);
        EXPECT_TRUE(client.AtEof());
        client.Close();
        RfbSessionRecord s = EndedSession(server, n);
        EXPECT_EQ(s.serverBytesSent, n);
        // cutShort is expected for every n, including total, where the cut falls just after the
        // last byte; handshakeComplete holds only then.
        EXPECT_TRUE(s.cutShort);
        EXPECT_EQ(s.handshakeComplete, n == total);
    }
}

// Per-connection settings let a test fail the first attempts and let a later one in.
TEST(RfbTestServer, PerConnectionConfigAndAfterInitScript) {
    RfbServerConfig base;
    // Runs on the server after the handshake: it waits up to two seconds for three bytes and
    // echoes them back with a "re:" prefix.
    base.afterInit = [](RfbPeer& peer) {
        std::string request;
        if (peer.Read(3, request, 2000)) {
            peer.Send("re:" + request);
        }
    };
    RfbServerConfig failing = base;
    // Forcing result 1 makes the first two connections fail right after the type. Base forces
    // nothing, so the third passes with result 0.
    failing.forcedSecurityResult = 1;
    RfbTestServer server(base);
    // Connection 2 gets no config of its own here and is expected to run with the base passed to
    // the constructor.
    server.SetConfigForConnection(0, failing);
    server.SetConfigForConnection(1, failing);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        RawClient client(server.Port());
        client.Read(12);
        client.Write(Banner(8));
        client.Read(4);
        std::string result = client.Read(4);
        if (i < 2) {
            EXPECT_EQ(result, U32(1));
            continue;
        }
        EXPECT_EQ(result, U32(0));
        client.Write(ClientInit(true, "carol"));
        // The ServerInit content is not checked; it is read only to reach the point where
        // afterInit starts reading.
        ReadServerInit(client, base);
        client.Write("abc");
        EXPECT_EQ(client.Read(6), "re:abc");
    }
    ASSERT_TRUE(server.WaitForEnded(3, 5000));
    auto sessions = server.Sessions();
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_FALSE(sessions[0].handshakeComplete);
    EXPECT_FALSE(sessions[1].handshakeComplete);
    EXPECT_TRUE(sessions[2].handshakeComplete);
    EXPECT_EQ(sessions[2].UserName(), "carol");
    // afterInit records what the script read from the client, not the reply it sent.
    EXPECT_EQ(sessions[2].afterInit, "abc");
}

// A client that connects and never speaks still receives the banner, but its session ends with a
// timeout after readTimeoutMs, 200 here.
TEST(RfbTestServer, SilentClientTimesOutAndStopIsPrompt) {
    RfbServerConfig config;
    config.readTimeoutMs = 200;
    RfbTestServer server(config);
    RawClient silent(server.Port());
    // The error is checked before the client reads anything, so the timeout cannot depend on the
    // client's reads.
    RfbSessionRecord s = EndedSession(server);
    EXPECT_EQ(s.error, "timeout reading client banner");
    EXPECT_EQ(silent.Read(12), "RFB 003.008\n");
    EXPECT_TRUE(silent.AtEof());

    // A client that completes the handshake is held until Stop(), which must not wait for it.
    RawClient client(server.Port());
    client.Read(12);
    client.Write(Banner(3));
    client.Read(4);
    client.Write(ClientInit(false, "dave"));
    ReadServerInit(client, config);
    ASSERT_TRUE(server.WaitForSessions(2, 5000));
    auto start = std::chrono::steady_clock::now();
    server.Stop();
    auto took = std::chrono::steady_clock::now() - start;
    // Stop() must return within 500 ms even though the completed session is still being held open.
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_TRUE(client.AtEof());
    auto sessions = server.Sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_TRUE(sessions[1].ended);
    EXPECT_EQ(sessions[1].error, "stopped");
    // After Stop() the port no longer accepts, so a new client fails to connect.
    RawClient late(server.Port());
    EXPECT_FALSE(late.Connected());
}

// IsolatedTestEnv moves the working directory into a temporary directory and points the two
// registry variables at files inside it. Leaving its scope must restore the directory and delete
// the temporary one.
TEST(TempDirHelpers, IsolatedEnvironmentIsRestored) {
    std::string cwd = std::filesystem::current_path();
    std::string dir;
    {
        qvtest::IsolatedTestEnv env;
        dir = env.Dir().Path();
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir));
        EXPECT_EQ(std::string(::getenv("QORVIEW_USER_REGISTRY")), env.File("user.reg"));
        EXPECT_EQ(std::string(::getenv("QORVIEW_MACHINE_REGISTRY")), env.File("machine.reg"));
        {
            // A nullopt value unsets the variable for this scope; on exit, the value set by
            // IsolatedTestEnv must come back.
            qvtest::ScopedEnv unset("QORVIEW_USER_REGISTRY", std::nullopt);
            EXPECT_EQ(::getenv("QORVIEW_USER_REGISTRY"), nullptr);
        }
        EXPECT_NE(::getenv("QORVIEW_USER_REGISTRY"), nullptr);
        // Writing a file checks that the directory is removed even when it is not empty.
        std::ofstream(env.File("sub.txt")) << "x";
    }
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(cwd));
    EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
