// The extended socket through the real daemons of a restrictive network, on loopback:
// tinyproxy with Basic authentication, squid with NTLM, and dante as a SOCKS 5 relay with a
// user name and password, directly and behind each HTTP proxy. Every path carries bytes
// both ways to an echo server, plain and scrambled in small chunks.
//
// The daemons are Debian packages that the setup step installs; a missing one fails the
// test with the reason rather than hiding the path it covers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ExtVSocket.h"
#include "net/ProxySupport.h"
#include "net/ScramblePad.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/DaemonStarted.h"
#include "tests/support/DantePeer.h"
#include "tests/support/RfbTestServer.h"
#include "tests/support/SquidPeer.h"
#include "tests/support/TinyproxyPeer.h"

namespace qvtest {
namespace {

const std::string kGreeting = "QV-ECHO\n";

// Sends kGreeting, then echoes. A scrambling echo speaks as an obfuscated peer: it
// unscrambles what arrives and scrambles what it sends, each direction from its own
// position 0. The greeting puts its send position ahead of its receive position, so an
// echoed byte goes back under another pad byte than it came with: it reads right only if
// the client scrambled it on the way out and unscrambles it on the way in.
class EchoServer {
public:
    explicit EchoServer(bool scrambling) : scrambling_(scrambling) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listenFd_ < 0 ||
            ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 8) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "echo server cannot listen";
            return;
        }
        port_ = ntohs(address.sin_port);
        acceptThread_ = std::thread([this] { AcceptLoop(); });
    }
    ~EchoServer() {
        stopping_ = true;
        if (acceptThread_.joinable()) {
            acceptThread_.join();
        }
        for (std::thread& t : connections_) {
            t.join();
        }
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // What each connection received, as it came over the wire.
    std::vector<std::string> Received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    bool WaitReadable(int fd) const {
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) {
                return true;
            }
        }
        return false;
    }

    void AcceptLoop() {
        while (WaitReadable(listenFd_)) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            const std::size_t index = received_.size();
            received_.emplace_back();
            connections_.emplace_back([this, fd, index] { Echo(fd, index); });
        }
    }

    void Echo(int fd, std::size_t index) {
        std::uint64_t sendPos = 0;
        std::uint64_t recvPos = 0;
        auto send = [&](const std::string& plain) {
            std::string wire = scrambling_ ? Scrambled(plain, sendPos) : plain;
            sendPos += plain.size();
            return nettest::WriteAll(fd, wire.data(), wire.size());
        };
        bool open = send(kGreeting);
        char buffer[4096];
        while (open && WaitReadable(fd)) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            std::string wire(buffer, static_cast<std::size_t>(n));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_[index] += wire;
            }
            std::string plain = scrambling_ ? Scrambled(wire, recvPos) : wire;
            recvPos += wire.size();
            open = send(plain);
        }
        ::close(fd);
    }

    const bool scrambling_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::vector<std::thread> connections_;
};

// A socket with a capturing logger.
struct LoggedSocket {
    LoggedSocket() {
        socket->SetLoggerHolder(&held);
        socket->SetProxyTimeout(10000);
        socket->SetNegotiationTimeout(10000);
        EXPECT_TRUE(socket->Create());
    }
    bool Logged(const std::string& text) {
        const std::string line = nettest::Prefix("[extvs]", socket.get()) + text;
        std::vector<std::string> lines = log.Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool AnyLineContains(const std::string& text) {
        for (const std::string& line : log.Lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    nettest::CaptureLogger log;
    logger* held = &log;
    std::unique_ptr<ExtVSocket> socket = std::make_unique<ExtVSocket>();
};

std::unique_ptr<ProxyDirectSupport> HttpProxyRecord(int kind, std::uint16_t proxyPort,
                                                    const std::string& user,
                                                    const std::string& password) {
    auto record = std::make_unique<ProxyDirectSupport>(kind);
    record->SetHttpProxyHost("127.0.0.1");
    record->SetHttpProxyPort(proxyPort);
    record->SetHttpProxyUser(user);
    record->SetHttpProxyPassword(password);
    return record;
}

// The dante relay with its test account, as a kind-2 or kind-4 record carries it.
void SetDanteRelay(SocksSupport& record, std::uint16_t dantePort, const std::string& password) {
    record.SetRelay("127.0.0.1", dantePort);
    record.SetRelayKind(3);
    record.SetUseAuth(1);
    record.SetUser(DantePeer::kUser);
    record.SetPassword(password);
}

// Every byte value, in a run that is not a multiple of the pad or of a chunk.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    return bytes;
}

// Reads the greeting and sends the pattern in writes of several sizes, reading each echo
// back; with `scramble`, in 1,024-byte chunks under the shared pad. Then checks the echo
// server's view of the last connection: the pattern, scrambled on the wire when asked.
void CarryBothWays(ExtVSocket& socket, const EchoServer& echo, bool scramble) {
    if (scramble) {
        socket.SetChunkSize(1024);
        socket.SetScramblePad(kScramblePadMasked, kScramblePadMask);
    }
    std::string greeting(kGreeting.size(), '\0');
    ASSERT_TRUE(socket.ReadExact(&greeting[0], static_cast<int>(greeting.size()), nullptr));
    EXPECT_EQ(greeting, kGreeting);

    const std::string pattern = Pattern(20000);
    std::size_t at = 0;
    for (std::size_t size : {1u, 700u, 5000u, 14299u}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(socket.SendExact(pattern.data() + at, static_cast<int>(size), nullptr));
        std::string back(size, '\0');
        ASSERT_TRUE(socket.ReadExact(&back[0], static_cast<int>(size), nullptr));
        EXPECT_EQ(back, pattern.substr(at, size));
        at += size;
    }
    ASSERT_EQ(at, pattern.size());
    std::vector<std::string> received = echo.Received();
    ASSERT_FALSE(received.empty());
    const std::string& wire = received.back();
    ASSERT_EQ(wire.size(), pattern.size());
    EXPECT_EQ(wire == Scrambled(pattern), scramble);
    EXPECT_EQ(wire == pattern, !scramble);
}

TEST(RealDaemons, TinyproxyWithBasicCarriesBytes) {
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    EchoServer plainEcho(false);
    EchoServer scramblingEcho(true);

    // No scheme known yet: tinyproxy names Basic, and the re-created socket then passes.
    LoggedSocket first;
    first.socket->proxyAuthScheme = 0;
    auto record = HttpProxyRecord(ProxySupport::kProxyDirect, tinyproxy.Port(),
                                  TinyproxyPeer::kUser, TinyproxyPeer::kPassword);
    first.socket->SetProxySupport(record.get());
    EXPECT_EQ(first.socket->Connect("127.0.0.1", plainEcho.Port()), -407)
        << tinyproxy.Diagnostics();
    EXPECT_EQ(first.socket->proxyAuthScheme, 1);
    EXPECT_TRUE(first.Logged("PDC: parseHTTP: require auth Basic"));
    ASSERT_EQ(first.socket->Connect("127.0.0.1", plainEcho.Port()), 0) << tinyproxy.Diagnostics();
    EXPECT_EQ(record->Kind(), ProxySupport::kDirect);
    CarryBothWays(*first.socket, plainEcho, false);
    EXPECT_FALSE(first.AnyLineContains(TinyproxyPeer::kPassword));

    // Basic from the first request, scrambled and chunked.
    LoggedSocket second;
    auto scrambled = HttpProxyRecord(ProxySupport::kProxyDirect, tinyproxy.Port(),
                                     TinyproxyPeer::kUser, TinyproxyPeer::kPassword);
    second.socket->SetProxySupport(scrambled.get());
    ASSERT_EQ(second.socket->Connect("127.0.0.1", scramblingEcho.Port()), 0)
        << tinyproxy.Diagnostics();
    CarryBothWays(*second.socket, scramblingEcho, true);

    // tinyproxy refuses a wrong password with "401 Unauthorized", not 407: the socket
    // reports the status as it came, and the record keeps its kind for another try.
    LoggedSocket refused;
    auto wrong = HttpProxyRecord(ProxySupport::kProxyDirect, tinyproxy.Port(), TinyproxyPeer::kUser,
                                 "not-the-password");
    refused.socket->SetProxySupport(wrong.get());
    EXPECT_EQ(refused.socket->Connect("127.0.0.1", plainEcho.Port()), -401);
    EXPECT_EQ(wrong->Kind(), ProxySupport::kProxyDirect);
    EXPECT_EQ(plainEcho.Received().size(), 1u);
}

TEST(RealDaemons, SquidWithNtlmCarriesScrambledChunks) {
    SquidPeer squid;
    ASSERT_TRUE(Started(squid));
    EchoServer echo(true);
    LoggedSocket s;
    auto record =
        HttpProxyRecord(ProxySupport::kProxyDirect, squid.Port(), "QORDOM\\alice", "SecREt01");
    s.socket->SetProxySupport(record.get());
    EXPECT_EQ(s.socket->Connect("127.0.0.1", echo.Port()), -407) << squid.Diagnostics();
    ASSERT_EQ(s.socket->Connect("127.0.0.1", echo.Port()), 0) << squid.Diagnostics();
    EXPECT_EQ(s.socket->NtlmState(), 3);
    CarryBothWays(*s.socket, echo, true);
}

TEST(RealDaemons, DanteWithUserAndPasswordCarriesBytes) {
    DantePeer dante;
    ASSERT_TRUE(Started(dante));
    for (bool scramble : {false, true}) {
        SCOPED_TRACE(scramble ? "scrambled" : "plain");
        EchoServer echo(scramble);
        LoggedSocket s;
        SocksSupport record(0, 0);
        SetDanteRelay(record, dante.Port(), DantePeer::kPassword);
        s.socket->SetProxySupport(&record);
        ASSERT_EQ(s.socket->Connect("127.0.0.1", echo.Port()), 0) << dante.Diagnostics();
        EXPECT_EQ(record.Kind(), ProxySupport::kPortForward);
        CarryBothWays(*s.socket, echo, scramble);
        EXPECT_FALSE(s.AnyLineContains(DantePeer::kPassword));
    }

    EchoServer echo(false);
    // A wrong password: the authentication is refused.
    LoggedSocket refused;
    SocksSupport wrong(0, 0);
    SetDanteRelay(wrong, dante.Port(), "not-the-password");
    refused.socket->SetProxySupport(&wrong);
    EXPECT_EQ(refused.socket->Connect("127.0.0.1", echo.Port()), 5);
    // Without authentication offered dante accepts none of the methods.
    LoggedSocket anonymous;
    SocksSupport none(0, 0);
    SetDanteRelay(none, dante.Port(), DantePeer::kPassword);
    none.SetUseAuth(0);
    anonymous.socket->SetProxySupport(&none);
    EXPECT_EQ(anonymous.socket->Connect("127.0.0.1", echo.Port()), 3);
    EXPECT_TRUE(echo.Received().empty());
}

TEST(RealDaemons, DanteBehindTinyproxyAndSquid) {
    DantePeer dante;
    ASSERT_TRUE(Started(dante));
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    SquidPeer squid;
    ASSERT_TRUE(Started(squid));

    struct Path {
        const char* name;
        std::uint16_t proxyPort;
        std::string user;
        std::string password;
        bool ntlm;
    } paths[] = {
        {"tinyproxy", tinyproxy.Port(), TinyproxyPeer::kUser, TinyproxyPeer::kPassword, false},
        {"squid", squid.Port(), "QORDOM\\alice", "SecREt01", true},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        EchoServer echo(true);
        LoggedSocket s;
        auto record = HttpProxyRecord(ProxySupport::kProxyPortForward, path.proxyPort, path.user,
                                      path.password);
        SetDanteRelay(*record, dante.Port(), DantePeer::kPassword);
        s.socket->SetProxySupport(record.get());
        if (path.ntlm) {
            // squid names NTLM first; the socket is re-created for the exchange.
            EXPECT_EQ(s.socket->Connect("127.0.0.1", echo.Port()), -407) << squid.Diagnostics();
            EXPECT_EQ(record->Kind(), ProxySupport::kProxyPortForward);
        }
        ASSERT_EQ(s.socket->Connect("127.0.0.1", echo.Port()), 0)
            << squid.Diagnostics() << tinyproxy.Diagnostics() << dante.Diagnostics();
        EXPECT_EQ(record->Kind(), ProxySupport::kPortForward);
        EXPECT_TRUE(s.Logged("SS5PDC"));
        CarryBothWays(*s.socket, echo, true);
        EXPECT_FALSE(s.AnyLineContains(DantePeer::kPassword));
        EXPECT_FALSE(s.AnyLineContains(path.password));
    }
}

}  // namespace
}  // namespace qvtest
