// The socket that the connection strategy creates for every attempt and that the RFB
// session then reads and writes. A proxy-support record chooses the way to the
// server: plain TCP, a SOCKS relay, an HTTP proxy CONNECT (Basic or NTLM), a SOCKS
// relay reached through an HTTP proxy, or the HTTP tunnel. On top of the transport it
// adds chunked sending and the optional stream scrambling of obfuscated sessions.
// The object is used through two interfaces, the plain socket's (its VSocks5 part)
// and the tunnel socket's (its TunnelerSocket part, laid out first); every operation
// that both have runs the one implementation here, which takes the tunnelled form while
// the tunneler's proxy kind is not -1 (only a tunnel record sets one).
//
// Threads: one thread at a time while connecting (the strategy's worker). Once
// connected, one thread may read while another writes: the receive direction owns
// recvPadPos, the send direction owns sendBuffer and sendPadPos, so no lock is
// taken; concurrent Send calls must be serialised by the caller. SetScramblePad and
// SetChunkSize are called before the traffic starts. The tunnel has its own threads
// and locks (net/TunnelerSocket.h); its error records are per calling thread.
#pragma once

#include <cstdint>
#include <string>

#include "net/ProxySupport.h"
#include "net/TunnelerSocket.h"
#include "net/VSocks5.h"

class ProxyAnswerParser;

class ExtVSocket : public TunnelerSocket, public virtual VSocks5 {
public:
    static constexpr int kSendBufferSize = 8192;
    static constexpr int kScramblePadSize = 512;
    // The longest wait for a proxy's answer to one CONNECT request, all of it.
    static constexpr int kDefaultProxyTimeoutMs = 30000;

    ExtVSocket();
    // Tears down the tunnel part (threads, tunneler) first, then the plain socket.
    ~ExtVSocket() override;

    // By the record's kind: 3 HTTP proxy CONNECT (kind 0 after a success), 4 SOCKS
    // through the proxy (kind 2 after a success), 2 the SOCKS relay, 1 and 5 the
    // tunnel, anything else the VSocks5 connect. 0 when connected; the failures are
    // those of the path taken (-407: the proxy wants credentials).
    int Connect(const char* host, std::uint16_t port) override;
    // The tunnel's Close while it is in use (it waits for the tunnel's threads), else
    // the plain handle's.
    void Close() override;
    // Also makes tunnel reads, blocked or later, return 0.
    bool Shutdown() override;
    // Tunnel: the target host's text, not an address.
    int GetPeerName(std::string& address) override;
    // Tunnel: always "0.0.0.0".
    int GetSockName(std::string& address) override;
    // Hands the data to the transport in pieces of at most the chunk size, scrambled
    // when scrambling is on; each piece is sent whole. Returns length, or the first
    // negative result.
    int Send(const char* data, int length) override;
    // One receive call; with scrambling on, the bytes received are unscrambled (a
    // MSG_PEEK read does not advance the receive position).
    int Read(char* buffer, int size, int flags) override;
    // Send, with its result as the count; true when everything went.
    bool SendExact(const char* data, int length, int* sent) override;
    // The plain or the tunnel's exact read; with scrambling on, the bytes received are
    // unscrambled.
    bool ReadExact(char* buffer, int length, int* received) override;

    // Configures the transport from the record and keeps it (not owned) for Connect;
    // null changes nothing. A tunnel record (kinds 1 and 5) sets up the tunnel part and
    // hands it the logger; a record of any other kind turns the tunnel off.
    void SetProxySupport(ProxySupport* record);
    ProxySupport* GetProxySupport() const { return support; }

    // CONNECT to host:port through the HTTP proxy, connecting to the proxy first when
    // the socket is not connected yet. 0 when the proxy answered 200; -407 when it
    // wants (other) credentials, with the socket re-created unconnected; -50 to -54
    // for unreadable answers, -60, -61, -70 to -72 for requests that cannot be made,
    // -code for other HTTP status codes, a positive number when sending failed, or
    // the failure of the connect to the proxy.
    int ProxyConnect(const char* host, std::uint16_t port, const std::string& proxyHost,
                     int proxyPort, const std::string& proxyUser, const std::string& proxyPassword);
    // ProxyConnect to the SOCKS relay, then the SOCKS conversation for host:port over
    // that connection (version as set by SetProxySupport; `relayKind` is not used).
    int SocksViaProxyConnect(const char* host, std::uint16_t port, const std::string& proxyHost,
                             int proxyPort, const std::string& proxyUser,
                             const std::string& proxyPassword, const std::string& socksHost,
                             int socksPort, int relayKind, const std::string& socksUser,
                             const std::string& socksPassword);

    // Largest piece handed to the transport at once, kept within 1..kSendBufferSize.
    void SetChunkSize(int bytes);
    int ChunkSize() const { return chunkSize; }

    // Copies kScramblePadSize bytes of pad, each XOR-ed with mask (the form the pad is
    // stored in), turns scrambling on and starts both directions at pad byte 0.
    void SetScramblePad(const unsigned char* pad, unsigned char mask);
    bool ScrambleOn() const { return scrambleOn != 0; }

    // Text of the calling thread's last tunnel failure; empty while there was none.
    std::string GetErrorText() override;
    // The tunnel is in use: its proxy kind is not -1.
    bool TunnelActive() const;

    // Bounds every wait for a proxy's answer (milliseconds, at least 1).
    void SetProxyTimeout(int milliseconds) { proxyTimeoutMs = milliseconds > 0 ? milliseconds : 1; }

    // 0 idle, 1 NTLM asked for without a challenge, 2 challenge received, 3 final
    // message sent.
    int NtlmState() const { return ntlmState; }
    const std::uint8_t* NtlmChallenge() const { return ntlmChallenge; }

    // 0 none configured, 1 Basic, 8 NTLM; any other value is unknown. The strategy
    // writes the remembered scheme before connecting and reads it back after a success.
    int proxyAuthScheme = 1;

private:
    enum class LineRead { kOk, kFailed };

    void LogExt(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int SendChunk(const char* data, int length);
    // Makes the tunnel's recorded cause the thread's last socket error.
    void NoteTunnelFailure();
    // XOR with the pad from position *position on, advancing it.
    void Scramble(char* bytes, int length, std::uint64_t& position) const;

    // One CONNECT request and its answer; ProxyConnect adds the NTLM continuation.
    int ProxyRequest(const char* host, std::uint16_t port, const std::string& proxyHost,
                     int proxyPort, const std::string& proxyUser, const std::string& proxyPassword);
    // Appends the authorisation header of proxyAuthScheme; 0 or the failure code.
    int AppendAuthHeader(std::string& request, const std::string& proxyUser,
                         const std::string& proxyPassword);
    // The proxy's answer: its status code, 0 when an NTLM challenge arrived, or a
    // negative failure.
    int ParseProxyResponse();
    // Reads the answer a line at a time into `parser`, and skips the body it names.
    int ReadProxyAnswer(ProxyAnswerParser& parser, std::int64_t deadlineMs);
    LineRead ReadProxyLine(std::string& line, std::int64_t deadlineMs);
    bool DiscardProxyBody(std::int64_t length, std::int64_t deadlineMs);
    // Waits until the plain handle is readable; false (last error "timed out") when
    // the deadline passes first.
    bool WaitReadable(std::int64_t deadlineMs);

    ProxySupport* support = nullptr;
    char sendBuffer[kSendBufferSize];
    int chunkSize = kSendBufferSize;
    std::uint8_t scrambleOn = 0;
    unsigned char scramblePad[kScramblePadSize] = {};
    // Byte counts of each direction; wide so a long session never wraps them.
    std::uint64_t recvPadPos = 0;
    std::uint64_t sendPadPos = 0;
    int ntlmState = 0;
    std::uint8_t ntlmChallenge[8] = {};
    int proxyTimeoutMs = kDefaultProxyTimeoutMs;
};
