#include "net/ExtVSocket.h"

#include <sys/socket.h>

#include <cstdarg>
#include <cstring>

#include "net/ScramblePad.h"
#include "platform/SocketError.h"

static_assert(ExtVSocket::kScramblePadSize == kScramblePadSize,
              "the socket holds the whole shared pad");

ExtVSocket::ExtVSocket() : TunnelerSocket(0) {
    // No tunnel until a tunnel record says otherwise.
    tunneler->SetProxyKind(-1);
}

ExtVSocket::~ExtVSocket() = default;

bool ExtVSocket::TunnelActive() const {
    return tunneler->GetProxyKind() != -1;
}

int ExtVSocket::Connect(const char* host, std::uint16_t port) {
    if (TunnelActive()) {
        LogExt("Connect: TUNNELER");
        // Set late too: a logger stored after the record still reaches the fetches.
        tunneler->SetLogger(LoggerHolder());
        return TunnelerSocket::Connect(host, port);
    }
    const ProxySupport::Mode kind = support != nullptr ? support->Kind() : ProxySupport::kDirect;
    LogExt("Connect: proxy support = %d", static_cast<int>(kind));
    // A record whose class lacks the fields its kind needs would otherwise connect
    // straight past the proxy or relay the caller asked for. (A tunnel record turns the
    // tunnel on in SetProxySupport; one that did not is no tunnel record.)
    auto* proxied = dynamic_cast<ProxyDirectSupport*>(support);
    bool fits = true;
    switch (kind) {
        case ProxySupport::kProxyDirect:
        case ProxySupport::kProxyPortForward:
            fits = proxied != nullptr;
            break;
        case ProxySupport::kPortForward:
            fits = dynamic_cast<SocksSupport*>(support) != nullptr;
            break;
        case ProxySupport::kTunneler:
        case ProxySupport::kTunnelerProxy:
            fits = false;
            break;
        default:
            break;
    }
    int result;
    if (!fits) {
        LogExt("Connect: -ERROR- record of kind %d lacks its settings", static_cast<int>(kind));
        platform::WSASetLastError(platform::kWsaEinval);
        result = -1;
    } else if (kind == ProxySupport::kProxyDirect) {
        proxied->SetKind(ProxySupport::kDirect);
        result = ProxyConnect(host, port, proxied->HttpProxyHost(), proxied->HttpProxyPort(),
                              proxied->HttpProxyUser(), proxied->HttpProxyPassword());
        if (result != 0) {
            proxied->SetKind(ProxySupport::kProxyDirect);
        }
    } else if (kind == ProxySupport::kProxyPortForward) {
        proxied->SetKind(ProxySupport::kPortForward);
        result = SocksViaProxyConnect(
            host, port, proxied->HttpProxyHost(), proxied->HttpProxyPort(),
            proxied->HttpProxyUser(), proxied->HttpProxyPassword(), proxied->RelayHost(),
            proxied->RelayPort(), proxied->RelayKind(), proxied->User(), proxied->Password());
        if (result != 0) {
            proxied->SetKind(ProxySupport::kProxyPortForward);
        }
    } else {
        // Plain TCP, or the SOCKS relay when SetProxySupport set a SOCKS version.
        result = SocksConnect(host, port);
    }
    LogExt("Connect: ret = %d", result);
    return result;
}

void ExtVSocket::Close() {
    if (TunnelActive()) {
        TunnelerSocket::Close();
        return;
    }
    VSocket::Close();
}

bool ExtVSocket::Shutdown() {
    // The session shuts the socket down to end its blocked reader; over the tunnel that
    // reader waits on the tunnel's ring, not on the plain handle.
    if (TunnelActive()) {
        ShutdownReads();
    }
    return VSocket::Shutdown();
}

int ExtVSocket::GetPeerName(std::string& address) {
    if (TunnelActive()) {
        return TunnelerSocket::GetPeerName(address);
    }
    return VSocket::GetPeerName(address);
}

int ExtVSocket::GetSockName(std::string& address) {
    if (TunnelActive()) {
        return TunnelerSocket::GetSockName(address);
    }
    return VSocks5::GetSockName(address);
}

std::string ExtVSocket::GetErrorText() {
    return TunnelerSocket::GetErrorText();
}

int ExtVSocket::Send(const char* data, int length) {
    if (length < 0 || (data == nullptr && length > 0)) {
        platform::WSASetLastError(platform::kWsaEinval);
        return -1;
    }
    // Nothing stays buffered between calls, so every call starts a fresh chunk and the
    // pieces are simply consecutive slices of the caller's data.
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
    if (TunnelActive()) {
        // The tunnel takes the whole piece or fails; the failure's cause becomes the
        // thread's last error for callers that read that.
        int result = TunnelerSocket::Send(source, length);
        if (result < 0) {
            NoteTunnelFailure();
        }
        return result;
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
    int result;
    if (TunnelActive()) {
        result = TunnelerSocket::Read(buffer, size, flags);
        if (result < 0) {
            NoteTunnelFailure();
        }
    } else {
        result = VSocket::Read(buffer, size, flags);
    }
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
    bool ok;
    if (TunnelActive()) {
        ok = TunnelerSocket::ReadExact(buffer, length, &count);
    } else {
        ok = VSocket::ReadExact(buffer, length, &count);
    }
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
    switch (record->Kind()) {
        case ProxySupport::kTunneler:
        case ProxySupport::kTunnelerProxy:
            if (auto* tunnel = dynamic_cast<TunnelerSupport*>(record)) {
                SetTunnelServer(tunnel->RelayHost(), tunnel->RelayPort());
                SetTarget(tunnel->ServerHost(), tunnel->ServerPort());
                if (tunnel->Kind() == ProxySupport::kTunnelerProxy) {
                    SetTunnelProxy(tunnel->ProxyHost(), tunnel->ProxyPort());
                }
                SetProxyKind(tunnel->ProxyKind());
                SetThreadFlags(tunnel->ThreadFlags(), true);
                SetInfo(tunnel->Info());
                SetNoEndpoint(tunnel->NoEndpoint() != 0);
                SetSto(tunnel->Sto());
                SetRer(tunnel->Rer() != 0);
                if (tunnel->Kind() == ProxySupport::kTunnelerProxy && !tunnel->User().empty()) {
                    tunneler->SetProxyCredentials(tunnel->User(), tunnel->Password());
                }
                tunneler->SetLogger(LoggerHolder());
            }
            break;
        case ProxySupport::kPortForward:
        case ProxySupport::kProxyPortForward:
            if (auto* socks = dynamic_cast<SocksSupport*>(record)) {
                SetSocksUser(socks->User());
                SetSocksPassword(socks->Password());
                SetSocksPort(socks->RelayPort());
                SetSocksHost(socks->RelayHost());
                SetSocksVersion(socks->RelayKind());
                SetSocksAuth(socks->UseAuth());
            }
            SetProxyKind(-1);
            break;
        default:
            // A record of a way without the tunnel (a credentials round after a tunnel
            // attempt on the same socket) must not leave the tunnel on.
            SetProxyKind(-1);
            break;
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

void ExtVSocket::NoteTunnelFailure() {
    // The tunnel keeps its cause in the calling thread's error record; callers of the
    // sockets library's last error should see it there.
    int code = tunneler->GetLastError();
    if (code != 0) {
        platform::WSASetLastError(-code);
    } else if (platform::WSAGetLastError() == 0) {
        platform::WSASetLastError(platform::kWsaEconnaborted);
    }
}

void ExtVSocket::LogExt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogWithPrefix("[extvs]", format, args);
    va_end(args);
}
