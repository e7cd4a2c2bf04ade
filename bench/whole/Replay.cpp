#include "bench/whole/Replay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/whole/Loopback.h"

namespace wholebench {
namespace {

// How long the viewer may take to close once the recording has ended.
constexpr int kCloseWaitMs = 60000;

// Security type None in the 3.3 form, which the viewer reads for every version, with
// SecurityResult OK where the viewer settled on 3.8; then the viewer's ClientInit (the
// shared flag and a 24-byte user name).
bool Handshake(int fd, const std::string& banner) {
    char chosen[12];
    if (!WriteAll(fd, banner.data(), banner.size()) || !ReadExact(fd, chosen, sizeof chosen)) {
        return false;
    }
    const unsigned char none[4] = {0, 0, 0, 1};
    const unsigned char ok[4] = {0, 0, 0, 0};
    if (!WriteAll(fd, none, sizeof none) ||
        (std::atoi(std::string(chosen + 8, 3).c_str()) >= 8 && !WriteAll(fd, ok, sizeof ok))) {
        return false;
    }
    char clientInit[25];
    return ReadExact(fd, clientInit, sizeof clientInit);
}

// Everything the viewer sends until it closes (or goes quiet for kCloseWaitMs once the
// recording has ended; `ended` tells).
void DrainViewer(int fd, std::string& got, const std::atomic<bool>& ended) {
    std::vector<char> buffer(1 << 16);
    int quietMs = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) == 0) {
            quietMs = ended ? quietMs + 1000 : 0;
            if (quietMs >= kCloseWaitMs) {
                return;
            }
            continue;
        }
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            return;
        }
        got.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

std::string FirstOfType(const std::string& stream, char type) {
    for (const std::string& m : ClientMessages(stream)) {
        if (m[0] == type) {
            return m;
        }
    }
    return std::string();
}

}  // namespace

ReplayServer::ReplayServer(const Recording& recording) : recording_(recording) {
    listener_ = ListenLoopback(0, port_);
    if (listener_ < 0) {
        port_ = 0;
    }
}

ReplayServer::~ReplayServer() {
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

void ReplayServer::StopWaiting() {
    if (listener_ >= 0) {
        ::shutdown(listener_, SHUT_RDWR);
    }
}

ReplayResult ReplayServer::Serve(int acceptMs) {
    ReplayResult result;
    const int fd = AcceptWithin(listener_, acceptMs);
    if (fd < 0) {
        result.error = "no viewer connected";
        return result;
    }
    TuneSocket(fd);
    if (!Handshake(fd, recording_.Banner())) {
        result.error = "the viewer left during the handshake";
        ::close(fd);
        return result;
    }
    std::string fromViewer;
    std::atomic<bool> ended{false};
    std::thread drain(DrainViewer, fd, std::ref(fromViewer), std::cref(ended));
    bool sent = true;
    for (const Block& b : recording_.blocks) {
        if (b.kind == kServer && !WriteAll(fd, b.bytes.data(), b.bytes.size())) {
            sent = false;
            break;
        }
    }
    ended = true;
    ::shutdown(fd, SHUT_WR);
    drain.join();
    ::close(fd);
    result.complete = sent;
    if (!sent) {
        result.error = "the viewer closed before the recording's end";
    }
    const std::string recorded = recording_.ClientStream();
    for (char type : {'\0', '\2'}) {
        const std::string asked = FirstOfType(recorded, type);
        if (!asked.empty() && FirstOfType(fromViewer, type) != asked) {
            result.warning = type == 0 ? "the viewer asked for another pixel format"
                                       : "the viewer asked for other encodings";
        }
    }
    return result;
}

}  // namespace wholebench
