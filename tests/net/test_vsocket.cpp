// The plain socket against loopback peers: name handling, the result codes, exact
// reads and sends, handle life and the connect log line.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <thread>

#include "net/VSocket.h"
#include "platform/SocketError.h"
#include "tests/net/NetTestSupport.h"

using nettest::CaptureLogger;
using nettest::Fd;
using nettest::LoopbackListener;

// The test program's own resolver in front of the system's: names under ".qv-test"
// answer without any network, and every lookup is counted.
namespace {
// Counts every call into the getaddrinfo below, so a test can tell whether Connect went to the
// resolver and how often.
std::atomic<int> gLookups{0};
}

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
    using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    // A function-local static, so the real function is looked up once, on the first call, even
    // with several threads.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    ++gLookups;
    // A null node becomes the empty string here, but the real resolver still gets it unchanged.
    std::string name = node != nullptr ? node : "";
    addrinfo numeric{};
    // For the test names the caller's hints are replaced with numeric-only stream hints and a
    // family chosen per name, so v6only.qv-test never yields IPv4.
    numeric.ai_flags = AI_NUMERICHOST;
    numeric.ai_socktype = SOCK_STREAM;
    if (name == "loopback.qv-test") {
        numeric.ai_family = AF_INET;
        return real("127.0.0.1", service, &numeric, res);
    }
    if (name == "v6only.qv-test") {
        numeric.ai_family = AF_INET6;
        return real("::1", service, &numeric, res);
    }
    // The size check keeps compare in range; ".qv-test" is 8 characters.
    if (name.size() >= 8 && name.compare(name.size() - 8, 8, ".qv-test") == 0) {
        return EAI_NONAME;
    }
    return real(node, service, hints, res);
}

namespace {

// Counts entries in /proc/self/fd, which include . and .. and the descriptor of the open directory
// itself; these extras are the same on every call, so the difference between two counts is real
// descriptors. Gives 0 if the directory cannot be opened.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

TEST(VSocketConnect, DottedHostConnectsWithoutLookup) {
    LoopbackListener listener;
    VSocket socket;
    ASSERT_TRUE(socket.Create());
    gLookups = 0;
    EXPECT_EQ(socket.Connect("127.0.0.1", listener.Port()), 0);
    EXPECT_EQ(gLookups.load(), 0);
    Fd peer(listener.Accept());
    EXPECT_GE(peer.Get(), 0);
    std::string address;
    EXPECT_EQ(socket.GetPeerName(address), 0);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(socket.GetSockName(address), 0);
    EXPECT_EQ(address, "127.0.0.1");
}

// An empty host still goes through one lookup and fails as not found; a name with only an IPv6
// address returns -4 with the no-data error rather than -3.
TEST(VSocketConnect, NamesAreLookedUpAndFailuresKeepTheHandle) {
    LoopbackListener listener;
    struct Case {
        const char* host;
        int result;
        int lastError;  // checked when the result is negative
    } cases[] = {
        {"loopback.qv-test", 0, 0},
        {"nohost.qv-test", -3, platform::kWsaHostNotFound},
        {"", -3, platform::kWsaHostNotFound},
        {"v6only.qv-test", -4, platform::kWsaNoData},
        // Not dotted-decimal in the strict form, so it goes to the resolver.
        {"127.0.0.1.qv-test", -3, platform::kWsaHostNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        VSocket socket;
        ASSERT_TRUE(socket.Create());
        int handle = socket.Handle();
        gLookups = 0;
        platform::WSASetLastError(0);
        EXPECT_EQ(socket.Connect(c.host, listener.Port()), c.result);
        // Exactly one lookup per Connect, success or failure, so a failed name is not retried.
        EXPECT_EQ(gLookups.load(), 1);
        if (c.result < 0) {
            EXPECT_EQ(platform::WSAGetLastError(), c.lastError);
            // A failed lookup leaves the same handle in place, so the socket can try another host
            // without a new Create.
            EXPECT_EQ(socket.Handle(), handle);
        } else {
            Fd peer(listener.Accept());
            EXPECT_GE(peer.Get(), 0);
        }
    }
}

TEST(VSocketConnect, RefusedPortFailsWithRefusedError) {
    // A bound port that does not listen answers a connect with a reset.
    VSocket bound;
    ASSERT_TRUE(bound.Create());
    ASSERT_EQ(bound.Bind(0, true), 0);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // Bind with port 0 lets the system pick, so the port is read back from the handle.
    ASSERT_EQ(getsockname(bound.Handle(), reinterpret_cast<sockaddr*>(&local), &size), 0);

    VSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_EQ(socket.Connect("127.0.0.1", ntohs(local.sin_port)), -1);
    EXPECT_EQ(platform::WSAGetLastError(), platform::kWsaEconnrefused);
}

TEST(VSocketConnect, UnansweredConnectGivesUpAtItsLimitWithTimedOut) {
    nettest::BlackHole hole;
    ASSERT_TRUE(hole.Ready());
    VSocket socket;
    // The limit can be read before Create and starts at the class default.
    EXPECT_EQ(socket.ConnectTimeout(), VSocket::kDefaultConnectTimeoutMs);
    ASSERT_TRUE(socket.Create());
    socket.SetConnectTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.Connect("127.0.0.1", hole.Port()), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(platform::WSAGetLastError(), platform::kWsaEtimedout);
    // 250 rather than 300 leaves room for timer granularity; the ten-second bound only catches a
    // connect that ignores its limit.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(10));

    // The abandoned attempt leaves a blocking handle that can connect again.
    LoopbackListener listener;
    EXPECT_EQ(socket.Connect("127.0.0.1", listener.Port()), 0);
    // Checked on the reused handle after the second Connect, so ReadExact below can wait for the
    // peer's two bytes.
    EXPECT_EQ(fcntl(socket.Handle(), F_GETFL) & O_NONBLOCK, 0);
    Fd peer(listener.Accept());
    ASSERT_GE(peer.Get(), 0);
    ASSERT_EQ(::send(peer.Get(), "ok", 2, 0), 2);
    char bytes[2];
    EXPECT_TRUE(socket.ReadExact(bytes, 2, nullptr));
}

TEST(VSocketConnect, LogsTheConnectLineEvenWithoutAHandle) {
    CaptureLogger log;
    logger* held = &log;
    VSocket socket;
    socket.SetLoggerHolder(&held);
    // Without Create there is no handle, yet the host-and-port line is logged before Connect
    // returns -2.
    EXPECT_EQ(socket.Connect("server.example", 5900), -2);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0],
              nettest::Prefix("[vs]", &socket) + "Connect: <server.example>:<5900>");

    // A null logger in the holder, or no holder, writes nothing and does not fail.
    held = nullptr;
    EXPECT_EQ(socket.Connect("server.example", 5900), -2);
    socket.SetLoggerHolder(nullptr);
    // A null host with no holder still returns -2 and writes nothing.
    EXPECT_EQ(socket.Connect(nullptr, 1), -2);
    EXPECT_EQ(log.Lines().size(), 1u);
}

// Without a handle, Bind and Listen give -2, the name getters give -1 and leave the string
// untouched, Shutdown still reports true, Close leaves the handle at -1, and Read and Send give
// -1.
TEST(VSocketHandle, OperationsWithoutAHandle) {
    VSocket socket;
    std::string address = "unchanged";
    EXPECT_EQ(socket.Bind(0, true), -2);
    EXPECT_EQ(socket.Listen(), -2);
    EXPECT_EQ(socket.GetPeerName(address), -1);
    EXPECT_EQ(socket.GetSockName(address), -1);
    EXPECT_EQ(address, "unchanged");
    EXPECT_TRUE(socket.Shutdown());
    socket.Close();
    EXPECT_EQ(socket.Handle(), -1);
    char byte;
    EXPECT_EQ(socket.Read(&byte, 1, 0), -1);
    EXPECT_EQ(socket.Send("x", 1), -1);
}

TEST(VSocketHandle, CreateTwiceLeavesOneHandle) {
    // Descriptor counts before and after show that a second Create keeps a single handle and that
    // Close releases it.
    int before = OpenDescriptors();
    {
        VSocket socket;
        ASSERT_TRUE(socket.Create());
        ASSERT_TRUE(socket.Create());
        EXPECT_GE(socket.Handle(), 0);
        EXPECT_EQ(OpenDescriptors(), before + 1);
        socket.Close();
        EXPECT_EQ(socket.Handle(), -1);
        EXPECT_EQ(OpenDescriptors(), before);
        // A third handle, left open for the destructor.
        ASSERT_TRUE(socket.Create());
    }
    // The destructor closes it.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(VSocketHandle, CreateSetsTheOptions) {
    VSocket socket;
    ASSERT_TRUE(socket.Create());
    int value = 0;
    socklen_t size = sizeof value;
    // value and size are reused for the second query; both options are int-sized.
    ASSERT_EQ(getsockopt(socket.Handle(), SOL_SOCKET, SO_REUSEADDR, &value, &size), 0);
    EXPECT_NE(value, 0);
    ASSERT_EQ(getsockopt(socket.Handle(), IPPROTO_TCP, TCP_NODELAY, &value, &size), 0);
    EXPECT_NE(value, 0);
}

TEST(VSocketListen, BindChoosesLoopbackOrAnyAddress) {
    // Bind's second argument selects the loopback address when true and the any address when
    // false; a loopback client reaches the server either way.
    for (bool localOnly : {true, false}) {
        SCOPED_TRACE(localOnly);
        VSocket server;
        ASSERT_TRUE(server.Create());
        ASSERT_EQ(server.Bind(0, localOnly), 0);
        ASSERT_EQ(server.Listen(), 0);
        std::string address;
        ASSERT_EQ(server.GetSockName(address), 0);
        EXPECT_EQ(address, localOnly ? "127.0.0.1" : "0.0.0.0");

        sockaddr_in local{};
        socklen_t size = sizeof local;
        ASSERT_EQ(getsockname(server.Handle(), reinterpret_cast<sockaddr*>(&local), &size), 0);
        VSocket client;
        ASSERT_TRUE(client.Create());
        EXPECT_EQ(client.Connect("127.0.0.1", ntohs(local.sin_port)), 0);
        Fd accepted(accept(server.Handle(), nullptr, nullptr));
        EXPECT_GE(accepted.Get(), 0);
    }
}

// A connected pair: our socket and the raw peer descriptor.
class VSocketPair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(socket.Create());
        ASSERT_EQ(socket.Connect("127.0.0.1", listener.Port()), 0);
        // peer is the raw accepted descriptor; -1 marks it closed.
        peer = listener.Accept();
        ASSERT_GE(peer, 0);
    }
    void TearDown() override {
        // ClosePeer sets peer to -1, so a descriptor a test already closed is not closed twice.
        if (peer >= 0) {
            close(peer);
        }
    }
    void ClosePeer() {
        close(peer);
        peer = -1;
    }

    LoopbackListener listener;
    VSocket socket;
    int peer = -1;
};

TEST_F(VSocketPair, ReadExactGathersPiecesUntilTheCount) {
    // Three pieces 20 ms apart, 3 + 4 + 3 = 10 bytes, so ReadExact has to gather from several
    // receives before it returns.
    std::thread writer([this] {
        for (const char* piece : {"abc", "defg", "hij"}) {
            nettest::WriteAll(peer, piece, std::strlen(piece));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    char buffer[10];
    int received = -1;
    EXPECT_TRUE(socket.ReadExact(buffer, 10, &received));
    writer.join();
    EXPECT_EQ(received, 10);
    EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
}

TEST_F(VSocketPair, ReadExactStopsWhenThePeerClosesEarly) {
    ASSERT_TRUE(nettest::WriteAll(peer, "1234", 4));
    ClosePeer();
    char buffer[10] = {};
    int received = -1;
    // The early close ends the read with false, yet the 4 bytes that did arrive are counted and
    // kept in the buffer.
    EXPECT_FALSE(socket.ReadExact(buffer, 10, &received));
    EXPECT_EQ(received, 4);
    EXPECT_EQ(std::string(buffer, 4), "1234");
    // At the end of the stream even a one-byte exact read fails.
    EXPECT_FALSE(socket.ReadExact(buffer, 1, nullptr));
}

TEST_F(VSocketPair, SendAndReadPassBytesThrough) {
    EXPECT_EQ(socket.Send("hello", 5), 5);
    int sent = 0;
    EXPECT_TRUE(socket.SendExact("world", 5, &sent));
    EXPECT_EQ(sent, 5);
    char got[10];
    ASSERT_TRUE(nettest::ReadAll(peer, got, 10));
    EXPECT_EQ(std::string(got, 10), "helloworld");

    ASSERT_TRUE(nettest::WriteAll(peer, "xyz", 3));
    char buffer[8];
    // The peek reports the three bytes and leaves them queued, so the plain read that follows
    // returns the same three.
    EXPECT_EQ(socket.Read(buffer, 8, MSG_PEEK), 3);
    EXPECT_EQ(socket.Read(buffer, 8, 0), 3);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
    ClosePeer();
    // Read returns 0 once the peer has closed: the end of the stream, not an error.
    EXPECT_EQ(socket.Read(buffer, 8, 0), 0);
}

TEST_F(VSocketPair, SendExactReportsAShortSendWithoutCompletingIt) {
    // The peer never reads: once the buffers are full the timed-out send call returns
    // what it had accepted.
    ASSERT_TRUE(socket.SetSendTimeout(200));
    // 32 MiB is far more than the loopback buffers hold while nothing reads, so the 200 ms send
    // limit fires partway.
    std::vector<char> data(32 * 1024 * 1024, 'q');
    int sent = -2;
    EXPECT_FALSE(socket.SendExact(data.data(), static_cast<int>(data.size()), &sent));
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(data.size()));
}

TEST_F(VSocketPair, ReceiveTimeoutGivesTimedOut) {
    // SetTimeout covers receives: a read with no data waiting gives up after 100 ms.
    ASSERT_TRUE(socket.SetTimeout(100));
    char byte;
    EXPECT_EQ(socket.Read(&byte, 1, 0), -1);
    EXPECT_EQ(platform::WSAGetLastError(), platform::kWsaEtimedout);
    int received = -1;
    // A timed-out exact read fails and counts nothing received.
    EXPECT_FALSE(socket.ReadExact(&byte, 1, &received));
    EXPECT_EQ(received, 0);
    // Zero means no time-out again.
    EXPECT_TRUE(socket.SetRecvTimeout(0));
}

TEST_F(VSocketPair, PeerCloseGivesAnErrorNotSigpipe) {
    // The default action would end the test program.
    auto old = std::signal(SIGPIPE, SIG_DFL);
    ClosePeer();
    int result = 0;
    // The first sends may still be accepted locally before the peer's reset arrives; up to 100
    // tries 5 ms apart wait for the first failure.
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = socket.Send("data", 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, -1);
    int error = platform::WSAGetLastError();
    EXPECT_TRUE(error == platform::kWsaEconnreset || error == platform::kWsaEconnaborted) << error;
    // Once the connection has failed, SendExact reports false too.
    EXPECT_FALSE(socket.SendExact("data", 4, nullptr));
    std::signal(SIGPIPE, old);
}

TEST_F(VSocketPair, ShutdownWakesABlockedReadAndKeepsTheHandle) {
    // Reads on another thread so the main thread can call Shutdown while it blocks.
    auto reader = std::async(std::launch::async, [this] {
        char buffer[16];
        return socket.Read(buffer, sizeof buffer, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(socket.Shutdown());
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The woken read may give 0 or a negative result; both pass.
    EXPECT_LE(reader.get(), 0);
    // Shutdown does not close the socket: the handle is still valid.
    EXPECT_GE(socket.Handle(), 0);
    // The peer sees the end of the stream.
    char byte;
    EXPECT_EQ(recv(peer, &byte, 1, 0), 0);
}

}  // namespace
