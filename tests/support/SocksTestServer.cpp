#include "tests/support/SocksTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace qvtest {

namespace {

constexpr std::size_t kMaxSocks4String = 1024;

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Connects to 127.0.0.1:port or to host:port (IPv4), blocking; -1 on failure.
int ConnectTarget(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* answer = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) {
            return -1;
        }
        address.sin_addr = reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr;
        ::freeaddrinfo(answer);
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

}  // namespace

class SocksTestServer::Connection {
public:
    Connection(SocksTestServer& server, std::size_t index, int fd, const SocksServerConfig& config)
        : server_(server), index_(index), fd_(fd), config_(config) {}
    ~Connection() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (target_ >= 0) {
            ::close(target_);
        }
    }

    void Run() {
        Serve();
        if (target_ >= 0) {
            ::close(target_);
            target_ = -1;
        }
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
        server_.Update(index_, [](SocksRequestRecord& r) { r.ended = true; });
    }

private:
    enum class Wait { kOk, kTimeout, kStopped, kClosed };

    void Fail(const std::string& why) {
        server_.Update(index_, [&](SocksRequestRecord& r) {
            if (r.error.empty()) {
                r.error = why;
            }
        });
    }

    Wait WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            pollfd fds[2] = {{fd, events, 0}, {server_.stopPipe_[0], POLLIN, 0}};
            int r = ::poll(fds, 2, RemainingMs(deadline));
            if (fds[1].revents != 0 || server_.stopping_) {
                return Wait::kStopped;
            }
            if (r == 0) {
                return Wait::kTimeout;
            }
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return Wait::kClosed;
            }
            return Wait::kOk;
        }
    }

    // Reads exactly n bytes from the client, recorded in `clientBytes`.
    bool Read(std::size_t n, std::string& out) {
        out.clear();
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.readTimeoutMs);
        while (out.size() < n) {
            Wait w = WaitFor(fd_, POLLIN, deadline);
            if (w != Wait::kOk) {
                Fail(w == Wait::kTimeout ? "timeout" : w == Wait::kStopped ? "stopped" : "closed");
                return false;
            }
            char buffer[512];
            ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (got <= 0) {
                Fail("closed");
                return false;
            }
            out.append(buffer, static_cast<std::size_t>(got));
            std::string piece(buffer, static_cast<std::size_t>(got));
            server_.Update(index_, [&](SocksRequestRecord& r) { r.clientBytes += piece; });
        }
        return true;
    }

    bool ReadByte(std::uint8_t& value) {
        std::string one;
        if (!Read(1, one)) {
            return false;
        }
        value = static_cast<std::uint8_t>(one[0]);
        return true;
    }

    // A zero-terminated string of SOCKS 4, bounded so a client cannot grow it forever.
    bool ReadZeroTerminated(std::string& out) {
        out.clear();
        for (;;) {
            std::uint8_t c = 0;
            if (!ReadByte(c)) {
                return false;
            }
            if (c == 0) {
                return true;
            }
            if (out.size() >= kMaxSocks4String) {
                Fail("string too long");
                return false;
            }
            out.push_back(static_cast<char>(c));
        }
    }

    // Sends within the `closeAfterBytes` budget; false once cut, closed or stopped.
    bool Send(const std::string& bytes) {
        std::size_t allowed = bytes.size();
        bool cut = false;
        if (config_.closeAfterBytes) {
            std::size_t left =
                *config_.closeAfterBytes > sent_ ? *config_.closeAfterBytes - sent_ : 0;
            if (left < allowed) {
                allowed = left;
                cut = true;
            }
        }
        if (!SendRaw(fd_, bytes.data(), allowed)) {
            Fail("closed");
            return false;
        }
        sent_ += allowed;
        std::size_t total = sent_;
        server_.Update(index_, [&](SocksRequestRecord& r) {
            r.serverBytesSent = total;
            r.cutShort = r.cutShort || cut;
        });
        return !cut;
    }

    bool SendRaw(int fd, const char* data, std::size_t size) {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.readTimeoutMs);
        while (size > 0) {
            ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (WaitFor(fd, POLLOUT, deadline) != Wait::kOk) {
                    return false;
                }
                continue;
            }
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Holds the connection open and silent until the client closes or Stop().
    void Hold() {
        auto far = std::chrono::steady_clock::now() + std::chrono::hours(24);
        for (;;) {
            if (WaitFor(fd_, POLLIN, far) != Wait::kOk) {
                return;
            }
            char buffer[256];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (n <= 0) {
                Fail("client closed");
                return;
            }
        }
    }

    void Serve() {
        std::uint8_t version = 0;
        if (!ReadByte(version)) {
            return;
        }
        server_.Update(index_, [&](SocksRequestRecord& r) { r.version = version; });
        if (version == 4 && config_.acceptSocks4) {
            ServeSocks4();
        } else if (version == 5 && config_.acceptSocks5) {
            ServeSocks5();
        } else {
            Fail("version refused");
        }
    }

    void ServeSocks4() {
        std::string head;
        if (!Read(7, head)) {
            return;
        }
        auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(head[i]); };
        std::uint16_t port = static_cast<std::uint16_t>(b(1) << 8 | b(2));
        char dotted[INET_ADDRSTRLEN] = {};
        std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", b(3), b(4), b(5), b(6));
        std::string userId;
        if (!ReadZeroTerminated(userId)) {
            return;
        }
        // 0.0.0.x with x not 0: the 4a form, the name follows.
        bool named = b(3) == 0 && b(4) == 0 && b(5) == 0 && b(6) != 0;
        std::string host = dotted;
        if (named && !ReadZeroTerminated(host)) {
            return;
        }
        server_.Update(index_, [&](SocksRequestRecord& r) {
            r.command = b(0);
            r.port = port;
            r.userId = userId;
            r.addressType = named ? 3 : 1;
            r.host = host;
            r.requestComplete = true;
        });
        if (config_.silent) {
            Hold();
            return;
        }
        if (config_.rawConnectReply) {
            SendRawReplyAndContinue(host, port);
            return;
        }
        std::uint8_t code = config_.socks4Reply;
        if (code == 90 && !OpenTarget(host, port)) {
            code = 91;
        }
        std::string reply = {0, static_cast<char>(code), 0, 0, 0, 0, 0, 0};
        server_.Update(index_, [&](SocksRequestRecord& r) { r.replyCode = code; });
        if (!Send(reply) || code != 90) {
            return;
        }
        RelayOrEcho();
    }

    void ServeSocks5() {
        std::uint8_t count = 0;
        std::string methods;
        if (!ReadByte(count) || !Read(count, methods)) {
            return;
        }
        std::vector<std::uint8_t> offered(methods.begin(), methods.end());
        auto offers = [&](std::uint8_t m) {
            return std::find(offered.begin(), offered.end(), m) != offered.end();
        };
        std::uint8_t choice = 255;
        if (config_.methodChoice) {
            choice = *config_.methodChoice;
        } else if (config_.requireAuth) {
            choice = offers(2) ? 2 : 255;
        } else if (offers(0)) {
            choice = 0;
        }
        server_.Update(index_, [&](SocksRequestRecord& r) {
            r.methods = offered;
            r.chosenMethod = choice;
        });
        if (config_.silent) {
            Hold();
            return;
        }
        if (!Send(std::string{static_cast<char>(config_.methodReplyVersion),
                              static_cast<char>(choice)}) ||
            choice == 255 || config_.methodReplyVersion != 5) {
            return;
        }
        if (choice == 2) {
            std::uint8_t authVersion = 0;
            std::uint8_t userLength = 0;
            std::uint8_t passwordLength = 0;
            std::string user;
            std::string password;
            if (!ReadByte(authVersion) || !ReadByte(userLength) || !Read(userLength, user) ||
                !ReadByte(passwordLength) || !Read(passwordLength, password)) {
                return;
            }
            bool ok = authVersion == 1 && user == config_.user && password == config_.password;
            server_.Update(index_, [&](SocksRequestRecord& r) {
                r.authAttempted = true;
                r.authVersion = authVersion;
                r.authUser = user;
                r.authPassword = password;
                r.authOk = ok;
            });
            std::string status = config_.rawAuthReply.value_or(std::string{1, ok ? '\0' : '\1'});
            if (!Send(status) || !ok) {
                return;
            }
        } else if (choice != 0) {
            // A method this server cannot run: nothing more to say.
            return;
        }

        std::string head;
        if (!Read(4, head)) {
            return;
        }
        std::uint8_t type = static_cast<std::uint8_t>(head[3]);
        std::string host;
        std::string raw;
        if (type == 1) {
            if (!Read(4, raw)) {
                return;
            }
            char dotted[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, raw.data(), dotted, sizeof dotted);
            host = dotted;
        } else if (type == 3) {
            std::uint8_t length = 0;
            if (!ReadByte(length) || !Read(length, host)) {
                return;
            }
        } else if (type == 4) {
            if (!Read(16, raw)) {
                return;
            }
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, raw.data(), text, sizeof text);
            host = text;
        } else {
            Fail("address type");
            return;
        }
        std::string portBytes;
        if (!Read(2, portBytes)) {
            return;
        }
        std::uint16_t port = static_cast<std::uint16_t>(
            static_cast<std::uint8_t>(portBytes[0]) << 8 | static_cast<std::uint8_t>(portBytes[1]));
        server_.Update(index_, [&](SocksRequestRecord& r) {
            r.command = static_cast<std::uint8_t>(head[1]);
            r.addressType = type;
            r.host = host;
            r.port = port;
            r.requestComplete = true;
        });
        if (config_.rawConnectReply) {
            SendRawReplyAndContinue(host, port);
            return;
        }
        std::uint8_t code = config_.socks5Reply;
        if (code == 0 && !OpenTarget(host, port)) {
            code = 5;
        }
        std::string reply = {5, static_cast<char>(code), 0,
                             static_cast<char>(config_.replyAddressType)};
        switch (config_.replyAddressType) {
            case 1:
                reply += std::string{127, 0, 0, 1};
                break;
            case 3:
                reply += static_cast<char>(config_.replyDomain.size());
                reply += config_.replyDomain;
                break;
            case 4:
                reply += std::string(15, '\0') + '\1';
                break;
            default:
                break;
        }
        if (config_.replyAddressType == 1 || config_.replyAddressType == 3 ||
            config_.replyAddressType == 4) {
            reply += std::string{static_cast<char>(0x12), static_cast<char>(0x34)};
        }
        server_.Update(index_, [&](SocksRequestRecord& r) { r.replyCode = code; });
        if (!Send(reply) || code != 0) {
            return;
        }
        RelayOrEcho();
    }

    void SendRawReplyAndContinue(const std::string& host, std::uint16_t port) {
        if (config_.relayAfterRawReply) {
            OpenTarget(host, port);
        }
        if (!Send(*config_.rawConnectReply)) {
            return;
        }
        if (config_.relayAfterRawReply) {
            RelayOrEcho();
        } else {
            Hold();
        }
    }

    bool OpenTarget(const std::string& host, std::uint16_t port) {
        if (config_.targetPort != 0) {
            target_ = ConnectTarget("127.0.0.1", config_.targetPort);
        } else if (config_.echo) {
            return true;
        } else {
            target_ = ConnectTarget(host, port);
        }
        return target_ >= 0;
    }

    // Copies bytes both ways (or echoes them) until either side closes or Stop().
    void RelayOrEcho() {
        server_.Update(index_, [](SocksRequestRecord& r) { r.relayed = true; });
        int other = target_ >= 0 ? target_ : fd_;
        for (;;) {
            pollfd fds[3] = {{fd_, POLLIN, 0},
                             {server_.stopPipe_[0], POLLIN, 0},
                             {target_ >= 0 ? target_ : -1, POLLIN, 0}};
            int r = ::poll(fds, 3, -1);
            if (fds[1].revents != 0 || server_.stopping_) {
                return;
            }
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            char buffer[4096];
            if (fds[0].revents != 0) {
                ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    return;
                }
                if (n > 0 && !SendRaw(other, buffer, static_cast<std::size_t>(n))) {
                    return;
                }
            }
            if (target_ >= 0 && fds[2].revents != 0) {
                ssize_t n = ::recv(target_, buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    return;
                }
                if (n > 0 && !SendRaw(fd_, buffer, static_cast<std::size_t>(n))) {
                    return;
                }
            }
        }
    }

    SocksTestServer& server_;
    std::size_t index_;
    int fd_;
    int target_ = -1;
    SocksServerConfig config_;
    std::size_t sent_ = 0;
};

SocksTestServer::SocksTestServer(SocksServerConfig config) : config_(std::move(config)) {
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("SocksTestServer: pipe failed");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
        throw std::runtime_error("SocksTestServer: cannot listen on 127.0.0.1: " + why);
    }
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

SocksTestServer::~SocksTestServer() {
    Stop();
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void SocksTestServer::AcceptLoop() {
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
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t index = records_.size();
        SocksRequestRecord record;
        record.index = index;
        records_.push_back(record);
        auto connection = std::make_unique<Connection>(*this, index, fd, config_);
        try {
            connectionThreads_.emplace_back([c = std::move(connection)]() mutable { c->Run(); });
        } catch (const std::exception&) {
            records_.back().ended = true;
            records_.back().error = "no thread";
            changed_.notify_all();
        }
    }
}

template <typename F>
void SocksTestServer::Update(std::size_t index, F change) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < records_.size()) {
        change(records_[index]);
    }
    changed_.notify_all();
}

std::vector<SocksRequestRecord> SocksTestServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::size_t SocksTestServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
}

bool SocksTestServer::WaitForEnded(std::size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        if (records_.size() < count) {
            return false;
        }
        return std::count_if(records_.begin(), records_.end(), [](const SocksRequestRecord& r) {
                   return r.ended;
               }) >= static_cast<std::ptrdiff_t>(count);
    });
}

void SocksTestServer::Stop() {
    std::lock_guard<std::mutex> stopLock(stopMutex_);
    if (!stopping_.exchange(true)) {
        char byte = 1;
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
