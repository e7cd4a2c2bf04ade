// A loopback port that silently drops connection requests, as a firewall that discards
// them does: a listener with the shortest backlog whose one queue place is taken by a
// connection nobody accepts. Once the accept queue is full the kernel drops every
// further SYN, so a connect to Port() stays unanswered until the caller gives up.
//
// Threads: build, use and destroy it on one thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace qvtest {

class BlackHole {
public:
    BlackHole() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        // Fills the queue; a backlog of 0 still takes one connection.
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ready_ = filler_ >= 0 &&
                 ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~BlackHole() {
        if (filler_ >= 0) {
            ::close(filler_);
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    // False when the port could not be set up (the test cannot run).
    bool Ready() const { return ready_; }
    std::uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
    bool ready_ = false;
};

}  // namespace qvtest
