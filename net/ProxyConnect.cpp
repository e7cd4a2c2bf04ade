// ExtVSocket's ways through an HTTP proxy: the CONNECT request with Basic or NTLM
// proxy authentication, and a SOCKS relay reached through such a proxy.
//
// The proxy's answer is hostile input: ProxyAnswerParser (net/ProxyAnswer.h) bounds its
// lines, header lines and the body to skip, and the whole answer to one request must
// arrive within proxyTimeoutMs. Nothing past the answer's last byte is ever read, so
// after a 200 the stream belongs entirely to whatever the tunnel carries.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "net/ExtVSocket.h"
#include "net/ProxyAnswer.h"
#include "net/ProxyAuth.h"
#include "platform/Debug.h"
#include "platform/SocketError.h"

namespace {

constexpr std::size_t kMaxRequestSize = 64 * 1024;
constexpr std::size_t kMaxLineSize = ProxyAnswerParser::kMaxLineSize;
// ProxyRequest's results above every HTTP status code: kSendFailed + x stands for a
// failed send, which ProxyConnect returns as the positive x.
constexpr int kSendFailed = 1000;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A host that would end the request line or start a header of its own.
bool HostFitsRequestLine(const char* host) {
    if (host == nullptr || *host == '\0') {
        return false;
    }
    for (const char* p = host; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

int ExtVSocket::ProxyConnect(const char* host, std::uint16_t port, const std::string& proxyHost,
                             int proxyPort, const std::string& proxyUser,
                             const std::string& proxyPassword) {
    int code = ProxyRequest(host, port, proxyHost, proxyPort, proxyUser, proxyPassword);
    if (code == 0 && ntlmState == 2) {
        // A challenge has just arrived: the final NTLM message goes on the same
        // connection, which is still open, so the request skips the connect.
        code = ProxyRequest(host, port, proxyHost, proxyPort, proxyUser, proxyPassword);
        if (code == 0 && ntlmState == 2) {
            // A second challenge answers the final message: the proxy refuses it. Asking
            // again would go on for as long as the proxy likes; start over instead.
            LogExt("PDC: -ERROR- NTLM challenge after the final message");
            ntlmState = 0;
            code = 407;
        }
    }
    if (code == 407) {
        // A fresh, unconnected handle for the next try, perhaps with credentials.
        Create();
        return -407;
    }
    if (code == 200) {
        return 0;
    }
    if (code >= kSendFailed) {
        return code - kSendFailed;
    }
    return code > 0 ? -code : code;
}

int ExtVSocket::ProxyRequest(const char* host, std::uint16_t port, const std::string& proxyHost,
                             int proxyPort, const std::string& proxyUser,
                             const std::string& proxyPassword) {
    LogExt("PDC");
    std::string peer;
    if (handle < 0 || (VSocket::GetPeerName(peer) != 0 &&
                       platform::WSAGetLastError() == platform::kWsaEnotconn)) {
        LogExt("PDC: Connecting to proxy ...");
        int connected = VSocket::Connect(proxyHost.c_str(), static_cast<std::uint16_t>(proxyPort));
        if (connected != 0) {
            return connected;
        }
    }
    if (!HostFitsRequestLine(host)) {
        LogExt("PDC: -ERROR- invalid destination host");
        platform::WSASetLastError(platform::kWsaEinval);
        return -61;
    }

    std::string request =
        "CONNECT " + std::string(host) + ":" + std::to_string(port) + " HTTP/1.0\r\n";
    LogExt("PDC: try auth <%d> <%s>:<PASSWORD SIZE %zu>", proxyAuthScheme, proxyUser.c_str(),
           proxyPassword.size());
    int header = AppendAuthHeader(request, proxyUser, proxyPassword);
    if (header < 0) {
        return header;
    }
    request += "Proxy-Connection: Keep-Alive\r\n\r\n";
    if (request.size() > kMaxRequestSize) {
        LogExt("PDC: -ERROR- request longer than %zu bytes", kMaxRequestSize);
        platform::WSASetLastError(platform::kWsaEmsgsize);
        return -61;
    }

    LogExt("PDC: send CONNECT <%s>:<%d> to proxy", host, static_cast<int>(port));
    // One request, sent whole: a short send would leave the proxy waiting for the rest.
    for (std::size_t sent = 0; sent < request.size();) {
        int result = VSocket::Send(request.data() + sent, static_cast<int>(request.size() - sent));
        if (result <= 0) {
            LogExt("PDC: -ERROR- send fail");
            return kSendFailed + (result < 0 ? -result : 1);
        }
        sent += static_cast<std::size_t>(result);
    }
    return ParseProxyResponse();
}

int ExtVSocket::AppendAuthHeader(std::string& request, const std::string& proxyUser,
                                 const std::string& proxyPassword) {
    switch (proxyAuthScheme) {
        case 0:
            LogExt("PDC: no proxy auth yet configured");
            return 0;
        case 1: {
            std::string encoded = proxyauth::Base64Encode(proxyUser + ":" + proxyPassword);
            if (encoded.empty()) {
                return -60;
            }
            request += "Proxy-authorization: Basic " + encoded + "\r\n";
            return 0;
        }
        case 8:
            break;
        default:
            LogExt("PDC: -ERROR- Unknown proxy auth");
            return 0;
    }

    if (ntlmState == 3) {
        LogExt("PDC: doNTLM 3");
        return 0;
    }
    std::vector<std::uint8_t> message;
    int encodeFailure;
    if (ntlmState == 2) {
        LogExt("PDC: doNTLM 2");
        if (!proxyauth::NtlmType3Message(proxyUser, proxyPassword, ntlmChallenge, message)) {
            LogExt("PDC: -ERROR- NTLM user and domain too long");
            return -71;
        }
        ntlmState = 3;
        encodeFailure = -72;
    } else {
        LogExt("PDC: NTLM 1");
        message = proxyauth::NtlmType1Message();
        encodeFailure = -70;
    }
    std::string encoded = proxyauth::Base64Encode(message.data(), message.size());
    if (encoded.empty()) {
        return encodeFailure;
    }
    request += "Proxy-authorization: NTLM " + encoded + "\r\n";
    return 0;
}

bool ExtVSocket::WaitReadable(std::int64_t deadlineMs) {
    for (;;) {
        std::int64_t left = deadlineMs - NowMs();
        if (left <= 0) {
            platform::WSASetLastError(platform::kWsaEtimedout);
            return false;
        }
        pollfd p{handle, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            platform::SetLastSocketErrorFromErrno();
            return false;
        }
        if (r > 0) {
            // Readable, closed or failed: the receive call tells which.
            return true;
        }
    }
}

ExtVSocket::LineRead ExtVSocket::ReadProxyLine(std::string& line, std::int64_t deadlineMs) {
    line.clear();
    char buffer[2048];
    while (line.size() < kMaxLineSize) {
        if (!WaitReadable(deadlineMs)) {
            return LineRead::kFailed;
        }
        // Look first, then take exactly up to the line end: the bytes after the answer
        // stay in the stream for whatever the tunnel carries.
        std::size_t room = kMaxLineSize - line.size();
        int want = static_cast<int>(room < sizeof buffer ? room : sizeof buffer);
        int seen = VSocket::Read(buffer, want, MSG_PEEK);
        if (seen <= 0) {
            return LineRead::kFailed;
        }
        const void* end = std::memchr(buffer, '\n', static_cast<std::size_t>(seen));
        int take =
            end != nullptr ? static_cast<int>(static_cast<const char*>(end) - buffer) + 1 : seen;
        int got = VSocket::Read(buffer, take, 0);
        if (got <= 0) {
            return LineRead::kFailed;
        }
        line.append(buffer, static_cast<std::size_t>(got));
        if (end != nullptr && got == take) {
            return LineRead::kOk;
        }
    }
    return LineRead::kFailed;
}

bool ExtVSocket::DiscardProxyBody(std::int64_t length, std::int64_t deadlineMs) {
    char buffer[4096];
    while (length > 0) {
        if (!WaitReadable(deadlineMs)) {
            return false;
        }
        int want = static_cast<int>(length < static_cast<std::int64_t>(sizeof buffer)
                                        ? length
                                        : static_cast<std::int64_t>(sizeof buffer));
        int got = VSocket::Read(buffer, want, 0);
        if (got <= 0) {
            return false;
        }
        length -= got;
    }
    return true;
}

int ExtVSocket::ParseProxyResponse() {
    ProxyAnswerParser parser(proxyAuthScheme, ntlmState, ntlmChallenge,
                             [this](const std::string& text) { LogExt("%s", text.c_str()); });
    const int result = ReadProxyAnswer(parser, NowMs() + proxyTimeoutMs);
    // The answer's demands stand even when it was cut short after them.
    proxyAuthScheme = parser.AuthScheme();
    ntlmState = parser.NtlmState();
    std::memcpy(ntlmChallenge, parser.Challenge(), sizeof ntlmChallenge);
    return result;
}

int ExtVSocket::ReadProxyAnswer(ProxyAnswerParser& parser, std::int64_t deadlineMs) {
    std::string line;
    for (bool first = true;; first = false) {
        if (ReadProxyLine(line, deadlineMs) != LineRead::kOk) {
            if (first) {
                LogExt("PDC: -ERROR- no status line: error = %d", platform::WSAGetLastError());
                return -50;
            }
            // An answer cut short leaves no telling what the next byte belongs to.
            LogExt("PDC: -ERROR- header line not read: error = %d", platform::WSAGetLastError());
            return -53;
        }
        if (!first) {
            platform::OutputDebugString(line);
        }
        switch (parser.Feed(line)) {
            case ProxyAnswerParser::Next::kLine:
                continue;
            case ProxyAnswerParser::Next::kSkipBody:
                if (!DiscardProxyBody(parser.BodyLength(), deadlineMs)) {
                    LogExt("PDC: -ERROR- body not read: error = %d", platform::WSAGetLastError());
                    return -54;
                }
                return parser.Result();
            case ProxyAnswerParser::Next::kDone:
                return parser.Result();
        }
    }
}

int ExtVSocket::SocksViaProxyConnect(const char* host, std::uint16_t port,
                                     const std::string& proxyHost, int proxyPort,
                                     const std::string& proxyUser, const std::string& proxyPassword,
                                     const std::string& socksHost, int socksPort, int /*relayKind*/,
                                     const std::string& socksUser,
                                     const std::string& socksPassword) {
    LogExt("SS5PDC");
    int result = ProxyConnect(socksHost.c_str(), static_cast<std::uint16_t>(socksPort), proxyHost,
                              proxyPort, proxyUser, proxyPassword);
    if (result != 0) {
        return result;
    }
    SetSocksUser(socksUser);
    SetSocksPassword(socksPassword);
    SetSocksAuth(1);
    LogExt("SS5PDC: auth <%s>:<PASSWORD SIZE %zu>", socksUser.c_str(), socksPassword.size());
    return Negotiate(host, port);
}
