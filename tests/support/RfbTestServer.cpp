#include "tests/support/RfbTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

#include "net/ScramblePad.h"
#include "rfb/VncAuth.h"

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;

// How long a hang-up waits for the client to close its side, so that the client reads a
// clean end of stream instead of a reset and the record learns whether it closed.
constexpr int kLingerMs = 2000;

std::string U32(std::uint32_t v) {
    std::string s(4, '\0');
    s[0] = static_cast<char>(v >> 24);
    s[1] = static_cast<char>(v >> 16);
    s[2] = static_cast<char>(v >> 8);
    s[3] = static_cast<char>(v);
    return s;
}

std::string U16(std::uint16_t v) {
    std::string s(2, '\0');
    s[0] = static_cast<char>(v >> 8);
    s[1] = static_cast<char>(v);
    return s;
}

// Peer bytes in an event line: printable ASCII as is, everything else escaped.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The minor number of a banner "XXX 003.008\n"; -1 when it is not in that shape.
int ParseMinor(const std::string& banner) {
    if (banner.size() != 12 || banner[3] != ' ' || banner[7] != '.' || banner[11] != '\n') {
        return -1;
    }
    int minor = 0;
    for (int i = 8; i < 11; ++i) {
        if (banner[i] < '0' || banner[i] > '9') {
            return -1;
        }
        minor = minor * 10 + (banner[i] - '0');
    }
    return minor;
}

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void ScrambleInPlace(char* bytes, std::size_t size, std::uint64_t position) {
    for (std::size_t i = 0; i < size; ++i, ++position) {
        bytes[i] = static_cast<char>(bytes[i] ^ kScramblePadMasked[position % kScramblePadSize] ^
                                     kScramblePadMask);
    }
}

}  // namespace

std::string Scrambled(const std::string& bytes, std::uint64_t position) {
    std::string out = bytes;
    ScrambleInPlace(&out[0], out.size(), position);
    return out;
}

std::string RfbSessionRecord::UserName() const {
    if (clientInit.size() <= 1) {
        return {};
    }
    std::string field = clientInit.substr(1);
    return field.substr(0, field.find('\0'));
}

// One accepted connection, run start to finish on its own thread.
class RfbTestServer::Connection : public RfbPeer {
public:
    Connection(RfbTestServer& server, std::size_t index, int fd, RfbServerConfig config)
        : server_(server), index_(index), fd_(fd), config_(std::move(config)) {}
    ~Connection() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    void Run();

    bool Send(const std::string& bytes) override;
    bool Read(std::size_t n, std::string& out, int timeoutMs) override;
    bool Alive() const override { return !cut_ && !clientClosed_ && !server_.stopping_; }
    std::size_t Index() const override { return index_; }

private:
    enum class Io { kOk, kClosed, kTimeout, kStopped, kCut };

    // True once the server has sent all it may (`closeAfterBytes`): instead of waiting
    // for the client again, it hangs up.
    bool BudgetSpent();

    // Waits for `events` on the socket until the deadline or Stop(). kOk means ready.
    Io Wait(short events, Clock::time_point deadline);
    // Appends up to n bytes to `out` (a partial read stays there).
    Io ReadExact(std::size_t n, std::string& out, int timeoutMs);
    // Reads into `afterInit` until the client closes, the time is up (< 0: no limit) or Stop().
    Io Drain(int timeoutMs);
    void HangUp();
    void Finish();
    bool Failed(Io io, const char* what);
    std::string Reason(const std::string& text) const;
    void Event(const std::string& text);
    void Record(const std::function<void(RfbSessionRecord&)>& change) {
        server_.Update(index_, change);
    }

    RfbTestServer& server_;
    const std::size_t index_;
    int fd_;
    const RfbServerConfig config_;
    // Atomic: a script session may read on one thread while another sends.
    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> cut_{false};
    std::atomic<bool> clientClosed_{false};
    // Stream positions of an obfuscated connection: the sender owns one, the reader the
    // other.
    std::uint64_t sendPad_ = 0;
    std::uint64_t recvPad_ = 0;
};

RfbTestServer::Connection::Io RfbTestServer::Connection::Wait(short events,
                                                              Clock::time_point deadline) {
    for (;;) {
        pollfd fds[2] = {{fd_, events, 0}, {server_.stopPipe_[0], POLLIN, 0}};
        int r = ::poll(fds, 2, RemainingMs(deadline));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Io::kClosed;
        }
        if (fds[1].revents != 0 || server_.stopping_) {
            return Io::kStopped;
        }
        if (r == 0) {
            return Io::kTimeout;
        }
        // Readable covers a hang-up too: recv then reports it.
        if (fds[0].revents & (events | POLLHUP | POLLERR)) {
            return Io::kOk;
        }
    }
}

bool RfbTestServer::Connection::BudgetSpent() {
    if (!cut_ && config_.closeAfterBytes && sent_ >= *config_.closeAfterBytes) {
        cut_ = true;
        Record([](RfbSessionRecord& s) { s.cutShort = true; });
        Event("cut after " + std::to_string(sent_) + " bytes");
    }
    return cut_;
}

RfbTestServer::Connection::Io RfbTestServer::Connection::ReadExact(std::size_t n, std::string& out,
                                                                   int timeoutMs) {
    if (BudgetSpent()) {
        return Io::kCut;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t got = 0;
    char buf[4096];
    while (got < n) {
        Io io = Wait(POLLIN, deadline);
        if (io != Io::kOk) {
            return io;
        }
        std::size_t want = n - got < sizeof buf ? n - got : sizeof buf;
        ssize_t r = ::recv(fd_, buf, want, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (r <= 0) {
            clientClosed_ = true;
            return Io::kClosed;
        }
        if (config_.obfuscated) {
            ScrambleInPlace(buf, static_cast<std::size_t>(r), recvPad_);
            recvPad_ += static_cast<std::uint64_t>(r);
        }
        out.append(buf, static_cast<std::size_t>(r));
        got += static_cast<std::size_t>(r);
    }
    return Io::kOk;
}

RfbTestServer::Connection::Io RfbTestServer::Connection::Drain(int timeoutMs) {
    // A negative time waits until the client closes or Stop(); a day stands for that.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 86400000 : timeoutMs);
    char buf[4096];
    for (;;) {
        Io io = Wait(POLLIN, deadline);
        if (io != Io::kOk) {
            return io;
        }
        ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (r <= 0) {
            clientClosed_ = true;
            Record([](RfbSessionRecord& s) { s.clientClosed = true; });
            return Io::kClosed;
        }
        if (config_.obfuscated) {
            ScrambleInPlace(buf, static_cast<std::size_t>(r), recvPad_);
            recvPad_ += static_cast<std::uint64_t>(r);
        }
        std::string bytes(buf, static_cast<std::size_t>(r));
        Record([&](RfbSessionRecord& s) { s.afterInit += bytes; });
    }
}

bool RfbTestServer::Connection::Send(const std::string& bytes) {
    if (cut_ || clientClosed_) {
        return false;
    }
    std::size_t allowed = bytes.size();
    if (config_.closeAfterBytes) {
        std::size_t budget =
            *config_.closeAfterBytes > sent_ ? *config_.closeAfterBytes - sent_ : 0;
        if (budget < allowed) {
            allowed = budget;
            cut_ = true;
        }
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(config_.readTimeoutMs);
    const std::string wire = config_.obfuscated ? Scrambled(bytes, sendPad_) : std::string();
    const char* data = config_.obfuscated ? wire.data() : bytes.data();
    std::size_t done = 0;
    while (done < allowed) {
        if (Wait(POLLOUT, deadline) != Io::kOk) {
            return false;
        }
        ssize_t r = ::send(fd_, data + done, allowed - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (r <= 0) {
            clientClosed_ = true;
            Record([](RfbSessionRecord& s) { s.clientClosed = true; });
            return false;
        }
        done += static_cast<std::size_t>(r);
        sent_ += static_cast<std::size_t>(r);
        sendPad_ += static_cast<std::uint64_t>(r);
    }
    std::size_t total = sent_;
    bool cut = cut_;
    Record([&](RfbSessionRecord& s) {
        s.serverBytesSent = total;
        s.cutShort = cut;
    });
    if (cut) {
        Event("cut after " + std::to_string(total) + " bytes");
    }
    return !cut;
}

bool RfbTestServer::Connection::Read(std::size_t n, std::string& out, int timeoutMs) {
    std::string got;
    Io io = ReadExact(n, got, timeoutMs);
    Record([&](RfbSessionRecord& s) {
        s.afterInit += got;
        s.clientClosed = s.clientClosed || clientClosed_;
    });
    out = got;
    return io == Io::kOk;
}

// Ends our side first and lets the client read the end of stream before the socket goes.
void RfbTestServer::Connection::HangUp() {
    if (clientClosed_ || server_.stopping_) {
        return;
    }
    ::shutdown(fd_, SHUT_WR);
    Drain(config_.readTimeoutMs < kLingerMs ? config_.readTimeoutMs : kLingerMs);
}

void RfbTestServer::Connection::Finish() {
    bool byClient = clientClosed_;
    ::close(fd_);
    fd_ = -1;
    Record([&](RfbSessionRecord& s) {
        s.clientClosed = s.clientClosed || byClient;
        s.ended = true;
    });
    Event(byClient ? "closed" : "closed by server");
}

// Notes why the handshake stopped early; always returns false.
bool RfbTestServer::Connection::Failed(Io io, const char* what) {
    if (io == Io::kCut) {
        return false;
    }
    std::string why;
    switch (io) {
        case Io::kTimeout:
            why = std::string("timeout reading ") + what;
            break;
        case Io::kStopped:
            why = "stopped";
            break;
        default:
            why = std::string("client closed before ") + what;
            break;
    }
    Record([&](RfbSessionRecord& s) {
        if (s.error.empty()) {
            s.error = why;
        }
    });
    Event(why);
    return false;
}

std::string RfbTestServer::Connection::Reason(const std::string& text) const {
    std::uint32_t length = config_.reasonLengthOverride ? *config_.reasonLengthOverride
                                                        : static_cast<std::uint32_t>(text.size());
    return U32(length) + text;
}

void RfbTestServer::Connection::Event(const std::string& text) {
    if (config_.onEvent) {
        config_.onEvent(index_, text);
    }
}

void RfbTestServer::Connection::Run() {
    Event("connected");
    // True when the connection should be held as configured; false when the server is to
    // hang up now (refused, failed authentication, a stalled client or a cut).
    auto handshake = [&]() -> bool {
        if (config_.rawBytes) {
            return Send(*config_.rawBytes);
        }
        std::string banner = config_.banner
                                 ? *config_.banner
                                 : std::string(config_.obfuscated ? "QVX" : "RFB") + " 003.008\n";
        if (!Send(banner)) {
            return false;
        }

        std::string clientBanner;
        Io io = ReadExact(12, clientBanner, config_.readTimeoutMs);
        int minor = ParseMinor(clientBanner);
        Record([&](RfbSessionRecord& s) {
            s.clientBanner = clientBanner;
            s.clientMinor = minor;
        });
        if (io != Io::kOk) {
            return Failed(io, "client banner");
        }
        Event("client banner " + Printable(clientBanner.substr(
                                     0, clientBanner.size() - (clientBanner.back() == '\n'))));

        if (!Send(U32(config_.securityType))) {
            return false;
        }
        auto result = [&](bool passed) -> bool {
            std::uint32_t value =
                config_.forcedSecurityResult ? *config_.forcedSecurityResult : (passed ? 0u : 1u);
            std::string bytes = U32(value);
            if (value == 1 && minor >= 8) {
                bytes += Reason(config_.authFailureReason);
            }
            if (!Send(bytes)) {
                return false;
            }
            if (value != 0) {
                Event("security result " + std::to_string(value));
                return false;
            }
            return true;
        };
        switch (config_.securityType) {
            case 0:
                Send(Reason(config_.refusalReason));
                Event("refused");
                return false;
            case 1:
                Record([](RfbSessionRecord& s) { s.authPassed = true; });
                // Before 3.8 the None scheme carries no result.
                if (minor >= 8 && !result(true)) {
                    return false;
                }
                break;
            case 2: {
                std::uint8_t challenge[16];
                std::random_device random;
                for (auto& b : challenge) {
                    b = static_cast<std::uint8_t>(random());
                }
                if (!Send(std::string(reinterpret_cast<char*>(challenge), 16))) {
                    return false;
                }
                std::string response;
                io = ReadExact(16, response, config_.readTimeoutMs);
                Record([&](RfbSessionRecord& s) { s.securityResponse = response; });
                if (io != Io::kOk) {
                    return Failed(io, "security response");
                }
                std::uint8_t expected[16];
                VncAuthResponse(challenge, config_.password, expected);
                bool passed = std::memcmp(expected, response.data(), 16) == 0;
                Record([&](RfbSessionRecord& s) { s.authPassed = passed; });
                Event(passed ? "auth ok" : "auth failed");
                if (!result(passed)) {
                    return false;
                }
                break;
            }
            default:
                Event("security type " + std::to_string(config_.securityType));
                return false;
        }

        std::string clientInit;
        io = ReadExact(25, clientInit, config_.readTimeoutMs);
        Record([&](RfbSessionRecord& s) { s.clientInit = clientInit; });
        if (io != Io::kOk) {
            return Failed(io, "ClientInit");
        }
        RfbSessionRecord view;
        view.clientInit = clientInit;
        Event("ClientInit user=" + Printable(view.UserName()) +
              " shared=" + (view.Shared() ? "1" : "0"));

        std::uint32_t nameLength = config_.nameLengthOverride
                                       ? *config_.nameLengthOverride
                                       : static_cast<std::uint32_t>(config_.desktopName.size());
        std::string init = U16(config_.width) + U16(config_.height) +
                           std::string(config_.pixelFormat.begin(), config_.pixelFormat.end()) +
                           U32(nameLength) + config_.desktopName;
        if (!Send(init)) {
            return false;
        }
        Record([](RfbSessionRecord& s) { s.handshakeComplete = true; });
        Event("ServerInit sent");
        if (!config_.postInitBytes.empty() && !Send(config_.postInitBytes)) {
            return false;
        }
        if (config_.afterInit) {
            config_.afterInit(*this);
        }
        return true;
    };
    if (!handshake()) {
        HangUp();
    } else if (BudgetSpent()) {
        HangUp();
    } else if (!clientClosed_) {
        Io io = Drain(config_.holdMs);
        if (io == Io::kTimeout) {
            HangUp();
        } else if (io == Io::kStopped) {
            Failed(io, "");
        }
    }
    Finish();
}

RfbTestServer::RfbTestServer(RfbServerConfig config, std::uint16_t port)
    : defaultConfig_(std::move(config)) {
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("RfbTestServer: pipe failed");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::string why = std::strerror(errno);
        for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        throw std::runtime_error(
            "RfbTestServer: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

RfbTestServer::~RfbTestServer() {
    Stop();
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void RfbTestServer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (stopping_ || fds[1].revents != 0) {
            return;
        }
        if (r <= 0) {
            continue;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // The handshake is many small writes; without this each waits for a delayed ACK.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t index = records_.size();
        RfbSessionRecord record;
        record.index = index;
        records_.push_back(record);
        auto found = perConnection_.find(index);
        auto connection = std::make_unique<Connection>(
            *this, index, fd, found != perConnection_.end() ? found->second : defaultConfig_);
        try {
            connectionThreads_.emplace_back([c = std::move(connection)]() mutable { c->Run(); });
        } catch (const std::exception&) {
            // No thread to serve it: the socket closed with the connection object.
            records_.back().ended = true;
            records_.back().error = "no thread";
            changed_.notify_all();
        }
    }
}

void RfbTestServer::Update(std::size_t index,
                           const std::function<void(RfbSessionRecord&)>& change) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change(records_.at(index));
    }
    changed_.notify_all();
}

void RfbTestServer::SetConfigForConnection(std::size_t index, RfbServerConfig config) {
    std::lock_guard<std::mutex> lock(mutex_);
    perConnection_[index] = std::move(config);
}

std::vector<RfbSessionRecord> RfbTestServer::Sessions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::size_t RfbTestServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
}

bool RfbTestServer::WaitFor(std::size_t count, int timeoutMs,
                            const std::function<bool(const RfbSessionRecord&)>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t n = 0;
        for (const auto& s : records_) {
            n += done(s) ? 1 : 0;
        }
        return n >= count;
    });
}

bool RfbTestServer::WaitForSessions(std::size_t count, int timeoutMs) {
    return WaitFor(count, timeoutMs,
                   [](const RfbSessionRecord& s) { return s.handshakeComplete || s.ended; });
}

bool RfbTestServer::WaitForEnded(std::size_t count, int timeoutMs) {
    return WaitFor(count, timeoutMs, [](const RfbSessionRecord& s) { return s.ended; });
}

void RfbTestServer::Stop() {
    std::lock_guard<std::mutex> stopLock(stopMutex_);
    if (!stopping_.exchange(true)) {
        char byte = 1;
        // The pipe stays readable from now on: every poll in every thread wakes.
        while (::write(stopPipe_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(connectionThreads_);
    }
    for (auto& t : threads) {
        t.join();
    }
}

}  // namespace qvtest
