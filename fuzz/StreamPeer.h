// A socket whose far end has already said everything it will say: the fuzz input is
// written into one end of a socket pair and that end's sending side is shut, so the
// code under test reads the bytes through its own receive calls and then the end of
// the stream, with no server thread and no waiting. What the code sends stays in the
// pair and can be read back afterwards.
//
// Threads: one fuzz iteration at a time, on the fuzzer's thread.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/ExtVSocket.h"

// The extended socket with its handle replaced by our end of the pair.
class StreamSocket : public ExtVSocket {
public:
    // Everything the far end says is already there, so no read ever waits; the time-outs
    // only have to outlast the scheduling stalls of a loaded machine, which would
    // otherwise read as a peer that went silent.
    StreamSocket() {
        SetNegotiationTimeout(120000);
        SetProxyTimeout(120000);
    }
    ~StreamSocket() override { ClosePeer(); }

    // Our end now carries `size` bytes of `data`, then the end of the stream. False when
    // they do not fit in the pair's buffer (the caller skips such inputs).
    bool Serve(const std::uint8_t* data, std::size_t size) {
        ClosePeer();
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            return false;
        }
        int buffer = 1 << 20;
        setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        for (std::size_t done = 0; done < size;) {
            ssize_t n = ::send(ends[1], data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) {
                ::close(ends[0]);
                ::close(ends[1]);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        shutdown(ends[1], SHUT_WR);
        if (handle >= 0) {
            ::close(handle);
        }
        handle = ends[0];
        peer = ends[1];
        return true;
    }

    // The bytes our end has not read yet; -1 when our end is gone.
    long Unread() {
        if (handle < 0) {
            return -1;
        }
        long total = 0;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::recv(handle, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                return total;
            }
            total += n;
        }
    }

    // What the code under test sent to the far end.
    std::string Sent() {
        std::string out;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    void ClosePeer() {
        if (peer >= 0) {
            ::close(peer);
            peer = -1;
        }
    }

    int peer = -1;
};
