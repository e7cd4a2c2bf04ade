// A loopback RFB server for tests and the demo server. It speaks this system's form of the
// handshake (security type chosen by the server, a 25-byte ClientInit with a user name) and
// can be told to misbehave: refuse, fail authentication, send a wrong banner or bogus
// lengths, or hang up after any number of its own bytes.
//
// Threads: the constructor starts an accept thread; each accepted connection runs on its own
// thread (tests/support/LoopbackServer.h). Every public member may be called from any
// thread. `configMutex_` guards the per-connection configurations; the records guard
// themselves. No call can hang a test: every read waits at most `readTimeoutMs`, and Stop()
// wakes every wait at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/LoopbackServer.h"

namespace qvtest {

class RfbPeer;

struct RfbServerConfig {
    // The bytes sent first. Unset: "RFB 003.008\n", or "QVX 003.008\n" when `obfuscated`.
    std::optional<std::string> banner;
    // Also scrambles the whole stream both ways with the shared pad (net/ScramblePad.h),
    // from the first byte of each direction on, banners included, as an obfuscating
    // client does once it has its socket. Records and `afterInit` see plain bytes.
    bool obfuscated = false;

    // Sent instead of the whole handshake when set; the server then only records what the
    // client sends until the hold ends.
    std::optional<std::string> rawBytes;

    // 0 refuse (reason follows), 1 None, 2 VNC Authentication; any other number is sent as
    // is and the server then hangs up.
    std::uint32_t securityType = 1;
    std::string password;
    std::string refusalReason = "Server is not accepting connections";
    std::string authFailureReason = "Authentication failed";
    // Replaces the length field of every reason string (the text sent stays the same).
    std::optional<std::uint32_t> reasonLengthOverride;
    // Sent as the SecurityResult in place of the real outcome (a failure ends the
    // connection). None under minor 3 and 7 still sends no result.
    std::optional<std::uint32_t> forcedSecurityResult;

    std::uint16_t width = 640;
    std::uint16_t height = 480;
    // 32 bpp, depth 24, little-endian, true colour, maxima 255, shifts 16/8/0.
    std::array<std::uint8_t, 16> pixelFormat = {32, 24,  0,  1, 0, 255, 0, 255,
                                                0,  255, 16, 8, 0, 0,   0, 0};
    std::string desktopName = "qorview test desktop";
    std::optional<std::uint32_t> nameLengthOverride;

    // Sent right after ServerInit (server messages for a session test).
    std::string postInitBytes;
    // Runs after ServerInit and `postInitBytes`, on the connection's thread, before the hold.
    std::function<void(RfbPeer&)> afterInit;

    // After ServerInit (or `rawBytes`): below 0 hold until the client closes or Stop();
    // otherwise close after this many milliseconds. A refusal, a failed result, an unknown
    // security type, a cut or a stalled client ends the connection at once. Every hang-up
    // shuts down the sending side first and waits up to 2 s (at most `readTimeoutMs`) for
    // the client to close, so the client reads a clean end of stream.
    int holdMs = -1;
    // Hang up once this many bytes of the server's output have been sent (the cut may fall
    // inside any field): the server sends no more and waits for nothing more.
    std::optional<std::size_t> closeAfterBytes;
    // The longest wait for any single read from the client.
    int readTimeoutMs = 5000;

    // Called on the connection's thread for each event, for logging ("client banner ...",
    // "ClientInit user=...", "closed", ...). `connection` is the accept order from 0.
    std::function<void(std::size_t connection, const std::string& event)> onEvent;
};

struct RfbSessionRecord {
    std::size_t index = 0;
    std::string clientBanner;        // the client's 12 bytes, as received (may be short)
    int clientMinor = -1;            // minor number parsed from clientBanner, -1 if unreadable
    std::string securityResponse;    // the client's 16-byte answer to the challenge
    bool authPassed = false;         // the answer matched the password (or no auth needed)
    std::string clientInit;          // the 25 ClientInit bytes (may be short)
    bool handshakeComplete = false;  // ServerInit was sent in full
    std::string afterInit;           // everything the client sent after ClientInit
    std::size_t serverBytesSent = 0;
    bool cutShort = false;      // the server hung up because of `closeAfterBytes`
    bool clientClosed = false;  // the client closed (or reset) its side
    bool ended = false;         // the connection is over and its socket closed
    std::string error;          // why the server stopped early: "timeout", "stopped", ...

    bool Shared() const { return !clientInit.empty() && clientInit[0] != 0; }
    // The user-name field up to its first zero byte.
    std::string UserName() const;
};

// The connection as seen by an `afterInit` script.
class RfbPeer {
public:
    virtual ~RfbPeer() = default;
    // False when the client is gone, the server is stopping or `closeAfterBytes` cut it.
    virtual bool Send(const std::string& bytes) = 0;
    // Reads exactly n bytes (also recorded in `afterInit`); false on close, time-out or stop.
    // `out` holds what did arrive. Send and Read may run on two threads at once (one each).
    virtual bool Read(std::size_t n, std::string& out, int timeoutMs) = 0;
    // False once the client is gone, the server is stopping or the output was cut: tells a
    // failed Read that timed out from one that never will succeed.
    virtual bool Alive() const = 0;
    // The connection's accept order, from 0 (as in RfbSessionRecord::index).
    virtual std::size_t Index() const = 0;
};

// `bytes` as the shared pad scrambles them at stream position `position` (the count of
// bytes before them in their direction). Scrambling twice gives the bytes back.
std::string Scrambled(const std::string& bytes, std::uint64_t position = 0);

class RfbTestServer {
public:
    // Binds 127.0.0.1 (port 0 picks a free one) and starts accepting. Throws
    // std::runtime_error when the socket cannot be bound.
    explicit RfbTestServer(RfbServerConfig config = {}, std::uint16_t port = 0);
    ~RfbTestServer();
    RfbTestServer(const RfbTestServer&) = delete;
    RfbTestServer& operator=(const RfbTestServer&) = delete;

    std::uint16_t Port() const { return listener_.Port(); }

    // The configuration for the connection accepted as number `index` (from 0); the others
    // use the constructor's. Set it before that connection arrives.
    void SetConfigForConnection(std::size_t index, RfbServerConfig config);

    // Snapshots of every connection so far, in accept order.
    std::vector<RfbSessionRecord> Sessions() const;
    std::size_t ConnectionCount() const;
    // Waits until `count` connections have completed the handshake or ended.
    bool WaitForSessions(std::size_t count, int timeoutMs);
    // Waits until `count` connections have ended (their records are final).
    bool WaitForEnded(std::size_t count, int timeoutMs);

    // Closes the listener and every connection and joins all threads. Idempotent. Not to be
    // called from `afterInit` or `onEvent`, which run on the threads it joins.
    void Stop();

private:
    class Connection;
    friend class Connection;

    std::function<void()> Accept(int fd, std::size_t index);

    RfbServerConfig defaultConfig_;
    std::mutex configMutex_;
    std::map<std::size_t, RfbServerConfig> perConnection_;
    ConnectionRecords<RfbSessionRecord> records_;
    // Last, so that it goes first: its threads use the members above.
    LoopbackServer listener_;
};

}  // namespace qvtest
