/*
 * Blocking TCP helpers for loopback programs. ListenLoopback binds and reports the port the kernel
 * actually gave. AcceptWithin polls before accepting, so a missing peer costs at most the timeout.
 * ConnectTo resolves the host and connects to the first IPv4 stream address. ReadExact and
 * WriteAll loop over partial transfers, retry on EINTR and return false on an error or a closed
 * peer. All three places that create a descriptor ask for close-on-exec.
 */
#include "bench/whole/Loopback.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace wholebench {

int ListenLoopback(std::uint16_t port, std::uint16_t& bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // SO_REUSEADDR lets a port left in TIME_WAIT by an earlier run be bound again; its result is
    // not checked.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // In-out length for getsockname, which rewrites address with what was actually bound.
    socklen_t length = sizeof address;
    // With port 0 the kernel picks a free port, and getsockname reads it back; any failing step
    // closes the socket.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    // bound is written only on success, converted from network order.
    bound = ntohs(address.sin_port);
    return fd;
}

int AcceptWithin(int listener, int timeoutMs) {
    pollfd p{listener, POLLIN, 0};
    // Both a timeout (0) and a poll error (-1) give -1, so accept is only tried once the listener
    // reports a pending connection.
    if (::poll(&p, 1, timeoutMs) != 1) {
        return -1;
    }
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectTo(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only the first resolved address is tried; if socket itself fails, fd stays -1 and connect is
    // skipped.
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

bool ReadExact(int fd, void* buffer, std::size_t n) {
    auto* p = static_cast<char*>(buffer);
    while (n > 0) {
        // recv may return fewer than n bytes, so the loop advances and asks for the rest.
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the peer closed; bytes already consumed in this call are lost to the caller.
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t n) {
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

void TuneSocket(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace wholebench
