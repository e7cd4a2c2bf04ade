// Helpers of the socket tests: a raw loopback listener to connect to, a logger that
// keeps the lines it is given, and the address field the sockets put in their lines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "log/logger.h"

namespace nettest {

// A listening socket on 127.0.0.1 with a port of the system's choice. Connections
// complete through the backlog, so a test can Connect first and Accept afterwards.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 8) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, backlog) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            std::perror("LoopbackListener");
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t Port() const { return port_; }
    // The next connection, or -1 when none arrives within the time.
    int Accept(int timeoutMs = 5000) {
        if (!HasPending(timeoutMs)) {
            return -1;
        }
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    bool HasPending(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Closes a descriptor at the end of a scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

// A loopback port that silently drops connection requests, as a firewall that discards
// them does: a listener with the shortest backlog whose one queue place is taken by a
// connection nobody accepts. With the accept queue full the kernel drops every further
// SYN, so a connect to Port() stays unanswered until the caller gives up.
class BlackHole {
public:
    BlackHole() : filler_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(listener_.Port());
        // A backlog of 0 still takes one connection.
        ready_ =
            filler_.Get() >= 0 &&
            ::connect(filler_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // False when the port could not be set up (the test cannot run).
    bool Ready() const { return ready_; }
    std::uint16_t Port() const { return listener_.Port(); }

private:
    LoopbackListener listener_{0};
    Fd filler_;
    bool ready_ = false;
};

inline bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool ReadAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Keeps every line given to the printf-style Info, the operation the sockets use.
class CaptureLogger : public logger {
public:
    void Info(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        char buffer[2048];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(buffer);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// "<prefix>[XXXXXXXX] " for an object, as the sockets write it.
inline std::string Prefix(const char* prefix, const void* object) {
    char text[64];
    std::snprintf(
        text, sizeof text, "%s[%08lX] ", prefix,
        static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(object) & 0xFFFFFFFFu));
    return text;
}

}  // namespace nettest
