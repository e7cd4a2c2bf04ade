// A loopback SOCKS 4/4a/5 server for tests. Once it grants a request it relays the
// connection to a target (a fixed loopback port, the address the client asked for, or
// its own echo), and it records what each client asked for. It can be told to
// misbehave: refuse with any reply code, pick a method the client did not offer, reject
// a login, send raw bytes in place of a reply, stay silent, trickle its replies, or hang
// up after any number of its own bytes.
//
// Threads: the constructor starts an accept thread; each connection runs on its own
// thread (tests/support/LoopbackServer.h). Every public member may be called from any
// thread; the records guard themselves. No wait can hang a test: each read from the
// client waits at most `readTimeoutMs`, and Stop() wakes every wait at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/LoopbackServer.h"

namespace qvtest {

struct SocksServerConfig {
    // A client whose first byte names a version that is not accepted is hung up on
    // without a reply.
    bool acceptSocks4 = true;
    bool acceptSocks5 = true;

    // SOCKS 5: insist on user-name/password (method 2); the login must match.
    bool requireAuth = false;
    std::string user;
    std::string password;
    // SOCKS 5: sent as the chosen method whatever the client offered.
    std::optional<std::uint8_t> methodChoice;
    // SOCKS 5: the version byte of the method reply (normally 5).
    std::uint8_t methodReplyVersion = 5;
    // SOCKS 5: sent in place of the 2-byte login status.
    std::optional<std::string> rawAuthReply;

    // Reply codes: SOCKS 4 (90 granted; 91 to 93 refusals), SOCKS 5 (0 succeeded; 1 to 8
    // failures). A grant whose target cannot be reached is turned into 91 or 5.
    std::uint8_t socks4Reply = 90;
    std::uint8_t socks5Reply = 0;
    // SOCKS 5: bound-address type of the reply (1 IPv4, 3 domain name, 4 IPv6; any
    // other value is sent as is with no address) and the name sent for type 3.
    std::uint8_t replyAddressType = 1;
    std::string replyDomain = "relay.qv-test";
    // Replaces the whole CONNECT reply (either version). Sent as is, after which the
    // server relays only when `relayAfterRawReply`, else it holds the connection open
    // and silent until the client closes (so a short reply can only end by time-out).
    std::optional<std::string> rawConnectReply;
    bool relayAfterRawReply = false;

    // Read every request but never answer: hold until the client closes or Stop().
    bool silent = false;
    // Above 0: every reply goes out one byte at a time, this many milliseconds apart (a
    // relay that trickles, each byte just inside a per-receive time-out).
    int trickleMs = 0;
    // Hang up once this many bytes of the server's replies have been sent (the cut may
    // fall inside any field).
    std::optional<std::size_t> closeAfterBytes;

    // Where granted connections go: nonzero, 127.0.0.1 at this port whatever was asked;
    // else `echo`, the server echoes every byte itself; else the requested address
    // (names resolved by the server).
    std::uint16_t targetPort = 0;
    bool echo = false;

    int readTimeoutMs = 5000;
};

struct SocksRequestRecord {
    std::size_t index = 0;
    int version = -1;                   // first byte of the greeting or request
    std::vector<std::uint8_t> methods;  // SOCKS 5 methods offered
    int chosenMethod = -1;              // SOCKS 5 method sent back
    bool authAttempted = false;
    int authVersion = -1;
    std::string authUser;
    std::string authPassword;
    bool authOk = false;
    int command = -1;
    int addressType = -1;  // SOCKS 5 as sent; SOCKS 4: 1 plain address, 3 4a name
    std::string host;      // name, or dotted IPv4 address
    std::uint16_t port = 0;
    std::string userId;            // SOCKS 4
    bool requestComplete = false;  // the whole CONNECT request was read
    std::string clientBytes;       // everything the client sent before relaying began
    int replyCode = -1;            // the reply code sent (-1 none)
    bool relayed = false;          // relaying to the target began
    std::size_t serverBytesSent = 0;
    bool cutShort = false;  // hung up because of `closeAfterBytes`
    bool ended = false;     // the connection is over and its socket closed
    std::string error;      // why the server stopped early: "timeout", "closed", ...
};

class SocksTestServer {
public:
    // Binds 127.0.0.1 at a free port and starts accepting. Throws std::runtime_error
    // when the socket cannot be bound.
    explicit SocksTestServer(SocksServerConfig config = {});
    ~SocksTestServer();
    SocksTestServer(const SocksTestServer&) = delete;
    SocksTestServer& operator=(const SocksTestServer&) = delete;

    std::uint16_t Port() const { return listener_.Port(); }

    std::vector<SocksRequestRecord> Requests() const;
    std::size_t ConnectionCount() const;
    // Waits until `count` connections have ended (their records are final).
    bool WaitForEnded(std::size_t count, int timeoutMs);

    // Closes the listener and every connection and joins all threads. Idempotent.
    void Stop();

private:
    class Connection;
    friend class Connection;

    SocksServerConfig config_;
    ConnectionRecords<SocksRequestRecord> records_;
    // Last, so that it goes first: its threads use the members above.
    LoopbackServer listener_;
};

}  // namespace qvtest
