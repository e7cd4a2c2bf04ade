// The plain-socket layer of every extended socket: a VSocket that can reach its
// destination through a SOCKS server, SOCKS 4 in its host-name form (4a) or SOCKS 5
// with optional user-name/password authentication. With no SOCKS version set it is a
// plain TCP socket. The destination always travels as a name: no user id is sent
// with SOCKS 4, and SOCKS 5 never sends an IPv4 or IPv6 address.
//
// Result codes of SocksConnect and Negotiate (0 is success):
//   1  the TCP connect to the SOCKS server failed (SocksConnect only)
//   2  send or read failure (including a relay that stays silent past the
//      negotiation time-out), SOCKS 4 refusal, SOCKS 5 CONNECT refusal, a SOCKS 5
//      reply with an unknown bound-address type, or an unknown SOCKS version
//   3  SOCKS 5: no acceptable method, or a greeting reply that is not version 5
//   4  SOCKS 5: the server chose a method other than none and user-name/password
//   5  SOCKS 5: authentication rejected or its reply unreadable
//   6  SOCKS 5: the server asks for authentication and none is configured
//   7  SOCKS 4 version 1: the destination name does not resolve locally (last error
//      WSAEINVAL)
//   8  a destination name that is empty or longer than 255 bytes, or (SOCKS 5 with
//      authentication offered) a user name or password longer than 255 bytes: the
//      one-byte length fields cannot carry it, and a cut name would reach the wrong
//      host or account, so nothing is sent (last error WSAEINVAL)
//   with no SOCKS version: the VSocket::Connect result.
// Every failure after the relay was reached closes the handle (except an unknown
// version), so the owner must Create a new one before another attempt.
//
// Hostile relays: every read is exact and bounded by the reply's own size (at most
// 4 + 1 + 255 + 2 bytes for a SOCKS 5 reply with a domain-name bound address, which
// is read completely so no reply byte is left in the stream). The whole negotiation,
// every send and reply together, must end within `negotiationTimeoutMs` (30,000 ms
// unless set), so a silent relay, or one that trickles its replies, gives 2 (last error
// WSAETIMEDOUT) instead of a hang. Meanwhile the handle's receive and send time-outs
// are lowered to that too and restored afterwards.
//
// Threads: configured and connected by one thread (the strategy's worker); no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "net/VSocket.h"

class VSocks5 : public VSocket {
public:
    static constexpr int kDefaultNegotiationTimeoutMs = 30000;
    // The longest name, user or password the one-byte length fields can express.
    static constexpr std::size_t kMaxFieldLength = 255;

    VSocks5();
    ~VSocks5() override;

    // Returns 0 without listening while a SOCKS version is set: the relay listens.
    int Listen() override;
    // While a SOCKS version is set (and `boundAddress` is not empty), the bound
    // address, not the handle's local one.
    int GetSockName(std::string& address) override;
    // A new, unconfigured socket of this kind.
    virtual std::unique_ptr<VSocks5> NewSocket() const;

    // The connect of every path that is neither a tunnel nor an HTTP proxy: connects
    // this object's own handle (which must have been created) to the SOCKS server and
    // negotiates, or with no SOCKS version connects it straight to `host`. Codes above.
    int SocksConnect(const char* host, std::uint16_t port);

    // The SOCKS conversation on a handle that is already connected to the SOCKS server
    // or to something that relays to it (an HTTP proxy after a granted CONNECT). Asks
    // for a connection to `host`:`port` with the configured version, authentication,
    // user and password; writes with VSocket::Send and reads with VSocket::Read (never
    // a derived Send/Read, so no chunking or scrambling applies). Returns 0 when
    // the relay granted the connection, the handle then carries the destination's
    // stream with no reply byte left unread; otherwise 2 to 6 or 8 as above (never 1
    // or 7: those belong to SocksConnect) with the handle closed, except an unknown
    // version, which returns 2 and leaves it open. A null `host` counts as empty.
    int Negotiate(const char* host, std::uint16_t port);

    void SetSocksUser(const std::string& user) { socksUser = user; }
    void SetSocksPort(int port) { socksPort = port; }
    void SetSocksPassword(const std::string& password) { socksPassword = password; }
    void SetSocksHost(const std::string& host) { socksHost = host; }
    // 0 none; 1 or 2 SOCKS 4 (host-name form; 1 also insists that the name resolves
    // locally); 3 SOCKS 5.
    void SetSocksVersion(std::int16_t version) { socksVersion = version; }
    // Offer user-name/password authentication (SOCKS 5).
    void SetSocksAuth(std::uint8_t useAuth) { socksAuth = useAuth; }
    // The longest the whole negotiation may take; 0 or less restores the default.
    void SetNegotiationTimeout(int milliseconds) {
        negotiationTimeoutMs = milliseconds > 0 ? milliseconds : kDefaultNegotiationTimeoutMs;
    }

    const std::string& SocksUser() const { return socksUser; }
    int SocksPort() const { return socksPort; }
    const std::string& SocksPassword() const { return socksPassword; }
    const std::string& SocksHost() const { return socksHost; }
    std::int16_t SocksVersion() const { return socksVersion; }
    std::uint8_t SocksAuth() const { return socksAuth; }
    int NegotiationTimeout() const { return negotiationTimeoutMs; }

protected:
    // Writes "[vs5][<address>] <text>" through the held logger.
    void LogVs5(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::string socksUser;
    int socksPort = 0;
    std::string socksPassword;
    std::string socksHost;
    std::int16_t socksVersion = 0;
    std::string boundAddress = "0.0.0.0";
    std::uint16_t boundPort = 0;
    std::uint8_t socksAuth = 0;

private:
    // 8 (with last error WSAEINVAL) when a field cannot be expressed; else 0.
    int CheckFieldLengths(const std::string& host);
    int NegotiateSocks4(const std::string& host, std::uint16_t port);
    int NegotiateSocks5(const std::string& host, std::uint16_t port);
    // The SOCKS 5 steps: greeting and method choice (with the login when the relay asks
    // for it), then the CONNECT request and its reply. 0 or the failure code.
    int Socks5ChooseMethod();
    int Socks5Login();
    int Socks5Connect(const std::string& host, std::uint16_t port);
    // Closes the handle and returns `result`.
    int Fail(int result);
    // Waits for the handle to be ready for `events` before the deadline (and within the
    // caller's own shorter receive time-out); false with the last error set otherwise.
    bool WaitFor(short events);
    // The whole message in one send, or false.
    bool SendInTime(const char* bytes, int length);
    // Exactly `length` bytes, or false.
    bool ReadInTime(char* buffer, int length);

    using Clock = std::chrono::steady_clock;
    int negotiationTimeoutMs = kDefaultNegotiationTimeoutMs;
    // Of the negotiation under way.
    Clock::time_point deadline;
    int waitLimitMs = kDefaultNegotiationTimeoutMs;
};
