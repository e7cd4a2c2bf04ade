// A bare blocking client socket for checking the loopback RFB server byte by byte: no
// protocol of its own, every read gives up after a few seconds.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvtest {

class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { Close(); }

    bool Connected() const { return connected_; }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    void Write(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Up to n bytes: fewer when the server closes or nothing comes for `timeoutMs`.
    std::string Read(size_t n, int timeoutMs = 3000) {
        std::string out;
        char buf[512];
        while (out.size() < n) {
            pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) {
                timedOut_ = true;
                break;
            }
            size_t want = std::min(sizeof buf, n - out.size());
            ssize_t r = ::recv(fd_, buf, want, 0);
            if (r <= 0) {
                eof_ = true;
                break;
            }
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
    // True when the server has closed: the next read sees the end of the stream.
    bool AtEof(int timeoutMs = 3000) {
        std::string extra = Read(1, timeoutMs);
        return extra.empty() && eof_;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    bool timedOut_ = false;
};

}  // namespace qvtest
