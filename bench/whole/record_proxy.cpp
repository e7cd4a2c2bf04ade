// qorview-recproxy: sits between one viewer and a stock RFB server (version 3.3,
// security type None), records the session and makes the server answer in one encoding
// family.
//
//   qorview-recproxy --listen PORT --server PORT --family NAME --out FILE
//
// It prints "listening on 127.0.0.1:<port>" once it accepts, and "session" once the
// viewer's ClientInit has gone to the server. The recording holds the server's banner
// ('V'), every read from the server from ServerInit on ('S', one block per read, so the
// server's chunking is kept) and the viewer's messages after ClientInit ('C', as the
// viewer sent them). The viewer's SetEncodings goes to the server with the family's list
// in place of the viewer's (see Families.h); everything else passes unchanged. The
// session ends when either side closes; the other side is then closed too.
//
// Threads: the main thread relays the handshake, then the viewer's messages; a second
// thread relays the server's stream. The recording writer has its own lock.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/whole/Families.h"
#include "bench/whole/Loopback.h"
#include "bench/whole/Recording.h"

namespace {

using wholebench::ReadExact;
using wholebench::WriteAll;

// The viewer's ClientInit: the shared flag and a 24-byte user name.
constexpr std::size_t kClientInitSize = 25;
// A cut text longer than this is not a session worth recording.
constexpr std::uint32_t kMaxCutText = 16u << 20;

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "qorview-recproxy: %s\n", why);
    std::exit(1);
}

// Reads n bytes from one side and passes them to the other; false when either closes.
bool Relay(int from, int to, std::size_t n, std::string* copy = nullptr) {
    std::string bytes(n, '\0');
    if (!ReadExact(from, bytes.data(), n) || !WriteAll(to, bytes.data(), n)) {
        return false;
    }
    if (copy != nullptr) {
        *copy = bytes;
    }
    return true;
}

std::uint32_t BE32(const std::string& s, std::size_t at = 0) {
    return std::uint32_t{static_cast<unsigned char>(s[at])} << 24 |
           std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8 |
           std::uint32_t{static_cast<unsigned char>(s[at + 3])};
}

void PutBE32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        s += static_cast<char>((v >> shift) & 0xFF);
    }
}

// The version banner and security type None, in the 3.3 form both sides then use (the
// viewer reads the security type as a 32-bit value whatever the version), and the
// viewer's ClientInit, whose user name a stock server does not expect: the server gets
// the shared flag alone.
void RelayHandshake(int viewer, int server, wholebench::RecordingWriter& out) {
    std::string banner(12, '\0');
    if (!ReadExact(server, banner.data(), banner.size())) {
        Fail("the server sent no version");
    }
    if (banner != "RFB 003.003\n") {
        Fail("the server must offer version 3.3");
    }
    out.Write(wholebench::kVersion, banner.data(), banner.size());
    std::string type;
    if (!WriteAll(viewer, banner.data(), 12) || !Relay(viewer, server, 12) ||
        !Relay(server, viewer, 4, &type)) {
        Fail("the handshake ended at the version");
    }
    if (BE32(type) != 1) {
        Fail("the server does not offer security type None");
    }
    char clientInit[kClientInitSize];
    if (!ReadExact(viewer, clientInit, sizeof clientInit) || !WriteAll(server, clientInit, 1)) {
        Fail("the viewer sent no ClientInit");
    }
}

// The server's stream, one block per read, until the server closes; then the viewer's
// side is shut so that the viewer's session ends as on any server close.
void RelayServer(int server, int viewer, wholebench::RecordingWriter& out) {
    std::vector<char> buffer(1 << 18);
    for (;;) {
        const ssize_t got = ::recv(server, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            break;
        }
        out.Write(wholebench::kServer, buffer.data(), static_cast<std::size_t>(got));
        if (!WriteAll(viewer, buffer.data(), static_cast<std::size_t>(got))) {
            break;
        }
    }
    ::shutdown(viewer, SHUT_RDWR);
}

// One client message, read whole; false at the viewer's close, and on a type this proxy
// does not know, which ends the session (the viewer sends no other).
bool ReadClientMessage(int viewer, std::string& message) {
    message.assign(1, '\0');
    if (!ReadExact(viewer, message.data(), 1)) {
        return false;
    }
    auto more = [&](std::size_t n) {
        const std::size_t at = message.size();
        message.resize(at + n);
        return ReadExact(viewer, message.data() + at, n);
    };
    switch (message[0]) {
        case 0:  // SetPixelFormat
            return more(19);
        case 2:  // SetEncodings
            return more(3) && more(4 * (static_cast<unsigned char>(message[2]) << 8 |
                                        static_cast<unsigned char>(message[3])));
        case 3:  // FramebufferUpdateRequest
            return more(9);
        case 4:  // KeyEvent
            return more(7);
        case 5:  // PointerEvent
            return more(5);
        case 6: {  // ClientCutText
            if (!more(7)) {
                return false;
            }
            const std::uint32_t length = BE32(message, 4);
            return length <= kMaxCutText && more(length);
        }
        default:
            return false;
    }
}

std::string WithFamilyEncodings(const std::string& message, const wholebench::Family& family) {
    std::vector<std::int32_t> viewer;
    for (std::size_t at = 4; at + 4 <= message.size(); at += 4) {
        viewer.push_back(static_cast<std::int32_t>(BE32(message, at)));
    }
    const std::vector<std::int32_t> list = wholebench::FamilyEncodings(family, viewer);
    std::string out = {2, 0, static_cast<char>(list.size() >> 8),
                       static_cast<char>(list.size() & 0xFF)};
    for (std::int32_t e : list) {
        PutBE32(out, static_cast<std::uint32_t>(e));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int listenPort = 0;
    int serverPort = 0;
    const wholebench::Family* family = nullptr;
    std::string outPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--listen") {
            listenPort = std::atoi(argv[i + 1]);
        } else if (key == "--server") {
            serverPort = std::atoi(argv[i + 1]);
        } else if (key == "--family") {
            family = wholebench::FindFamily(argv[i + 1]);
        } else if (key == "--out") {
            outPath = argv[i + 1];
        }
    }
    if (serverPort <= 0 || family == nullptr || outPath.empty()) {
        Fail("usage: --listen PORT --server PORT --family NAME --out FILE");
    }
    std::uint16_t bound = 0;
    const int listener = wholebench::ListenLoopback(static_cast<std::uint16_t>(listenPort), bound);
    if (listener < 0) {
        Fail("cannot listen");
    }
    std::printf("listening on 127.0.0.1:%u\n", bound);
    std::fflush(stdout);
    const int viewer = wholebench::AcceptWithin(listener, 60000);
    if (viewer < 0) {
        Fail("no viewer came");
    }
    const int server = wholebench::ConnectTo("127.0.0.1", static_cast<std::uint16_t>(serverPort));
    if (server < 0) {
        Fail("cannot reach the server");
    }
    wholebench::TuneSocket(viewer);
    wholebench::TuneSocket(server);
    wholebench::RecordingWriter out;
    if (!out.Open(outPath)) {
        Fail("cannot write the recording");
    }
    RelayHandshake(viewer, server, out);
    std::printf("session\n");
    std::fflush(stdout);

    std::thread fromServer(RelayServer, server, viewer, std::ref(out));
    std::string message;
    while (ReadClientMessage(viewer, message)) {
        out.Write(wholebench::kClient, message.data(), message.size());
        const std::string sent = message[0] == 2 ? WithFamilyEncodings(message, *family) : message;
        if (!WriteAll(server, sent.data(), sent.size())) {
            break;
        }
    }
    ::shutdown(server, SHUT_RDWR);
    fromServer.join();
    ::close(server);
    ::close(viewer);
    ::close(listener);
    return out.Close() ? 0 : 1;
}
