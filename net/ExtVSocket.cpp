#include "net/ExtVSocket.h"

#include <sys/socket.h>

#include <cstdarg>
#include <cstring>

#include "platform/SocketError.h"

ExtVSocket::ExtVSocket() = default;

ExtVSocket::~ExtVSocket() = default;

int ExtVSocket::Connect(const char* host, std::uint16_t port) {
    int kind = support != nullptr ? support->Kind() : ProxySupport::kDirect;
    LogExt("Connect: proxy support = %d", kind);
    int result;
    switch (kind) {
        case ProxySupport::kTunneler:
        case ProxySupport::kPortForward:
        case ProxySupport::kProxyDirect:
        case ProxySupport::kProxyPortForward:
        case ProxySupport::kTunnelerProxy:
            // Connecting directly would bypass the proxy or relay the strategy chose
            // and report a path as working that was never tried.
            LogExt("Connect: proxy support %d not available", kind);
            platform::WSASetLastError(platform::kWsaEopnotsupp);
            result = -1;
            break;
        default:
            result = SocksConnect(host, port);
            break;
    }
    LogExt("Connect: ret = %d", result);
    return result;
}

int ExtVSocket::Send(const char* data, int length) {
    if (length < 0 || (data == nullptr && length > 0)) {
        platform::WSASetLastError(platform::kWsaEinval);
        return -1;
    }
    for (int offset = 0; offset < length;) {
        int piece = length - offset < chunkSize ? length - offset : chunkSize;
        int result = SendChunk(data + offset, piece);
        if (result < 0) {
            return result;
        }
        offset += piece;
    }
    return length;
}

int ExtVSocket::SendChunk(const char* data, int length) {
    const char* source = data;
    if (scrambleOn) {
        // The caller's bytes are const: scramble a copy.
        std::memcpy(sendBuffer, data, static_cast<size_t>(length));
        Scramble(sendBuffer, length, sendPadPos);
        source = sendBuffer;
    }
    // A short send would silently drop the tail of the stream (and, scrambled, put
    // the two sides' pad positions out of step), so each piece goes out whole.
    for (int sent = 0; sent < length;) {
        int result = VSocket::Send(source + sent, length - sent);
        if (result < 0) {
            return result;
        }
        if (result == 0) {
            platform::WSASetLastError(platform::kWsaEconnaborted);
            return -1;
        }
        sent += result;
    }
    return length;
}

int ExtVSocket::Read(char* buffer, int size, int flags) {
    int result = VSocket::Read(buffer, size, flags);
    if (scrambleOn && result > 0) {
        if ((flags & MSG_PEEK) != 0) {
            // The same bytes arrive again with the next read.
            std::uint64_t position = recvPadPos;
            Scramble(buffer, result, position);
        } else {
            Scramble(buffer, result, recvPadPos);
        }
    }
    return result;
}

bool ExtVSocket::SendExact(const char* data, int length, int* sent) {
    int result = Send(data, length);
    if (sent != nullptr) {
        *sent = result;
    }
    return result == length;
}

bool ExtVSocket::ReadExact(char* buffer, int length, int* received) {
    int count = 0;
    bool ok = VSocket::ReadExact(buffer, length, &count);
    if (scrambleOn && count > 0) {
        // Only what arrived: the rest of the buffer was never part of the stream.
        Scramble(buffer, count, recvPadPos);
    }
    if (received != nullptr) {
        *received = count;
    }
    return ok;
}

void ExtVSocket::SetProxySupport(ProxySupport* record) {
    if (record == nullptr) {
        return;
    }
    support = record;
}

void ExtVSocket::SetChunkSize(int bytes) {
    if (bytes < 1) {
        bytes = 1;
    } else if (bytes > kSendBufferSize) {
        bytes = kSendBufferSize;
    }
    chunkSize = bytes;
}

void ExtVSocket::SetScramblePad(const unsigned char* pad, unsigned char mask) {
    if (pad == nullptr) {
        return;
    }
    for (int i = 0; i < kScramblePadSize; ++i) {
        scramblePad[i] = static_cast<unsigned char>(pad[i] ^ mask);
    }
    recvPadPos = 0;
    sendPadPos = 0;
    scrambleOn = 1;
}

void ExtVSocket::Scramble(char* bytes, int length, std::uint64_t& position) const {
    for (int i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^
                                     scramblePad[position % kScramblePadSize]);
        ++position;
    }
}

void ExtVSocket::LogExt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogWithPrefix("[extvs]", format, args);
    va_end(args);
}
