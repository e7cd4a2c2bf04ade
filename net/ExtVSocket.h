// The socket that the connection strategy creates for every attempt and that the RFB
// session then reads and writes. A proxy-support record chooses the way to the
// server; on top of the transport it adds chunked sending and the optional stream
// scrambling. The tunnel and HTTP proxy transports are not part of this class: a
// record that asks for one is refused by Connect instead of connecting directly.
//
// Threads: one thread at a time while connecting (the strategy's worker). Once
// connected, one thread may read while another writes: the receive direction owns
// recvPadPos, the send direction owns sendBuffer and sendPadPos, so no lock is
// taken; concurrent Send calls must be serialised by the caller. SetScramblePad and
// SetChunkSize are called before the traffic starts.
#pragma once

#include <cstdint>
#include <string>

#include "net/ProxySupport.h"
#include "net/VSocks5.h"

class ExtVSocket : public virtual VSocks5 {
public:
    static constexpr int kSendBufferSize = 8192;
    static constexpr int kScramblePadSize = 512;

    ExtVSocket();
    ~ExtVSocket() override;

    // Logs the record's kind and the result. Kind 0 (or no record) connects through
    // the VSocks5 part; the proxy kinds give -1 with last error "operation not
    // supported" because their transports are not built in.
    int Connect(const char* host, std::uint16_t port) override;
    // Hands the data to the transport in pieces of at most the chunk size, scrambled
    // when scrambling is on; each piece is sent whole. Returns length, or the first
    // negative result.
    int Send(const char* data, int length) override;
    // One receive call; with scrambling on, the bytes received are unscrambled (a
    // MSG_PEEK read does not advance the receive position).
    int Read(char* buffer, int size, int flags) override;
    // Send, with its result as the count; true when everything went.
    bool SendExact(const char* data, int length, int* sent) override;
    // The plain exact read; with scrambling on, the bytes received are unscrambled.
    bool ReadExact(char* buffer, int length, int* received) override;

    // Keeps the record (not owned) for Connect; null changes nothing.
    void SetProxySupport(ProxySupport* record);
    ProxySupport* GetProxySupport() const { return support; }

    // Largest piece handed to the transport at once, kept within 1..kSendBufferSize.
    void SetChunkSize(int bytes);
    int ChunkSize() const { return chunkSize; }

    // Copies kScramblePadSize bytes of pad, each XOR-ed with mask (the form the pad is
    // stored in), turns scrambling on and starts both directions at pad byte 0.
    void SetScramblePad(const unsigned char* pad, unsigned char mask);
    bool ScrambleOn() const { return scrambleOn != 0; }

    // Text of the last proxy failure; empty while no proxy transport is built in.
    std::string GetErrorText() const { return std::string(); }

    // 0 none configured, 1 Basic, 8 NTLM. The strategy writes the remembered scheme
    // before connecting and reads it back after a success.
    int proxyAuthScheme = 1;

private:
    void LogExt(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int SendChunk(const char* data, int length);
    // XOR with the pad from position *position on, advancing it.
    void Scramble(char* bytes, int length, std::uint64_t& position) const;

    ProxySupport* support = nullptr;
    char sendBuffer[kSendBufferSize];
    int chunkSize = kSendBufferSize;
    std::uint8_t scrambleOn = 0;
    unsigned char scramblePad[kScramblePadSize] = {};
    // Byte counts of each direction; wide so a long session never wraps them.
    std::uint64_t recvPadPos = 0;
    std::uint64_t sendPadPos = 0;
};
