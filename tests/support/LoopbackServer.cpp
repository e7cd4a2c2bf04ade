/*
 * Provides the listener and per-connection socket I/O. The constructor creates a stop pipe and a
 * non-blocking listening socket, and Start runs AcceptLoop, which hands each accepted socket to
 * the owner's function and runs the returned work on a new thread. Stop writes one byte that
 * nobody reads, so the pipe stays readable and wakes every poll that includes it. It then joins
 * the accept thread, closes the listener and joins the connection threads. Every LoopbackSocket
 * read and send waits through Wait, which polls the socket and the stop pipe until a deadline.
 */
#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qvtest {

namespace {

// A passed deadline gives 0, so poll returns at once and the caller gets kTimeout. A day, 86400000
// ms, still fits an int.
int RemainingMs(LoopbackSocket::Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      LoopbackSocket::Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// These errors send the caller back to poll rather than failing.
bool Retry(ssize_t r) {
    return r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

LoopbackServer::LoopbackServer(const std::string& owner, std::uint16_t port) {
    // Made first, so that a listen failure below closes it along with the socket.
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error(owner + ": pipe failed");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    // getsockname reads back the port the system chose when port is 0.
    if (listenFd_ < 0 || ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Captured before close, which may change errno.
        std::string why = std::strerror(errno);
        for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        throw std::runtime_error(owner + ": cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": " + why);
    }
    port_ = ntohs(addr.sin_port);
}

LoopbackServer::~LoopbackServer() {
    Stop();
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void LoopbackServer::Start(Accept accept, NoThread noThread) {
    accept_ = std::move(accept);
    noThread_ = std::move(noThread);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void LoopbackServer::AcceptLoop() {
    // index counts accepted sockets only, so failed accepts leave no gaps.
    for (std::size_t index = 0;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        // The stop check comes before any accept, so nothing new starts once Stop() begins.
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
        // Peers write many small messages; without this each waits for a delayed ACK.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::size_t accepted = index++;
        std::function<void()> work = accept_(fd, accepted);
        // std::thread throws std::system_error when it cannot start; both that and a failed
        // emplace_back land in the catch.
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            threads_.emplace_back(std::move(work));
        } catch (const std::exception&) {
            // No thread to serve it: the socket closes with the work that owns it.
            work = nullptr;
            if (noThread_) {
                noThread_(accepted);
            }
        }
    }
}

void LoopbackServer::Stop() {
    // stopMutex_ serialises callers; a second caller finds stopping_ set and only joins what is
    // left.
    std::lock_guard<std::mutex> stopLock(stopMutex_);
    if (!stopping_.exchange(true)) {
        char byte = 1;
        // The pipe stays readable from now on: every poll in every thread wakes.
        while (::write(stopPipe_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    // The accept thread is joined before the listener closes and before the thread list is taken,
    // so no thread is added after the swap.
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    // Swapped out under the lock so the joins run without holding mutex_.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        t.join();
    }
}

void LoopbackSocket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

LoopbackSocket::Clock::time_point LoopbackSocket::After(int ms) {
    // 86400000 ms is one day.
    return Clock::now() + std::chrono::milliseconds(ms < 0 ? 86400000 : ms);
}

LoopbackSocket::Io LoopbackSocket::Wait(int fd, short events, Clock::time_point deadline) const {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {server_.StopFd(), POLLIN, 0}};
        int r = ::poll(fds, 2, RemainingMs(deadline));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return Io::kClosed;
        }
        // The stop pipe wins over readiness, so data that is ready does not delay a stop.
        if (fds[1].revents != 0 || server_.Stopping()) {
            return Io::kStopped;
        }
        // Readiness covers a hang-up too: the read or send that follows reports it.
        return r == 0 ? Io::kTimeout : Io::kOk;
    }
}

LoopbackSocket::Io LoopbackSocket::ReadSome(char* buf, std::size_t size, std::size_t& got,
                                            Clock::time_point deadline) {
    // Zero on every path except success.
    got = 0;
    for (;;) {
        Io io = Wait(fd_, POLLIN, deadline);
        if (io != Io::kOk) {
            return io;
        }
        ssize_t r = ::recv(fd_, buf, size, MSG_DONTWAIT);
        if (Retry(r)) {
            continue;
        }
        // 0 from recv is the peer's end of stream.
        if (r <= 0) {
            return Io::kClosed;
        }
        got = static_cast<std::size_t>(r);
        return Io::kOk;
    }
}

LoopbackSocket::Io LoopbackSocket::ReadExact(std::size_t n, std::string& out, int timeoutMs,
                                             const Piece& piece) {
    auto deadline = After(timeoutMs);
    char buf[4096];
    for (std::size_t done = 0; done < n;) {
        std::size_t got = 0;
        // Asks for no more than is still missing, so no byte past n is consumed. For n = 5000 the
        // reads are at most 4096, then 904.
        Io io = ReadSome(buf, n - done < sizeof buf ? n - done : sizeof buf, got, deadline);
        if (io != Io::kOk) {
            return io;
        }
        if (piece) {
            piece(buf, got);
        }
        out.append(buf, got);
        done += got;
    }
    return Io::kOk;
}

// Returns only when not kOk. The bytes are dropped after piece sees them.
LoopbackSocket::Io LoopbackSocket::Drain(int timeoutMs, const Piece& piece) {
    auto deadline = After(timeoutMs);
    char buf[4096];
    for (;;) {
        std::size_t got = 0;
        Io io = ReadSome(buf, sizeof buf, got, deadline);
        if (io != Io::kOk) {
            return io;
        }
        if (piece) {
            piece(buf, got);
        }
    }
}

LoopbackSocket::Io LoopbackSocket::SendAll(int fd, const char* data, std::size_t size,
                                           int timeoutMs, std::size_t* sent) {
    auto deadline = After(timeoutMs);
    std::size_t done = 0;
    Io io = Io::kOk;
    while (done < size) {
        io = Wait(fd, POLLOUT, deadline);
        if (io != Io::kOk) {
            break;
        }
        // MSG_NOSIGNAL turns a closed peer into an error, which becomes kClosed, instead of
        // SIGPIPE. With size 0 the loop is skipped and kOk returns.
        ssize_t r = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (Retry(r)) {
            continue;
        }
        if (r <= 0) {
            io = Io::kClosed;
            break;
        }
        done += static_cast<std::size_t>(r);
    }
    if (sent != nullptr) {
        *sent = done;
    }
    return io;
}

LoopbackSocket::Io LoopbackSocket::HangUp(int lingerMs, const Piece& piece) {
    ::shutdown(fd_, SHUT_WR);
    return Drain(lingerMs, piece);
}

void LoopbackSocket::Relay(int target, int sendTimeoutMs) {
    // With target below 0, poll ignores that entry and the client's bytes go back to fd_.
    const int other = target >= 0 ? target : fd_;
    char buf[16384];
    for (;;) {
        pollfd fds[3] = {{fd_, POLLIN, 0}, {target, POLLIN, 0}, {server_.StopFd(), POLLIN, 0}};
        int r = ::poll(fds, 3, -1);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0 || fds[2].revents != 0 || server_.Stopping()) {
            return;
        }
        // Both sides are served in one poll round; a retry skips to the other side rather than
        // failing.
        for (int side = 0; side < 2; ++side) {
            if (fds[side].fd < 0 || fds[side].revents == 0) {
                continue;
            }
            ssize_t n = ::recv(fds[side].fd, buf, sizeof buf, MSG_DONTWAIT);
            if (Retry(n)) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            int to = side == 0 ? other : fd_;
            if (SendAll(to, buf, static_cast<std::size_t>(n), sendTimeoutMs) != Io::kOk) {
                return;
            }
        }
    }
}

}  // namespace qvtest
