#include "tests/support/RfbTestServer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "net/ScramblePad.h"
#include "rfb/VncAuth.h"

namespace qvtest {

namespace {

// How long a hang-up waits for the client to close its side, so that the client reads a
// clean end of stream instead of a reset and the record learns whether it closed.
constexpr int kLingerMs = 2000;

// Big-endian 32-bit field: 258 becomes the bytes 00 00 01 02.
std::string U32(std::uint32_t v) {
    std::string s(4, '\0');
    s[0] = static_cast<char>(v >> 24);
    s[1] = static_cast<char>(v >> 16);
    s[2] = static_cast<char>(v >> 8);
    s[3] = static_cast<char>(v);
    return s;
}

// Big-endian 16-bit field: 640 becomes 0x02 0x80.
std::string U16(std::uint16_t v) {
    std::string s(2, '\0');
    s[0] = static_cast<char>(v >> 8);
    s[1] = static_cast<char>(v);
    return s;
}

// Peer bytes in an event line: printable ASCII as is, everything else escaped.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The minor number of a banner "XXX 003.008\n"; -1 when it is not in that shape.
int ParseMinor(const std::string& banner) {
    // A short banner left by a timed-out read fails the size test and gives -1; for "RFB
    // 003.008\n" the digits at positions 8 to 10 give 8.
    if (banner.size() != 12 || banner[3] != ' ' || banner[7] != '.' || banner[11] != '\n') {
        return -1;
    }
    int minor = 0;
    for (int i = 8; i < 11; ++i) {
        if (banner[i] < '0' || banner[i] > '9') {
            return -1;
        }
        minor = minor * 10 + (banner[i] - '0');
    }
    return minor;
}

// Each byte is XORed with the pad entry at its stream position modulo the pad size and with the
// mask. Because the position advances per byte, a stream scrambled in pieces matches one scrambled
// whole, provided each caller passes the running count.
void ScrambleInPlace(char* bytes, std::size_t size, std::uint64_t position) {
    for (std::size_t i = 0; i < size; ++i, ++position) {
        bytes[i] = static_cast<char>(bytes[i] ^ kScramblePadMasked[position % kScramblePadSize] ^
                                     kScramblePadMask);
    }
}

}  // namespace

std::string Scrambled(const std::string& bytes, std::uint64_t position) {
    std::string out = bytes;
    ScrambleInPlace(&out[0], out.size(), position);
    return out;
}

// Byte 0 of ClientInit is the shared flag and the user-name field starts at byte 1; with no zero
// byte, find gives npos and the rest of the field is returned, so "\x01alice\0..." gives "alice".
std::string RfbSessionRecord::UserName() const {
    if (clientInit.size() <= 1) {
        return {};
    }
    std::string field = clientInit.substr(1);
    return field.substr(0, field.find('\0'));
}

// One accepted connection, run start to finish on its own thread.
class RfbTestServer::Connection : public RfbPeer {
public:
    // Each connection holds its own copy of the configuration, so a later SetConfigForConnection
    // does not change a connection already running.
    Connection(RfbTestServer& server, std::size_t index, int fd, RfbServerConfig config)
        : server_(server),
          index_(index),
          socket_(server.listener_, fd),
          config_(std::move(config)) {}

    void Run();

    bool Send(const std::string& bytes) override;
    bool Read(std::size_t n, std::string& out, int timeoutMs) override;
    // A script uses this after a failed Read: a cut, a closed client or a stopping listener means
    // no later read can succeed.
    bool Alive() const override { return !cut_ && !clientClosed_ && !server_.listener_.Stopping(); }
    std::size_t Index() const override { return index_; }

private:
    using Io = LoopbackSocket::Io;

    // True once the server has sent all it may (`closeAfterBytes`): instead of waiting
    // for the client again, it hangs up.
    bool BudgetSpent();

    // Appends up to n bytes to `out` (a partial read stays there); kClosed once cut.
    Io ReadExact(std::size_t n, std::string& out, int timeoutMs);
    // Reads into `afterInit` until the client closes, the time is up (< 0: no limit) or Stop().
    Io Drain(int timeoutMs);
    // Keeps each piece the client sends in `afterInit`, descrambled.
    LoopbackSocket::Piece Keep();
    // Notes a client that closed (kClosed); returns `io`.
    Io Closed(Io io);
    void HangUp();
    void Finish();
    bool Failed(Io io, const char* what);
    std::string Reason(const std::string& text) const;
    void Event(const std::string& text);
    void Record(const std::function<void(RfbSessionRecord&)>& change) {
        server_.records_.Update(index_, change);
    }
    // Descrambles what an obfuscated client sent; empty for a plain one.
    LoopbackSocket::Piece Unscramble() {
        // A plain connection gets an empty Piece. Each closure returned advances `recvPad_`
        // through `this`, so successive reads continue the same stream position.
        if (!config_.obfuscated) {
            return {};
        }
        return [this](char* bytes, std::size_t size) {
            ScrambleInPlace(bytes, size, recvPad_);
            recvPad_ += size;
        };
    }
    void NoteClosed(Io io) {
        if (io == Io::kClosed) {
            clientClosed_ = true;
        }
    }

    RfbTestServer& server_;
    const std::size_t index_;
    LoopbackSocket socket_;
    const RfbServerConfig config_;
    // Atomic: a script session may read on one thread while another sends.
    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> cut_{false};
    std::atomic<bool> clientClosed_{false};
    // Stream positions of an obfuscated connection: the sender owns one, the reader the
    // other.
    std::uint64_t sendPad_ = 0;
    std::uint64_t recvPad_ = 0;
};

// Send sets `cut_` only when a message overruns the budget. This catches a budget met exactly:
// with `closeAfterBytes` 12 and a 12-byte banner, Send sends all and returns true. The following
// ReadExact sees 12 >= 12, marks the cut and reads nothing.
bool RfbTestServer::Connection::BudgetSpent() {
    if (!cut_ && config_.closeAfterBytes && sent_ >= *config_.closeAfterBytes) {
        cut_ = true;
        Record([](RfbSessionRecord& s) { s.cutShort = true; });
        Event("cut after " + std::to_string(sent_) + " bytes");
    }
    return cut_;
}

RfbTestServer::Connection::Io RfbTestServer::Connection::ReadExact(std::size_t n, std::string& out,
                                                                   int timeoutMs) {
    // Once the budget is spent the server stops reading and hangs up instead of waiting for the
    // client.
    if (BudgetSpent()) {
        return Io::kClosed;
    }
    Io io = socket_.ReadExact(n, out, timeoutMs, Unscramble());
    // Only the flag is set here; Read and the hold record `clientClosed` themselves.
    NoteClosed(io);
    return io;
}

RfbTestServer::Connection::Io RfbTestServer::Connection::Drain(int timeoutMs) {
    return Closed(socket_.Drain(timeoutMs, Keep()));
}

LoopbackSocket::Piece RfbTestServer::Connection::Keep() {
    // The unscrambler is made once per Keep, so pieces arriving across a drain or hang-up stay in
    // step with `recvPad_`.
    return [this, unscramble = Unscramble()](char* bytes, std::size_t size) {
        if (unscramble) {
            unscramble(bytes, size);
        }
        std::string piece(bytes, size);
        Record([&](RfbSessionRecord& s) { s.afterInit += piece; });
    };
}

RfbTestServer::Connection::Io RfbTestServer::Connection::Closed(Io io) {
    if (io == Io::kClosed) {
        clientClosed_ = true;
        Record([](RfbSessionRecord& s) { s.clientClosed = true; });
    }
    return io;
}

bool RfbTestServer::Connection::Send(const std::string& bytes) {
    // The budget is what is left of `closeAfterBytes`, floored at 0: with 10 allowed, 8 sent and a
    // 4-byte message, only 2 bytes go out and `cut_` is set.
    if (cut_ || clientClosed_) {
        return false;
    }
    std::size_t allowed = bytes.size();
    if (config_.closeAfterBytes) {
        std::size_t budget =
            *config_.closeAfterBytes > sent_ ? *config_.closeAfterBytes - sent_ : 0;
        if (budget < allowed) {
            allowed = budget;
            cut_ = true;
        }
    }
    // The whole message is scrambled at `sendPad_` even when only `allowed` bytes go out;
    // `sendPad_` then grows by `done`, so the position follows what reached the wire.
    const std::string wire = config_.obfuscated ? Scrambled(bytes, sendPad_) : std::string();
    std::size_t done = 0;
    Io io = socket_.Send(config_.obfuscated ? wire.data() : bytes.data(), allowed,
                         config_.readTimeoutMs, &done);
    // `done` may be less than `allowed` when the socket send fails.
    sent_ += done;
    sendPad_ += done;
    if (Closed(io) != Io::kOk) {
        return false;
    }
    // The atomics are read into locals once, so the record and the event show the same values.
    std::size_t total = sent_;
    bool cut = cut_;
    Record([&](RfbSessionRecord& s) {
        s.serverBytesSent = total;
        s.cutShort = cut;
    });
    if (cut) {
        Event("cut after " + std::to_string(total) + " bytes");
    }
    // A send that reached the cut returns false although its bytes went out, which makes the
    // handshake stop and hang up.
    return !cut;
}

bool RfbTestServer::Connection::Read(std::size_t n, std::string& out, int timeoutMs) {
    // A partial read is still recorded in `afterInit` and handed back in `out`.
    std::string got;
    Io io = ReadExact(n, got, timeoutMs);
    Record([&](RfbSessionRecord& s) {
        s.afterInit += got;
        s.clientClosed = s.clientClosed || clientClosed_;
    });
    out = got;
    return io == Io::kOk;
}

// Ends our side first and lets the client read the end of stream before the socket goes.
void RfbTestServer::Connection::HangUp() {
    // Nothing is left to wait for once the client has closed or the listener is stopping.
    if (clientClosed_ || server_.listener_.Stopping()) {
        return;
    }
    // The linger is the smaller of `readTimeoutMs` and `kLingerMs`: 500 gives 500 ms and 5000
    // gives 2000 ms. Anything the client sends meanwhile is kept in `afterInit`.
    Closed(socket_.HangUp(config_.readTimeoutMs < kLingerMs ? config_.readTimeoutMs : kLingerMs,
                          Keep()));
}

void RfbTestServer::Connection::Finish() {
    // Read before the socket closes, to choose between the two event texts.
    bool byClient = clientClosed_;
    socket_.Close();
    Record([&](RfbSessionRecord& s) {
        s.clientClosed = s.clientClosed || byClient;
        s.ended = true;
    });
    Event(byClient ? "closed" : "closed by server");
}

// Notes why the handshake stopped early; always returns false.
bool RfbTestServer::Connection::Failed(Io io, const char* what) {
    if (cut_) {
        // The cut itself is the reason, already recorded.
        return false;
    }
    std::string why;
    switch (io) {
        case Io::kTimeout:
            why = std::string("timeout reading ") + what;
            break;
        case Io::kStopped:
            why = "stopped";
            break;
        // kClosed, and any other result that is not kOk, is reported as the client having closed.
        default:
            why = std::string("client closed before ") + what;
            break;
    }
    Record([&](RfbSessionRecord& s) {
        // Only the first reason is kept, so a later failure does not hide the one that ended the
        // handshake.
        if (s.error.empty()) {
            s.error = why;
        }
    });
    Event(why);
    return false;
}

std::string RfbTestServer::Connection::Reason(const std::string& text) const {
    // The override changes only the length prefix: "abc" with an override of 100 is sent as 00 00
    // 00 64 followed by "abc".
    std::uint32_t length = config_.reasonLengthOverride ? *config_.reasonLengthOverride
                                                        : static_cast<std::uint32_t>(text.size());
    return U32(length) + text;
}

void RfbTestServer::Connection::Event(const std::string& text) {
    if (config_.onEvent) {
        config_.onEvent(index_, text);
    }
}

void RfbTestServer::Connection::Run() {
    Event("connected");
    // True when the connection should be held as configured; false when the server is to
    // hang up now (refused, failed authentication, a stalled client or a cut).
    auto handshake = [&]() -> bool {
        // With `rawBytes` the handshake is only this one send; the hold then records whatever the
        // client answers.
        if (config_.rawBytes) {
            return Send(*config_.rawBytes);
        }
        std::string banner = config_.banner
                                 ? *config_.banner
                                 : std::string(config_.obfuscated ? "QVX" : "RFB") + " 003.008\n";
        if (!Send(banner)) {
            return false;
        }

        std::string clientBanner;
        // The record is written before `io` is checked, so a short banner from a client that
        // stalled is still kept.
        Io io = ReadExact(12, clientBanner, config_.readTimeoutMs);
        int minor = ParseMinor(clientBanner);
        Record([&](RfbSessionRecord& s) {
            s.clientBanner = clientBanner;
            s.clientMinor = minor;
        });
        if (io != Io::kOk) {
            return Failed(io, "client banner");
        }
        // The trailing newline, when present, is dropped from the event text; the banner is 12
        // bytes here because the read returned kOk.
        Event("client banner " + Printable(clientBanner.substr(
                                     0, clientBanner.size() - (clientBanner.back() == '\n'))));

        // The server names a single security type as a 4-byte value rather than offering a list.
        if (!Send(U32(config_.securityType))) {
            return false;
        }
        // A result of 0 passes and 1 fails; only a 1 under minor 8 or above gets a reason. A
        // forced value such as 2 is sent as 4 bytes alone and still ends the connection.
        auto result = [&](bool passed) -> bool {
            std::uint32_t value =
                config_.forcedSecurityResult ? *config_.forcedSecurityResult : (passed ? 0u : 1u);
            std::string bytes = U32(value);
            if (value == 1 && minor >= 8) {
                bytes += Reason(config_.authFailureReason);
            }
            if (!Send(bytes)) {
                return false;
            }
            if (value != 0) {
                Event("security result " + std::to_string(value));
                return false;
            }
            return true;
        };
        switch (config_.securityType) {
            // The outcome of sending the refusal reason is ignored, because a refusal always ends
            // in a hang-up.
            case 0:
                Send(Reason(config_.refusalReason));
                Event("refused");
                return false;
            case 1:
                Record([](RfbSessionRecord& s) { s.authPassed = true; });
                // Before 3.8 the None scheme carries no result.
                if (minor >= 8 && !result(true)) {
                    return false;
                }
                break;
            case 2: {
                // Each challenge byte keeps the low 8 bits of one random_device draw.
                std::uint8_t challenge[16];
                std::random_device random;
                for (auto& b : challenge) {
                    b = static_cast<std::uint8_t>(random());
                }
                if (!Send(std::string(reinterpret_cast<char*>(challenge), 16))) {
                    return false;
                }
                std::string response;
                io = ReadExact(16, response, config_.readTimeoutMs);
                Record([&](RfbSessionRecord& s) { s.securityResponse = response; });
                if (io != Io::kOk) {
                    return Failed(io, "security response");
                }
                std::uint8_t expected[16];
                VncAuthResponse(challenge, config_.password, expected);
                // The client's 16 bytes must equal the response VncAuthResponse computes from the
                // same challenge and the configured password.
                bool passed = std::memcmp(expected, response.data(), 16) == 0;
                Record([&](RfbSessionRecord& s) { s.authPassed = passed; });
                Event(passed ? "auth ok" : "auth failed");
                if (!result(passed)) {
                    return false;
                }
                break;
            }
            default:
                Event("security type " + std::to_string(config_.securityType));
                return false;
        }

        std::string clientInit;
        // ClientInit is read as 25 bytes: the shared flag, then the user-name field that UserName
        // reads from byte 1 on.
        io = ReadExact(25, clientInit, config_.readTimeoutMs);
        Record([&](RfbSessionRecord& s) { s.clientInit = clientInit; });
        if (io != Io::kOk) {
            return Failed(io, "ClientInit");
        }
        // A scratch record lets the event reuse UserName and Shared on the bytes just read.
        RfbSessionRecord view;
        view.clientInit = clientInit;
        Event("ClientInit user=" + Printable(view.UserName()) +
              " shared=" + (view.Shared() ? "1" : "0"));

        std::uint32_t nameLength = config_.nameLengthOverride
                                       ? *config_.nameLengthOverride
                                       : static_cast<std::uint32_t>(config_.desktopName.size());
        // ServerInit is width, height, the 16-byte pixel format, the name length and the name; the
        // default 20-character name makes it 44 bytes.
        std::string init = U16(config_.width) + U16(config_.height) +
                           std::string(config_.pixelFormat.begin(), config_.pixelFormat.end()) +
                           U32(nameLength) + config_.desktopName;
        if (!Send(init)) {
            return false;
        }
        // Set only after ServerInit went out in full, which WaitForSessions relies on.
        Record([](RfbSessionRecord& s) { s.handshakeComplete = true; });
        Event("ServerInit sent");
        if (!config_.postInitBytes.empty() && !Send(config_.postInitBytes)) {
            return false;
        }
        if (config_.afterInit) {
            // The script runs on this thread; a cut or close it causes is checked right after the
            // handshake returns.
            config_.afterInit(*this);
        }
        return true;
    };
    // A failed handshake hangs up at once, and so does a budget met exactly. Otherwise the server
    // holds until `holdMs` elapses, the client closes or Stop(). A timeout means the hold is over
    // and the server hangs up. A stop records "stopped", and a closed client needs nothing more.
    if (!handshake()) {
        HangUp();
    } else if (BudgetSpent()) {
        HangUp();
    } else if (!clientClosed_) {
        Io io = Drain(config_.holdMs);
        if (io == Io::kTimeout) {
            HangUp();
        } else if (io == Io::kStopped) {
            Failed(io, "");
        }
    }
    // Every path ends here, so each record is marked ended once its socket is closed.
    Finish();
}

RfbTestServer::RfbTestServer(RfbServerConfig config, std::uint16_t port)
    : defaultConfig_(std::move(config)), listener_("RfbTestServer", port) {
    // Accept hands the listener the work for each connection; the second callback marks that
    // index's record ended with the error "no thread".
    listener_.Start([this](int fd, std::size_t index) { return Accept(fd, index); },
                    [this](std::size_t index) {
                        records_.Update(index, [](RfbSessionRecord& s) {
                            s.ended = true;
                            s.error = "no thread";
                        });
                    });
}

RfbTestServer::~RfbTestServer() {
    Stop();
}

std::function<void()> RfbTestServer::Accept(int fd, std::size_t index) {
    RfbServerConfig config;
    {
        std::lock_guard<std::mutex> lock(configMutex_);
        auto found = perConnection_.find(index);
        // A per-connection configuration wins over the default; it is copied under the mutex
        // because SetConfigForConnection may run on another thread.
        config = found != perConnection_.end() ? found->second : defaultConfig_;
    }
    // The record exists before the connection runs, so Record calls from Run have an entry to
    // update.
    records_.Add();
    auto connection = std::make_shared<Connection>(*this, index, fd, std::move(config));
    // The shared pointer keeps the Connection alive as long as the closure that runs it.
    return [connection] { connection->Run(); };
}

void RfbTestServer::SetConfigForConnection(std::size_t index, RfbServerConfig config) {
    std::lock_guard<std::mutex> lock(configMutex_);
    perConnection_[index] = std::move(config);
}

std::vector<RfbSessionRecord> RfbTestServer::Sessions() const {
    return records_.Snapshot();
}

std::size_t RfbTestServer::ConnectionCount() const {
    return records_.Count();
}

bool RfbTestServer::WaitForSessions(std::size_t count, int timeoutMs) {
    // A session counts once its handshake completes or it ends, so refused and failed connections
    // don't stall the wait.
    return records_.WaitFor(
        count, timeoutMs, [](const RfbSessionRecord& s) { return s.handshakeComplete || s.ended; });
}

bool RfbTestServer::WaitForEnded(std::size_t count, int timeoutMs) {
    return records_.WaitFor(count, timeoutMs, [](const RfbSessionRecord& s) { return s.ended; });
}

void RfbTestServer::Stop() {
    // The destructor calls this too, so connection threads are joined before the members they use
    // are destroyed.
    listener_.Stop();
}

}  // namespace qvtest
