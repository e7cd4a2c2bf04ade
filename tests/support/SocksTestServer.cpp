/*
 * Serves SOCKS 4, 4a and 5 on loopback for tests, one Connection per accepted client. The
 * constructor gives the listener a factory that adds a record and wraps a new Connection in the
 * closure it returns; Connection::Run calls Serve, which reads the version byte and hands off to
 * ServeSocks4 or ServeSocks5. Each one parses the request, writes what it saw into the shared
 * records at the connection's index through Update, picks a reply code, opens a target when the
 * request is granted, and sends the reply through Send, which applies `closeAfterBytes` and
 * `trickleMs`. Any early return leaves its reason in the record through Fail. Run then closes both
 * sockets and marks the record ended.
 */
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
#include <cstdio>
#include <memory>
#include <utility>

namespace qvtest {

namespace {

// Caps the user id and the 4a host name, counted without the terminating zero byte.
constexpr std::size_t kMaxSocks4String = 1024;

// Connects to 127.0.0.1:port or to host:port (IPv4), blocking; -1 on failure.
int ConnectTarget(const std::string& host, std::uint16_t port) {
    // A literal IPv4 address is used as it stands; any other host goes through getaddrinfo,
    // limited to IPv4, and only its first answer is tried.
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
    // The connect blocks, and only then is the socket given TCP_NODELAY and switched to
    // non-blocking, so the descriptor later handed to Relay is already non-blocking.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

}  // namespace

// Owns the client socket, built from the listener and the accepted fd, and `target_`. The
// destructor closes `target_` if it is still open, so the descriptor is released even when Run did
// not close it.
class SocksTestServer::Connection {
public:
    Connection(SocksTestServer& server, std::size_t index, int fd, const SocksServerConfig& config)
        : server_(server), index_(index), socket_(server.listener_, fd), config_(config) {}
    ~Connection() {
        if (target_ >= 0) {
            ::close(target_);
        }
    }

    // The target is closed and reset to -1 first so the destructor cannot close it a second time.
    // `ended` is set last, so a waiter that sees it set also sees every other field already
    // written.
    void Run() {
        Serve();
        if (target_ >= 0) {
            ::close(target_);
            target_ = -1;
        }
        ::shutdown(socket_.Fd(), SHUT_RDWR);
        socket_.Close();
        Update([](SocksRequestRecord& r) { r.ended = true; });
    }

private:
    using Io = LoopbackSocket::Io;

    // Every change to this connection's record goes through here, keyed by `index_`.
    template <typename F>
    void Update(F&& change) {
        server_.records_.Update(index_, std::forward<F>(change));
    }

    // The first reason wins: a later failure never overwrites an error that is already recorded.
    void Fail(const std::string& why) {
        Update([&](SocksRequestRecord& r) {
            if (r.error.empty()) {
                r.error = why;
            }
        });
    }

    // Reads exactly n bytes from the client, recorded in `clientBytes`.
    bool Read(std::size_t n, std::string& out) {
        // Each piece is appended to `clientBytes` as it arrives, so a read that times out halfway
        // still shows what came. kTimeout maps to "timeout", kStopped to "stopped", and any other
        // failure to "closed".
        out.clear();
        Io io =
            socket_.ReadExact(n, out, config_.readTimeoutMs, [&](char* bytes, std::size_t size) {
                std::string piece(bytes, size);
                Update([&](SocksRequestRecord& r) { r.clientBytes += piece; });
            });
        if (io != Io::kOk) {
            Fail(io == Io::kTimeout ? "timeout" : io == Io::kStopped ? "stopped" : "closed");
            return false;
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
            // The zero byte is tested before the length, so exactly 1024 bytes followed by a zero
            // is accepted; a 1025th nonzero byte fails.
            if (out.size() >= kMaxSocks4String) {
                Fail("string too long");
                return false;
            }
            out.push_back(static_cast<char>(c));
        }
    }

    // Sends within the `closeAfterBytes` budget; false once cut, closed or stopped.
    bool Send(const std::string& bytes) {
        // Example: `closeAfterBytes` 3, with 2 bytes already sent for the method reply, and a
        // 10-byte reply: left is 1, so 1 byte goes out, the record shows 3 bytes and cutShort, and
        // false makes the caller return so Run hangs up. With a budget of 0 the first Send sends
        // no bytes.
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
        Io io = Io::kOk;
        // The pause comes before every byte except the first the connection ever sends (`sent_ + i
        // > 0`), so it also separates two replies. Only kStopped ends it early; a time-out or a
        // readable socket just lets the next byte go.
        if (config_.trickleMs > 0) {
            for (std::size_t i = 0; i < allowed && io == Io::kOk; ++i) {
                // The client says nothing while it waits for a reply, so this only ends
                // early at Stop() or when it hangs up.
                if (sent_ + i > 0 &&
                    socket_.Wait(socket_.Fd(), POLLIN, LoopbackSocket::After(config_.trickleMs)) ==
                        Io::kStopped) {
                    io = Io::kStopped;
                    break;
                }
                io = socket_.Send(bytes.data() + i, 1, config_.readTimeoutMs);
            }
        } else {
            io = socket_.Send(bytes.data(), allowed, config_.readTimeoutMs);
        }
        // `sent_` and the record grow only after a whole successful send; bytes a failed trickle
        // already sent are not counted.
        if (io != Io::kOk) {
            Fail(io == Io::kStopped ? "stopped" : "closed");
            return false;
        }
        sent_ += allowed;
        std::size_t total = sent_;
        Update([&](SocksRequestRecord& r) {
            r.serverBytesSent = total;
            r.cutShort = r.cutShort || cut;
        });
        return !cut;
    }

    // Holds the connection open and silent until the client closes or Stop().
    void Hold() {
        // Per the header, only the client closing or Stop ends this; only a close is recorded as
        // an error.
        if (socket_.Drain(-1) == Io::kClosed) {
            Fail("client closed");
        }
    }

    // The version is recorded before the check, so a refused version still shows in the record.
    void Serve() {
        std::uint8_t version = 0;
        if (!ReadByte(version)) {
            return;
        }
        Update([&](SocksRequestRecord& r) { r.version = version; });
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
        Update([&](SocksRequestRecord& r) {
            r.command = b(0);
            r.port = port;
            r.userId = userId;
            r.addressType = named ? 3 : 1;
            r.host = host;
            r.requestComplete = true;
        });
        // Silence starts only after the whole request is recorded, so a test sees requestComplete
        // with no reply.
        if (config_.silent) {
            Hold();
            return;
        }
        if (config_.rawConnectReply) {
            SendRawReplyAndContinue(host, port);
            return;
        }
        // Only a grant (90) tries a target; a refusal goes out without any connect and the
        // connection then ends. The reply is version 0, the code, then six zero bytes for port and
        // address.
        std::uint8_t code = config_.socks4Reply;
        if (code == 90 && !OpenTarget(host, port)) {
            code = 91;
        }
        std::string reply = {0, static_cast<char>(code), 0, 0, 0, 0, 0, 0};
        Update([&](SocksRequestRecord& r) { r.replyCode = code; });
        if (!Send(reply) || code != 90) {
            return;
        }
        RelayOrEcho();
    }

    // The method is chosen in this order: `methodChoice`, then `requireAuth` (2 if offered, else
    // 255), then 0 if offered, else 255. Example: an offer of {0, 2} gives 0, or 2 with
    // requireAuth; an offer of {0} with requireAuth gives 255.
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
        Update([&](SocksRequestRecord& r) {
            r.methods = offered;
            r.chosenMethod = choice;
        });
        if (config_.silent) {
            Hold();
            return;
        }
        // The method reply is sent even for 255 or an odd version byte, and the connection then
        // ends.
        if (!Send(std::string{static_cast<char>(config_.methodReplyVersion),
                              static_cast<char>(choice)}) ||
            choice == 255 || config_.methodReplyVersion != 5) {
            return;
        }
        // User-name/password subnegotiation: version, user length, user, password length,
        // password. Success needs version 1 and an exact match of both strings. The status is {1,
        // 0} or {1, 1}; `rawAuthReply` replaces only the bytes sent, while `ok` still decides
        // whether to go on.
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
            Update([&](SocksRequestRecord& r) {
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

        // Request head: version, command, reserved byte, address type. Only the command and the
        // type are read from it.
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
        // The port comes high byte first: 0x1F 0x90 gives 8080.
        std::uint16_t port = static_cast<std::uint16_t>(
            static_cast<std::uint8_t>(portBytes[0]) << 8 | static_cast<std::uint8_t>(portBytes[1]));
        Update([&](SocksRequestRecord& r) {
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
        // Only code 0 tries a target; an unreachable target turns it into 5.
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
            // Bound port 0x1234, 4660.
            reply += std::string{static_cast<char>(0x12), static_cast<char>(0x34)};
        }
        Update([&](SocksRequestRecord& r) { r.replyCode = code; });
        if (!Send(reply) || code != 0) {
            return;
        }
        RelayOrEcho();
    }

    // The target is opened before the raw bytes go out and its result is not checked, so the reply
    // is sent either way.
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

    // Order: `targetPort`, then `echo`, then the requested address. Echo leaves `target_` at -1,
    // which RelayOrEcho passes on to Relay.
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
        // Set before relaying starts, so it is true even if the relay ends at once.
        Update([](SocksRequestRecord& r) { r.relayed = true; });
        socket_.Relay(target_, config_.readTimeoutMs);
    }

    SocksTestServer& server_;
    std::size_t index_;
    LoopbackSocket socket_;
    int target_ = -1;
    SocksServerConfig config_;
    std::size_t sent_ = 0;
};

// Runs once for each accepted connection: the record is added before the Connection exists, so its
// first Update finds its index. The Connection gets its own copy of the config, and the returned
// closure shares ownership of it. The second callback marks the record at that index ended, with
// error "no thread", so WaitForEnded still counts it.
SocksTestServer::SocksTestServer(SocksServerConfig config)
    : config_(std::move(config)), listener_("SocksTestServer") {
    listener_.Start(
        [this](int fd, std::size_t index) -> std::function<void()> {
            records_.Add();
            auto connection = std::make_shared<Connection>(*this, index, fd, config_);
            return [connection] { connection->Run(); };
        },
        [this](std::size_t index) {
            records_.Update(index, [](SocksRequestRecord& r) {
                r.ended = true;
                r.error = "no thread";
            });
        });
}

// Stops the threads before any member they use is destroyed.
SocksTestServer::~SocksTestServer() {
    Stop();
}

std::vector<SocksRequestRecord> SocksTestServer::Requests() const {
    return records_.Snapshot();
}

std::size_t SocksTestServer::ConnectionCount() const {
    return records_.Count();
}

// Counts only records whose `ended` flag is set, the last field Run writes.
bool SocksTestServer::WaitForEnded(std::size_t count, int timeoutMs) {
    return records_.WaitFor(count, timeoutMs, [](const SocksRequestRecord& r) { return r.ended; });
}

void SocksTestServer::Stop() {
    listener_.Stop();
}

}  // namespace qvtest
