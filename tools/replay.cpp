// qorview-replay: serves a session recording (QORVIEW_RECORD) to one viewer as the
// recorded server did, so that support staff see a user's session exactly.
//
//   qorview-replay [--port N] [--timing] [--standard-security] FILE
//
// Listens on 127.0.0.1 (port N, or a free one) and prints "listening on 127.0.0.1:<port>"
// as the first line of standard output. Offers the recorded version banner with the
// security type None in this system's form (a 4-byte type for every version, then a
// SecurityResult under 3.8), or with --standard-security in the form of RFC 6143 for
// other clients. Then it sends the server's bytes as recorded, as fast as the viewer reads
// them or, with --timing, at the recorded times, and closes. What the viewer sends is
// read and dropped, so it never blocks on a full socket; its pixel format and encodings
// are compared with the recorded ones (a difference is a warning).
//
// Exit code: 0 after a complete replay; 1 on bad arguments or when the file or the
// viewer fails; 2 when the recording ends early (cut short or corrupt): the viewer got
// everything before the fault.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ScramblePad.h"
#include "platform/ByteReader.h"
#include "tools/Recording.h"

namespace {

constexpr std::size_t kBannerSize = 12;
constexpr char kDefaultBanner[] = "RFB 003.008\n";
// The viewer's messages kept for the comparison; the rest is only counted.
constexpr std::size_t kClientBytesKept = 1u << 16;

struct Arguments {
    int port = 0;
    bool timing = false;
    bool standardSecurity = false;
    std::string file;
};

bool ParseArguments(int argc, char** argv, Arguments& out) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--timing") {
            out.timing = true;
        } else if (arg == "--standard-security") {
            out.standardSecurity = true;
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || port < 0 || port > 65535) {
                return false;
            }
            out.port = static_cast<int>(port);
        } else if (!arg.empty() && arg[0] != '-' && out.file.empty()) {
            out.file = arg;
        } else {
            return false;
        }
    }
    return !out.file.empty();
}

// The viewer's connection: whole sends and exact reads, scrambled by stream position
// when the recorded session was obfuscated.
class Peer {
public:
    Peer(int fd, bool scrambled) : fd_(fd), scrambled_(scrambled) {}

    bool Send(const char* bytes, std::size_t n) {
        std::string scrambledCopy;
        if (scrambled_) {
            scrambledCopy.assign(bytes, n);
            Scramble(&scrambledCopy[0], n, sendPos_);
            bytes = scrambledCopy.data();
        }
        while (n > 0) {
            const ssize_t r = ::send(fd_, bytes, n, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                return false;
            }
            bytes += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    bool Send(const std::string& bytes) { return Send(bytes.data(), bytes.size()); }
    bool SendU32(std::uint32_t v) {
        std::uint8_t b[4];
        platform::StoreBE32(b, v);
        return Send(reinterpret_cast<const char*>(b), sizeof b);
    }

    // Some bytes (at most n), unscrambled; 0 at the end of the stream, -1 on error.
    ssize_t ReadSome(char* out, std::size_t n) {
        ssize_t r;
        do {
            r = ::recv(fd_, out, n, 0);
        } while (r < 0 && errno == EINTR);
        if (r > 0 && scrambled_) {
            Scramble(out, static_cast<std::size_t>(r), recvPos_);
        }
        return r;
    }
    bool ReadExact(std::string& out, std::size_t n) {
        out.assign(n, '\0');
        for (std::size_t done = 0; done < n;) {
            const ssize_t r = ReadSome(&out[done], n - done);
            if (r <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(r);
        }
        return true;
    }

private:
    static void Scramble(char* bytes, std::size_t n, std::uint64_t& position) {
        for (std::size_t i = 0; i < n; ++i, ++position) {
            bytes[i] = static_cast<char>(
                bytes[i] ^ kScramblePadMasked[position % kScramblePadSize] ^ kScramblePadMask);
        }
    }

    int fd_;
    bool scrambled_;
    std::uint64_t sendPos_ = 0;
    std::uint64_t recvPos_ = 0;
};

// The client's protocol minor from its banner, or `fallback` when it is unreadable.
int ClientMinor(const std::string& banner, int fallback) {
    if (banner.size() != kBannerSize || banner[7] != '.') {
        return fallback;
    }
    int minor = 0;
    for (std::size_t i = 8; i < 11; ++i) {
        if (banner[i] < '0' || banner[i] > '9') {
            return fallback;
        }
        minor = minor * 10 + (banner[i] - '0');
    }
    return minor;
}

bool Handshake(Peer& peer, const std::string& banner, bool standardSecurity) {
    if (!peer.Send(banner)) {
        return false;
    }
    std::string reply;
    if (!peer.ReadExact(reply, kBannerSize)) {
        return false;
    }
    const int minor = ClientMinor(reply, ClientMinor(banner, 8));
    if (!standardSecurity || minor < 7) {
        if (!peer.SendU32(1)) {
            return false;
        }
    } else {
        std::string choice;
        if (!peer.Send(std::string("\x01\x01", 2)) || !peer.ReadExact(choice, 1)) {
            return false;
        }
    }
    if (minor >= 8 && !peer.SendU32(0)) {
        return false;
    }
    // This system's ClientInit carries a 24-byte user name after the shared flag.
    std::string clientInit;
    return peer.ReadExact(clientInit, standardSecurity ? 1 : 25);
}

// The first SetPixelFormat and SetEncodings in a stream of client messages (empty when
// the stream ends before them or holds a message this tool does not know).
struct FormatAndEncodings {
    std::string format;
    std::string encodings;
};

FormatAndEncodings FindFormatAndEncodings(const std::string& stream) {
    FormatAndEncodings found;
    std::size_t at = 0;
    while (at < stream.size() && (found.format.empty() || found.encodings.empty())) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(stream.data()) + at;
        const std::size_t left = stream.size() - at;
        std::size_t size;
        switch (p[0]) {
            case 0:
                size = 20;
                break;
            case 2:
                size = left >= 4 ? 4 + 4 * std::size_t{platform::LoadBE16(p + 2)} : 4;
                break;
            case 3:
                size = 10;
                break;
            case 4:
                size = 8;
                break;
            case 5:
                size = 6;
                break;
            case 6:
                size = left >= 8 ? 8 + std::size_t{platform::LoadBE32(p + 4)} : 8;
                break;
            default:
                return found;
        }
        if (size > left) {
            break;
        }
        if (p[0] == 0 && found.format.empty()) {
            found.format = stream.substr(at, size);
        } else if (p[0] == 2 && found.encodings.empty()) {
            found.encodings = stream.substr(at, size);
        }
        at += size;
    }
    return found;
}

void CompareClientMessages(const std::string& recorded, const std::string& live) {
    const FormatAndEncodings want = FindFormatAndEncodings(recorded);
    const FormatAndEncodings got = FindFormatAndEncodings(live);
    if (!want.format.empty() && !got.format.empty() && want.format != got.format) {
        std::fprintf(stderr,
                     "warning: the viewer asks for another pixel format than the "
                     "recorded viewer did\n");
    }
    if (!want.encodings.empty() && !got.encodings.empty() && want.encodings != got.encodings) {
        std::fprintf(stderr,
                     "warning: the viewer asks for other encodings than the recorded "
                     "viewer did\n");
    }
}

// Reads and drops what the viewer sends until it closes, keeping the first bytes.
class Drain {
public:
    explicit Drain(Peer& peer) : peer_(peer), thread_([this] { Run(); }) {}
    ~Drain() { thread_.join(); }

    bool WaitClosed(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!closed_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return closed_;
    }
    std::string Kept() {
        std::lock_guard<std::mutex> lock(mutex_);
        return kept_;
    }

private:
    void Run() {
        std::vector<char> buffer(1u << 16);
        for (;;) {
            const ssize_t r = peer_.ReadSome(buffer.data(), buffer.size());
            if (r <= 0) {
                break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            const std::size_t room = kClientBytesKept - std::min(kClientBytesKept, kept_.size());
            kept_.append(buffer.data(), std::min(room, static_cast<std::size_t>(r)));
        }
        closed_ = true;
    }

    Peer& peer_;
    std::mutex mutex_;
    std::string kept_;
    std::atomic<bool> closed_{false};
    std::thread thread_;
};

int Listen(int port, int& boundPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    boundPort = ntohs(address.sin_port);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(argc, argv, args)) {
        std::fprintf(stderr,
                     "usage: qorview-replay [--port N] [--timing] [--standard-security] FILE\n");
        return 1;
    }
    recording::Reader reader;
    if (!reader.Open(args.file)) {
        std::fprintf(stderr, "qorview-replay: %s\n", reader.Problem().c_str());
        return 1;
    }
    // The banner block comes first when there is one; the first other block waits.
    std::string banner = kDefaultBanner;
    recording::Block block;
    bool pending = reader.Next(block);
    if (pending && block.kind == recording::kVersionBlock) {
        if (block.bytes.size() == kBannerSize) {
            banner = block.bytes;
        }
        pending = reader.Next(block);
    }

    int port = 0;
    const int listener = Listen(args.port, port);
    if (listener < 0) {
        std::fprintf(stderr, "qorview-replay: cannot listen on 127.0.0.1:%d: %s\n", args.port,
                     std::strerror(errno));
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    int fd;
    do {
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    ::close(listener);
    if (fd < 0) {
        std::fprintf(stderr, "qorview-replay: accept failed: %s\n", std::strerror(errno));
        return 1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    Peer peer(fd, banner.compare(0, 3, "QVX") == 0);
    if (!Handshake(peer, banner, args.standardSecurity)) {
        std::fprintf(stderr, "qorview-replay: the viewer left during the handshake\n");
        ::close(fd);
        return 1;
    }

    int code = 0;
    std::string recordedClient;
    {
        Drain drain(peer);
        const auto start = std::chrono::steady_clock::now();
        bool haveFirstTime = false;
        std::uint32_t firstMs = 0;
        for (; pending; pending = reader.Next(block)) {
            if (block.kind == recording::kClientBlock) {
                if (recordedClient.size() < kClientBytesKept) {
                    recordedClient += block.bytes;
                }
                continue;
            }
            if (block.kind != recording::kServerBlock) {
                continue;
            }
            if (args.timing) {
                // Relative to the first server block: the replay starts where ServerInit did.
                if (!haveFirstTime) {
                    haveFirstTime = true;
                    firstMs = block.ms;
                }
                const std::uint32_t offset = block.ms >= firstMs ? block.ms - firstMs : 0;
                std::this_thread::sleep_until(start + std::chrono::milliseconds(offset));
            }
            if (!peer.Send(block.bytes)) {
                std::fprintf(stderr, "qorview-replay: the viewer closed the connection\n");
                code = 1;
                break;
            }
        }
        if (code == 0 && !reader.Problem().empty()) {
            std::fprintf(stderr, "qorview-replay: %s\n", reader.Problem().c_str());
            code = 2;
        }
        // The end of the stream as any server's close; the viewer then closes its side.
        ::shutdown(fd, SHUT_WR);
        if (!drain.WaitClosed(std::chrono::seconds(10))) {
            ::shutdown(fd, SHUT_RD);
        }
        CompareClientMessages(recordedClient, drain.Kept());
    }
    ::close(fd);
    return code;
}
