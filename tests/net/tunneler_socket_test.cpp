// The tunnel socket against the loopback tunnel server: the writer's batching, the
// reader's ring, the direct forms without threads, Close and the end of the stream,
// the last error; and the extended socket carrying a whole RFB handshake (scrambled,
// in chunks) through the tunnel.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/ExtVSocket.h"
#include "net/ProxySupport.h"
#include "net/ScramblePad.h"
#include "net/TunnelerSocket.h"
#include "platform/SocketError.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/TunnelTestServer.h"

using nettest::CaptureLogger;
using nettest::Fd;
using nettest::LoopbackListener;
using qvtest::TunnelTestServer;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Everything the endpoint receives within the time, until `size` bytes are there.
std::string ReceiveAtEndpoint(int fd, std::size_t size, int timeoutMs) {
    std::string out;
    const Clock::time_point start = Clock::now();
    while (out.size() < size && MsSince(start) < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) {
            continue;
        }
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::vector<TunnelTestServer::Request> OfVerb(const TunnelTestServer& server,
                                              const std::string& verb) {
    std::vector<TunnelTestServer::Request> out;
    for (const auto& r : server.Requests()) {
        if (r.verb == verb) {
            out.push_back(r);
        }
    }
    return out;
}

// A tunnel socket connected through the test server to a raw endpoint the test holds.
class TunnelFixture : public testing::Test {
protected:
    void Open(int threadFlags, const std::string& target = "127.0.0.1") {
        server.SetPollTimeoutMs(300);
        socket = std::make_unique<TunnelerSocket>(7);
        socket->SetTunnelServer("127.0.0.1", server.Port());
        socket->SetProxyKind(1);
        socket->SetThreadFlags(threadFlags, true);
        ASSERT_EQ(socket->Connect(target.c_str(), endpoint.Port()), 0) << socket->GetErrorText();
        peer.reset(new Fd(endpoint.Accept()));
        ASSERT_GE(peer->Get(), 0);
    }

    void EndpointSends(const std::string& bytes) {
        ASSERT_TRUE(nettest::WriteAll(peer->Get(), bytes.data(), bytes.size()));
    }

    TunnelTestServer server;
    LoopbackListener endpoint;
    std::unique_ptr<TunnelerSocket> socket;
    std::unique_ptr<Fd> peer;
};

TEST_F(TunnelFixture, WriterBatchesSmallWritesByTimeAndBySize) {
    Open(3);
    // One small write waits for the flush period, then goes in one request.
    Clock::time_point start = Clock::now();
    EXPECT_EQ(socket->Send("0123456789", 10), 10);
    EXPECT_LT(MsSince(start), 100);
    EXPECT_EQ(ReceiveAtEndpoint(peer->Get(), 10, 3000), "0123456789");
    const long long waited = MsSince(start);
    EXPECT_GE(waited, 400);
    EXPECT_LE(waited, 1500);
    std::vector<TunnelTestServer::Request> sends = OfVerb(server, "send");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].bodySize, 10u);

    // The 200th queued byte raises the flush at once.
    std::string expected;
    start = Clock::now();
    for (int i = 0; i < 25; ++i) {
        std::string piece(10, static_cast<char>('a' + i));
        expected += piece;
        ASSERT_EQ(socket->Send(piece.data(), 10), 10);
    }
    // The writer may wake after a few more writes: the first batch holds at least 200.
    std::string arrived = ReceiveAtEndpoint(peer->Get(), 200, 3000);
    EXPECT_LT(MsSince(start), 350);
    ASSERT_GE(arrived.size(), 200u);
    arrived += ReceiveAtEndpoint(peer->Get(), expected.size() - arrived.size(), 3000);
    EXPECT_EQ(arrived, expected);
    sends = OfVerb(server, "send");
    ASSERT_GE(sends.size(), 2u);
    EXPECT_GE(sends[1].bodySize, 200u);
    std::size_t total = 0;
    for (const auto& s : sends) {
        total += s.bodySize;
    }
    EXPECT_EQ(total, 260u);
}

TEST_F(TunnelFixture, WithoutThreadsSendAndReadGoStraightToTheTunnel) {
    Open(0);
    EXPECT_EQ(socket->Reader(), nullptr);
    EXPECT_EQ(socket->Writer(), nullptr);
    // The send request is done when Send returns.
    EXPECT_EQ(socket->Send("direct", 6), 6);
    EXPECT_EQ(OfVerb(server, "send").size(), 1u);
    EXPECT_EQ(ReceiveAtEndpoint(peer->Get(), 6, 1000), "direct");

    EndpointSends("back");
    char buffer[16] = {};
    EXPECT_EQ(socket->Read(buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "back");
}

TEST_F(TunnelFixture, ReaderDeliversTheLastBytesThenReportsTheEnd) {
    Open(3);
    EndpointSends("hello");
    char buffer[64] = {};
    int count = 0;
    ASSERT_TRUE(socket->ReadExact(buffer, 5, &count));
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // The endpoint's last words and its hang-up reach the reader before the session
    // reads them: the words still come, then the end.
    EndpointSends("bye");
    peer->Reset();
    const Clock::time_point start = Clock::now();
    while (socket->Reader()->GetState() != TunnelerThread::kFinished && MsSince(start) < 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(socket->Reader()->GetState(), TunnelerThread::kFinished);
    EXPECT_EQ(socket->Read(buffer, sizeof buffer, 0), 3);
    EXPECT_EQ(std::string(buffer, 3), "bye");
    const Clock::time_point after = Clock::now();
    EXPECT_EQ(socket->Read(buffer, sizeof buffer, 0), 0);
    EXPECT_FALSE(socket->ReadExact(buffer, 4, &count));
    EXPECT_EQ(count, 0);
    EXPECT_LT(MsSince(after), 50);
}

TEST_F(TunnelFixture, CloseSendsWhatIsQueuedAndWaitsForBothThreads) {
    Open(3);
    // A blocked session read must end with the close as well.
    auto blockedRead = std::async(std::launch::async, [this] {
        char buffer[8];
        return socket->Read(buffer, sizeof buffer, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(socket->Send("last", 4), 4);
    const Clock::time_point start = Clock::now();
    socket->Close();
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_EQ(socket->Reader()->GetState(), TunnelerThread::kFinished);
    EXPECT_EQ(socket->Writer()->GetState(), TunnelerThread::kFinished);
    ASSERT_EQ(blockedRead.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(blockedRead.get(), 0);
    // Written before the close, so delivered before it.
    EXPECT_EQ(ReceiveAtEndpoint(peer->Get(), 4, 1000), "last");
    std::vector<TunnelTestServer::Request> requests = server.Requests();
    std::size_t lastSend = 0;
    std::size_t close = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].verb == "send") {
            lastSend = i;
        } else if (requests[i].verb == "close") {
            close = i;
        }
    }
    EXPECT_GT(close, lastSend);
    EXPECT_EQ(socket->Tunneler().Sid(), "");

    EXPECT_EQ(socket->Send("late", 4), -10053);
    EXPECT_EQ(platform::WSAGetLastError(), 10053);
}

TEST_F(TunnelFixture, CloseEndsEvenWhenTheServerKeepsTheSession) {
    Open(3);
    // The close request fails, so the server still answers the reader's long poll with
    // "no data yet"; the reader must not go on asking.
    server.ScriptNextAnswer("close", "", 500);
    const Clock::time_point start = Clock::now();
    socket->Close();
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_EQ(socket->Reader()->GetState(), TunnelerThread::kFinished);
    EXPECT_NE(socket->Tunneler().Sid(), "");
}

TEST_F(TunnelFixture, CloseAgainstASilentServerIsBoundedAndAsksOnce) {
    // A server's Timeout makes each request wait twice as long: 20 s here.
    server.SetSessionTimeoutSeconds(10);
    Open(3);
    ASSERT_EQ(socket->Tunneler().RequestTimeoutMs(), 20000);
    const std::string sid = socket->Tunneler().Sid();
    server.SetSilent(true);
    // The reader's next long poll and the writer's next send are both held.
    ASSERT_EQ(socket->Send("unanswered", 10), 10);
    const Clock::time_point sent = Clock::now();
    while (OfVerb(server, "send").empty() && MsSince(sent) < 3000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(OfVerb(server, "send").size(), 1u);

    const Clock::time_point start = Clock::now();
    socket->Close();
    // A few seconds, whatever time-out the server chose; the aborted requests end within
    // about a second of the limit.
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_EQ(socket->Reader()->GetState(), TunnelerThread::kFinished);
    EXPECT_EQ(socket->Writer()->GetState(), TunnelerThread::kFinished);
    // The close went unanswered, so the session is still there for the server; deleting
    // the socket must not ask again.
    EXPECT_EQ(socket->Tunneler().Sid(), sid);
    const Clock::time_point deleted = Clock::now();
    socket.reset();
    EXPECT_LT(MsSince(deleted), 1000);
    const std::vector<TunnelTestServer::Request> closes = OfVerb(server, "close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_NE(closes[0].target.find("sid=" + sid), std::string::npos) << closes[0].target;
}

TEST(TunnelerWriter, PutIsRefusedOnceTheWriterHasStopped) {
    // No session: a flush would fail, so nothing is queued before the stop.
    HTTPTunneler tunneler;
    TSocketWriter writer(&tunneler);
    ASSERT_EQ(writer.Start(), 0);
    writer.Stop();
    const Clock::time_point start = Clock::now();
    while (writer.GetState() != TunnelerThread::kFinished && MsSince(start) < 3000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(writer.GetState(), TunnelerThread::kFinished);
    // Past its last flush: bytes taken now would be reported sent and never go.
    EXPECT_EQ(writer.Put("late", 4), -10053);
}

TEST_F(TunnelFixture, NamesAreTheTargetTextAndNoLocalAddress) {
    Open(3, "localhost");
    std::string name;
    EXPECT_EQ(socket->GetPeerName(name), 0);
    EXPECT_EQ(name, "localhost");
    EXPECT_EQ(socket->GetSockName(name), 0);
    EXPECT_EQ(name, "0.0.0.0");
}

TEST_F(TunnelFixture, FullRingStopsReceivingUntilTheSessionReads) {
    Open(3);
    const int capacity = socket->Reader()->RingCapacity();
    std::string stream(static_cast<std::size_t>(capacity) * 3, '\0');
    for (std::size_t i = 0; i < stream.size(); ++i) {
        stream[i] = static_cast<char>(i * 7 + i / 251);
    }
    std::thread writer([&] { nettest::WriteAll(peer->Get(), stream.data(), stream.size()); });
    Clock::time_point start = Clock::now();
    while (socket->Reader()->RingFill() < capacity && MsSince(start) < 10000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(socket->Reader()->RingFill(), capacity);
    const std::size_t receives = OfVerb(server, "recv").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(OfVerb(server, "recv").size(), receives);

    std::string got(stream.size(), '\0');
    int count = 0;
    EXPECT_TRUE(socket->ReadExact(&got[0], static_cast<int>(got.size()), &count));
    EXPECT_EQ(count, static_cast<int>(stream.size()));
    EXPECT_TRUE(got == stream);
    EXPECT_GT(OfVerb(server, "recv").size(), receives);
    writer.join();
}

TEST(TunnelerSocketErrors, FailedOpenGivesTheCauseAsLastError) {
    TunnelTestServer server;
    server.ScriptNextAnswer("open", "Status=-31\n");
    TunnelerSocket socket(0);
    socket.SetTunnelServer("127.0.0.1", server.Port());
    socket.SetProxyKind(1);
    socket.SetThreadFlags(3, true);
    EXPECT_EQ(socket.Connect("127.0.0.1", 1), -31);
    EXPECT_EQ(socket.Reader(), nullptr);
    EXPECT_EQ(socket.Writer(), nullptr);
    platform::WSASetLastError(0);
    EXPECT_EQ(socket.GetLastError(), -10061);
    EXPECT_EQ(platform::WSAGetLastError(), 10061);
    EXPECT_EQ(socket.GetErrorText(), "connect.102: Impossibile collegarsi con l'endpoint");
    // Records are per thread: another thread has none.
    std::string other = std::async(std::launch::async, [&] { return socket.GetErrorText(); }).get();
    EXPECT_EQ(other, "");
    socket.ClearError();
    EXPECT_EQ(socket.GetLastError(), 0);
    EXPECT_EQ(platform::WSAGetLastError(), 0);
}

// The ExtVSocket way: a tunnel record, the session's Shutdown, and a scrambled
// handshake in 1,024-byte chunks through the tunnel to the RFB test server.
TEST(ExtVSocketTunnel, ObfuscatedHandshakeThroughTheTunnel) {
    qvtest::RfbServerConfig config;
    config.obfuscated = true;
    config.desktopName = std::string(3000, 'd');  // longer than a pad and a chunk
    qvtest::RfbTestServer rfb(config);
    TunnelTestServer server;
    server.SetPollTimeoutMs(300);
    CaptureLogger log;
    logger* held = &log;

    TunnelerSupport record;
    record.SetRelay("127.0.0.1", server.Port());
    record.SetServer("127.0.0.1", rfb.Port());
    record.SetNoEndpoint(0);
    ExtVSocket socket;
    socket.SetLoggerHolder(&held);
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.TunnelActive());
    socket.SetProxySupport(&record);
    EXPECT_TRUE(socket.TunnelActive());
    EXPECT_EQ(socket.ThreadFlags(), 3);
    ASSERT_EQ(socket.Connect("127.0.0.1", rfb.Port()), 0) << socket.GetErrorText();
    const std::vector<std::string> lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        nettest::Prefix("[extvs]", &socket) + "Connect: TUNNELER"),
              lines.end());
    std::vector<TunnelTestServer::Request> opens = OfVerb(server, "open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_NE(opens[0].target.find("&endpoint=127.0.0.1:" + std::to_string(rfb.Port())),
              std::string::npos)
        << opens[0].target;
    std::string name;
    EXPECT_EQ(socket.GetPeerName(name), 0);
    EXPECT_EQ(name, "127.0.0.1");
    EXPECT_EQ(socket.GetSockName(name), 0);
    EXPECT_EQ(name, "0.0.0.0");

    socket.SetChunkSize(1024);
    socket.SetScramblePad(kScramblePadMasked, kScramblePadMask);
    auto read = [&](int n) {
        std::string bytes(static_cast<std::size_t>(n), '\0');
        int got = 0;
        if (!socket.ReadExact(&bytes[0], n, &got)) {
            bytes.resize(static_cast<std::size_t>(got));
        }
        return bytes;
    };
    EXPECT_EQ(read(12), "QVX 003.008\n");
    ASSERT_TRUE(socket.SendExact("QVX 003.008\n", 12, nullptr));
    EXPECT_EQ(read(4), std::string("\0\0\0\1", 4));  // None
    EXPECT_EQ(read(4), std::string("\0\0\0\0", 4));  // result OK (3.8)
    std::string init(25, '\0');
    init[0] = 1;
    init.replace(1, 5, "tunel");
    // Longer than a chunk: the send goes in several pieces.
    std::string clientMessages(2500, 'x');
    init += clientMessages;
    ASSERT_TRUE(socket.SendExact(init.data(), static_cast<int>(init.size()), nullptr));
    std::string serverInit = read(24);
    ASSERT_EQ(serverInit.size(), 24u);
    EXPECT_EQ(read(3000), config.desktopName);

    // The session's Shutdown ends a read that waits for more.
    auto blocked = std::async(std::launch::async, [&] {
        char byte;
        return socket.Read(&byte, 1, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    socket.Shutdown();
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(blocked.get(), 0);
    socket.Close();

    ASSERT_TRUE(rfb.WaitForEnded(1, 5000));
    qvtest::RfbSessionRecord r = rfb.Sessions()[0];
    EXPECT_EQ(r.clientBanner, "QVX 003.008\n");
    EXPECT_EQ(r.UserName(), "tunel");
    EXPECT_EQ(r.afterInit, clientMessages);
    // Every chunk was sent whole and the batches kept their order.
    std::size_t sent = 0;
    for (const auto& s : OfVerb(server, "send")) {
        sent += s.bodySize;
    }
    EXPECT_EQ(sent, 12u + init.size());
}

TEST(ExtVSocketTunnel, FailedOpenIsLoggedWithTheTunnelText) {
    TunnelTestServer server;
    server.ScriptNextAnswer("open", "", 503);
    CaptureLogger log;
    logger* held = &log;
    TunnelerSupport record;
    record.SetRelay("127.0.0.1", server.Port());
    record.SetServer("127.0.0.1", 5900);
    ExtVSocket socket;
    socket.SetLoggerHolder(&held);
    ASSERT_TRUE(socket.Create());
    socket.SetProxySupport(&record);
    EXPECT_EQ(socket.Connect("127.0.0.1", 5900), -503);
    EXPECT_EQ(socket.GetErrorText(), "sendHTTPRequest.12: HTTP Error code 503");
    // The tunneler logs its failed fetch through the socket's logger.
    bool logged = false;
    for (const std::string& line : log.Lines()) {
        logged = logged || line.find("[tunneler][") != std::string::npos;
    }
    EXPECT_TRUE(logged);

    // A SOCKS record on the same socket turns the tunnel off again.
    SocksSupport socks(0, 0);
    socket.SetProxySupport(&socks);
    EXPECT_FALSE(socket.TunnelActive());
}

}  // namespace
