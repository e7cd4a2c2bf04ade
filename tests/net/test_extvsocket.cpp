// The extended socket and its SOCKS layer over loopback: the connect dispatch and its
// log lines, chunked sending and the stream scrambling in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "net/ExtVSocket.h"
#include "net/ProxySupport.h"
#include "net/VSocks5.h"
#include "platform/SocketError.h"
#include "tests/net/NetTestSupport.h"

using nettest::CaptureLogger;
using nettest::Fd;
using nettest::LoopbackListener;
using nettest::Prefix;

namespace {

// A direct record sends Connect down the plain path, and exactly three lines must appear in this
// order: the extended socket's record line, the base socket's host-and-port line and the result
// line.
TEST(ExtVSocketConnect, PlainPathLogsKindAndResult) {
    LoopbackListener listener;
    CaptureLogger log;
    // The socket is given the address of this pointer, not the logger itself, so the pointer must
    // outlive the socket and can be changed later.
    logger* held = &log;
    ExtVSocket socket;
    socket.SetLoggerHolder(&held);
    ASSERT_TRUE(socket.Create());
    ProxySupport direct(ProxySupport::kDirect);
    socket.SetProxySupport(&direct);
    // The getter hands back the very pointer that was set, and the record stays on this stack.
    EXPECT_EQ(socket.GetProxySupport(), &direct);
    ASSERT_EQ(socket.Connect("127.0.0.1", listener.Port()), 0);
    Fd peer(listener.Accept());
    EXPECT_GE(peer.Get(), 0);

    // Every layer of the socket logs under the whole object's address.
    std::vector<std::string> expected = {
        Prefix("[extvs]", &socket) + "Connect: proxy support = 0",
        Prefix("[vs]", &socket) + "Connect: <127.0.0.1>:<" + std::to_string(listener.Port()) + ">",
        Prefix("[extvs]", &socket) + "Connect: ret = 0",
    };
    // The whole vector is compared, so an extra or reordered line fails as well.
    EXPECT_EQ(log.Lines(), expected);
}

// A null record takes the plain connect path, and a second Connect on the connected handle returns
// -1 instead of reconnecting.
TEST(ExtVSocketConnect, WithoutRecordConnectsPlainly) {
    LoopbackListener listener;
    ExtVSocket socket;
    ASSERT_TRUE(socket.Create());
    socket.SetProxySupport(nullptr);
    EXPECT_EQ(socket.GetProxySupport(), nullptr);
    EXPECT_EQ(socket.Connect("127.0.0.1", listener.Port()), 0);
    EXPECT_EQ(socket.Connect("127.0.0.1", 0), -1);  // already connected
}

TEST(ExtVSocketConnect, EveryPathGivesUpOnAnUnansweredConnect) {
    // The server itself, the SOCKS relay or the HTTP proxy may sit behind a firewall
    // that drops the request; each way fails at the socket's limit with "timed out".
    nettest::BlackHole hole;
    ASSERT_TRUE(hole.Ready());
    SocksSupport relay(3, 0);
    relay.SetRelay("127.0.0.1", hole.Port());
    ProxyDirectSupport proxy(ProxySupport::kProxyDirect);
    proxy.SetHttpProxyHost("127.0.0.1");
    proxy.SetHttpProxyPort(hole.Port());
    struct Case {
        const char* what;
        ProxySupport* record;
        int result;
    } cases[] = {{"direct", nullptr, -1}, {"SOCKS relay", &relay, 1}, {"HTTP proxy", &proxy, -1}};
    for (const Case& c : cases) {
        ExtVSocket socket;
        ASSERT_TRUE(socket.Create());
        // The 300 ms limit keeps the three waits short, and the ten-second bound below only
        // catches a connect that ignores the limit.
        socket.SetConnectTimeout(300);
        socket.SetProxySupport(c.record);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(socket.Connect("127.0.0.1", hole.Port()), c.result) << c.what;
        EXPECT_EQ(platform::WSAGetLastError(), platform::kWsaEtimedout) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
    }
}

TEST(VSocks5, SocksVersionChangesListenNameAndConnect) {
    LoopbackListener listener;
    CaptureLogger log;
    logger* held = &log;
    VSocks5 socket;
    socket.SetLoggerHolder(&held);
    ASSERT_TRUE(socket.Create());
    ASSERT_EQ(socket.Bind(0, true), 0);
    socket.SetSocksHost("127.0.0.1");
    socket.SetSocksPort(listener.Port());
    socket.SetSocksVersion(3);

    std::string address;
    EXPECT_EQ(socket.GetSockName(address), 0);
    EXPECT_EQ(address, "0.0.0.0");
    EXPECT_EQ(socket.Listen(), 0);
    // A relay that never answers the greeting: result 2 after the negotiation time-out.
    socket.SetNegotiationTimeout(200);
    // The listener serves as the relay and never accepts or writes, so only the 200 ms negotiation
    // limit ends the call.
    EXPECT_EQ(socket.SocksConnect("rfb.example", 5900), 2);
    // A pending connection on the listener shows that the SOCKS connect did reach the relay
    // address.
    EXPECT_TRUE(listener.HasPending(50));
    ASSERT_FALSE(log.Lines().empty());
    // rfind with position 0 is a starts-with test: the first log line must begin with the [vs5]
    // prefix for this object.
    EXPECT_EQ(log.Lines()[0].rfind(Prefix("[vs5]", &socket), 0), 0u);
    // A fresh Create and Bind give a bound handle again for the version 0 checks.
    ASSERT_TRUE(socket.Create());
    ASSERT_EQ(socket.Bind(0, true), 0);

    socket.SetSocksVersion(0);
    EXPECT_EQ(socket.GetSockName(address), 0);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_NE(socket.NewSocket(), nullptr);
}

// ChunkSize is clamped to 1..8192, with 8192 as the default: 0 becomes 1, 100000 becomes 8192, and
// 1024 is kept.
TEST(ExtVSocketSettings, ChunkSizeStaysWithinTheBuffer) {
    ExtVSocket socket;
    EXPECT_EQ(socket.ChunkSize(), 8192);
    socket.SetChunkSize(1024);
    EXPECT_EQ(socket.ChunkSize(), 1024);
    socket.SetChunkSize(0);
    EXPECT_EQ(socket.ChunkSize(), 1);
    socket.SetChunkSize(100000);
    EXPECT_EQ(socket.ChunkSize(), 8192);
    EXPECT_EQ(socket.proxyAuthScheme, 1);
    EXPECT_EQ(socket.GetErrorText(), "");
}

// Each test gets an ExtVSocket connected over loopback, the raw accepted descriptor, and two
// 512-byte tables for the scrambling tests.
class ExtVSocketPair : public ::testing::Test {
protected:
    static constexpr unsigned char kMask = 0x5A;

    void SetUp() override {
        // pad[i] is i*7+3 cut to a byte (i = 40 gives 283, kept as 27), and stored[i] is pad[i]
        // XOR kMask; the socket gets stored and kMask, while wire bytes are checked against data
        // XOR pad, so the socket has to remove the mask.
        for (int i = 0; i < 512; ++i) {
            pad[i] = static_cast<unsigned char>(i * 7 + 3);
            stored[i] = static_cast<unsigned char>(pad[i] ^ kMask);
        }
        ASSERT_TRUE(socket.Create());
        ASSERT_EQ(socket.Connect("127.0.0.1", listener.Port()), 0);
        peer.reset(new Fd(listener.Accept()));
        ASSERT_GE(peer->Get(), 0);
    }

    std::vector<unsigned char> PeerReceives(size_t size) {
        std::vector<unsigned char> bytes(size);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(nettest::ReadAll(peer->Get(), bytes.data(), size));
        return bytes;
    }

    unsigned char pad[512];
    unsigned char stored[512];
    LoopbackListener listener;
    ExtVSocket socket;
    std::unique_ptr<Fd> peer;
};

TEST_F(ExtVSocketPair, LongSendArrivesWholeInAnyChunkSize) {
    std::vector<char> data(20000);
    std::iota(data.begin(), data.end(), 0);
    // Every chunk size must deliver all 20000 bytes: 1 is the smallest size the clamp allows, and
    // 3000 leaves a last piece of 2000 (6 × 3000 + 2000).
    for (int chunk : {8192, 1024, 1, 3000}) {
        SCOPED_TRACE(chunk);
        socket.SetChunkSize(chunk);
        EXPECT_EQ(socket.Send(data.data(), static_cast<int>(data.size())), 20000);
        // Draining after each round keeps the peer's receive buffer from filling and stalling the
        // next send.
        std::vector<unsigned char> got = PeerReceives(data.size());
        EXPECT_EQ(std::memcmp(got.data(), data.data(), data.size()), 0);
    }
    int sent = 0;
    EXPECT_TRUE(socket.SendExact(data.data(), 100, &sent));
    EXPECT_EQ(sent, 100);
    PeerReceives(100);
    // A zero length sends nothing and returns 0; a negative length returns -1.
    EXPECT_EQ(socket.Send(data.data(), 0), 0);
    EXPECT_EQ(socket.Send(data.data(), -1), -1);
}

TEST_F(ExtVSocketPair, ScramblingSendsPadBytesAndWrapsAt512) {
    socket.SetScramblePad(stored, kMask);
    EXPECT_TRUE(socket.ScrambleOn());
    socket.SetChunkSize(1024);
    // Zeros come out as the pad itself; two sends show the position carries on.
    std::vector<char> zeros(1300, 0);
    // The second send, 700 then 600, must go on from pad position 700, and the stream wraps at
    // 512, so byte 1299 uses pad[275].
    ASSERT_EQ(socket.Send(zeros.data(), 700), 700);
    ASSERT_EQ(socket.Send(zeros.data() + 700, 600), 600);
    std::vector<unsigned char> got = PeerReceives(1300);
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], pad[i % 512]) << "byte " << i;
    }
    EXPECT_EQ(got[512], pad[0]);
    // The caller's data is left as it was.
    EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0), 1300);
}

TEST_F(ExtVSocketPair, ScramblingUnscramblesReadsAcrossReadAndReadExact) {
    socket.SetScramblePad(stored, kMask);
    std::vector<unsigned char> plain(1100);
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<unsigned char>(i * 13);
    }
    std::vector<unsigned char> wire(plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        // Built the way the peer scrambles: plain XOR pad, with the pad index starting again every
        // 512 bytes.
        wire[i] = plain[i] ^ pad[i % 512];
    }
    ASSERT_TRUE(nettest::WriteAll(peer->Get(), wire.data(), wire.size()));

    std::vector<char> got(plain.size());
    // A peek shows plain bytes without moving the receive position.
    int peeked = socket.Read(got.data(), 10, MSG_PEEK);
    ASSERT_GT(peeked, 0);
    EXPECT_EQ(std::memcmp(got.data(), plain.data(), static_cast<size_t>(peeked)), 0);
    int received = 0;
    // ReadExact begins at pad position 0 and the reads below continue where it stops, so all 1100
    // bytes match only if the peek advanced nothing.
    ASSERT_TRUE(socket.ReadExact(got.data(), 600, &received));
    EXPECT_EQ(received, 600);
    int done = 600;
    while (done < static_cast<int>(got.size())) {
        int n = socket.Read(got.data() + done, static_cast<int>(got.size()) - done, 0);
        ASSERT_GT(n, 0);
        done += n;
    }
    EXPECT_EQ(std::memcmp(got.data(), plain.data(), plain.size()), 0);

    // A short exact read unscrambles what arrived and nothing more.
    ASSERT_TRUE(nettest::WriteAll(peer->Get(), wire.data(), 4));  // position 1100 now
    // Closing the peer makes the 8-byte read end after the 4 bytes that came.
    peer->Reset();
    char tail[8];
    std::memset(tail, 0x77, sizeof tail);
    EXPECT_FALSE(socket.ReadExact(tail, 8, &received));
    EXPECT_EQ(received, 4);
    for (int i = 0; i < 4; ++i) {
        // 1100 mod 512 is 76, so these bytes are unscrambled with pad[76] to pad[79].
        EXPECT_EQ(static_cast<unsigned char>(tail[i]),
                  static_cast<unsigned char>(wire[i] ^ pad[(1100 + i) % 512]));
    }
    EXPECT_EQ(tail[4], 0x77);
}

TEST_F(ExtVSocketPair, BothDirectionsRunIndependently) {
    socket.SetScramblePad(stored, kMask);
    // Send 100 bytes first; a reply read afterwards still starts at pad byte 0.
    std::vector<char> zeros(100, 0);
    ASSERT_EQ(socket.Send(zeros.data(), 100), 100);
    PeerReceives(100);
    unsigned char wire[3] = {static_cast<unsigned char>('a' ^ pad[0]),
                             static_cast<unsigned char>('b' ^ pad[1]),
                             static_cast<unsigned char>('c' ^ pad[2])};
    ASSERT_TRUE(nettest::WriteAll(peer->Get(), wire, 3));
    char got[3];
    // ReadExact accepts a null count pointer.
    ASSERT_TRUE(socket.ReadExact(got, 3, nullptr));
    EXPECT_EQ(std::string(got, 3), "abc");
}

TEST_F(ExtVSocketPair, SendAfterThePeerClosedFails) {
    // With SIGPIPE at its default, a send that raised it would end the test program, so passing
    // shows that Send keeps it from being raised.
    auto old = std::signal(SIGPIPE, SIG_DFL);
    peer->Reset();
    std::vector<char> data(4096, 'x');
    int result = 0;
    // Early sends can still succeed while the local buffer takes them and the peer's reset has not
    // come back; up to 100 tries 5 ms apart wait for the first failure.
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = socket.Send(data.data(), static_cast<int>(data.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, -1);
    std::signal(SIGPIPE, old);
}

}  // namespace
