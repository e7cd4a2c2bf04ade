#include "net/HTTPTunneler.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "log/logger.h"
#include "net/Browser.h"
#include "platform/Debug.h"
#include "platform/Sync.h"

namespace {

// The server's "Timeout=" is in seconds and the request time-out is twice it; a server
// cannot make one request wait longer than two hours.
constexpr int kMaxSessionTimeoutSeconds = 3600;
// Causes of failed requests that carry no HTTP code: the server could not be reached, or
// the transfer ran out of time. The mappings below turn them into socket errors.
constexpr int kCauseCannotConnect = -12029;
constexpr int kCauseTimeout = -12002;
constexpr int kCauseNameNotResolved = -12007;

// A request that the closing socket gave up on ends as a connection aborted locally.
constexpr int kCauseCancelled = -10053;
// A second close of a session whose close request already went: "already done".
constexpr int kCloseAlreadySent = -10037;

// A long poll that expires sooner than this is polled again only after as long a pause.
constexpr std::chrono::milliseconds kQuickExpiry{100};

// Open, close and recv post "msg=" and its terminator.
const char kEmptyBody[] = "msg=";
constexpr int kEmptyBodyLength = 5;

int NegatedMagnitude(int value) {
    return value == INT_MIN ? -INT_MAX : (value < 0 ? value : -value);
}

bool IsUnreachableCause(int r) {
    return r == -407 || r == kCauseCannotConnect || r == kCauseNameNotResolved ||
           r == kCauseTimeout || r == -403 || r == -100;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// HTTPTunneler

HTTPTunneler::HTTPTunneler() = default;

HTTPTunneler::~HTTPTunneler() = default;

void HTTPTunneler::SetTarget(const std::string& host, int port) {
    targetHost = host;
    targetPort = port;
    noEndpoint = false;
}

void HTTPTunneler::SetServer(const std::string& host, int port) {
    serverHost = host;
    serverPort = port;
}

void HTTPTunneler::SetProxy(const std::string& host, int port) {
    platform::CriticalSectionGuard guard(sessionLock);
    proxyHost = host;
    proxyPort = port;
}

void HTTPTunneler::SetProxyKind(int kind) {
    platform::CriticalSectionGuard guard(sessionLock);
    proxyKind = kind;
}

int HTTPTunneler::GetProxyKind() const {
    platform::CriticalSectionGuard guard(sessionLock);
    return proxyKind;
}

void HTTPTunneler::SetNoEndpoint(bool flag) {
    noEndpoint = flag;
}

void HTTPTunneler::SetRer(bool flag) {
    rer = flag;
}

void HTTPTunneler::SetInfo(const std::string& text) {
    info = text;
}

void HTTPTunneler::SetSto(int value) {
    sto = value;
}

void HTTPTunneler::SetProxyCredentials(const std::string& user, const std::string& password) {
    proxyUser = user;
    proxyPassword = password;
}

void HTTPTunneler::SetLogger(logger** holder) {
    logHolder = holder;
}

std::string HTTPTunneler::GetTarget() const {
    return targetHost;
}

// --- errors, one record per calling thread

TunnelerError* HTTPTunneler::SetError(int kind, int code, const std::string& step,
                                      const std::string& text) {
    auto record = std::make_unique<TunnelerError>(kind, code, step, text);
    TunnelerError* raw = record.get();
    platform::CriticalSectionGuard guard(errorLock);
    errors[platform::CurrentThreadId()] = std::move(record);
    return raw;
}

TunnelerError* HTTPTunneler::GetError() {
    platform::CriticalSectionGuard guard(errorLock);
    auto it = errors.find(platform::CurrentThreadId());
    return it == errors.end() ? nullptr : it->second.get();
}

int HTTPTunneler::GetLastError() {
    platform::CriticalSectionGuard guard(errorLock);
    auto it = errors.find(platform::CurrentThreadId());
    return it == errors.end() ? 0 : it->second->sockError;
}

void HTTPTunneler::ClearError() {
    platform::CriticalSectionGuard guard(errorLock);
    errors.erase(platform::CurrentThreadId());
}

std::string HTTPTunneler::GetErrorText() {
    platform::CriticalSectionGuard guard(errorLock);
    auto it = errors.find(platform::CurrentThreadId());
    return it == errors.end() ? std::string() : it->second->Text();
}

void HTTPTunneler::SetSockError(int value) {
    platform::CriticalSectionGuard guard(errorLock);
    auto it = errors.find(platform::CurrentThreadId());
    if (it != errors.end()) {
        it->second->sockError = value;
    }
}

// --- observers

std::string HTTPTunneler::Sid() {
    platform::CriticalSectionGuard guard(sessionLock);
    return sid;
}

int HTTPTunneler::ClientSeq() {
    platform::CriticalSectionGuard guard(sessionLock);
    return clientSeq;
}

int HTTPTunneler::ServerSeq() {
    platform::CriticalSectionGuard guard(sessionLock);
    return serverSeq;
}

int HTTPTunneler::RequestTimeoutMs() {
    platform::CriticalSectionGuard guard(sessionLock);
    return requestTimeout;
}

void HTTPTunneler::Log(const char* format, ...) {
    if (logHolder == nullptr || *logHolder == nullptr) {
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    unsigned long id =
        static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this) & 0xFFFFFFFFu);
    (*logHolder)->Info("[tunneler][%08lX] %s", id, text);
}

// --- the request

std::string HTTPTunneler::UrlStart(const char* verb) {
    std::string host = TunnelUrlHost(serverHost);
    if (host.empty()) {
        return std::string();
    }
    int count = 0;
    {
        platform::CriticalSectionGuard guard(sessionLock);
        requestCount = requestCount == INT_MAX ? 1 : requestCount + 1;
        count = requestCount;
    }
    return "http://" + host + ":" + std::to_string(serverPort) + "/hc/" + MakeTunnelToken(count) +
           "/" + verb + "?";
}

void HTTPTunneler::ResetSession(const std::string& ofSid) {
    platform::CriticalSectionGuard guard(sessionLock);
    // A session opened since the failing request started is not this one's to end.
    if (sid != ofSid) {
        return;
    }
    clientSeq = 0;
    serverSeq = 0;
    requestCount = 0;
    sid.clear();
    requestTimeout = kDefaultRequestTimeoutMs;
}

HTTPTunneler::Reply HTTPTunneler::Request(const std::string& url, const char* body, int bodyLength,
                                          char* payload, int payloadSize, int timeoutLimitMs,
                                          bool abortable) {
    platform::OutputDebugString("***********************");
    platform::OutputDebugString(url);
    platform::OutputDebugString("\n\n");

    Browser browser;
    browser.SetLogger(logHolder);
    browser.SetUrl(url);
    browser.SetPost();
    int postSize = bodyLength;
    browser.SetPostData(body, &postSize);
    int timeout = kDefaultRequestTimeoutMs;
    {
        platform::CriticalSectionGuard guard(sessionLock);
        timeout = requestTimeout;
    }
    if (timeoutLimitMs > 0 && timeoutLimitMs < timeout) {
        timeout = timeoutLimitMs;
    }
    browser.SetTimeout(timeout);
    if (abortable) {
        browser.SetCancelFlag(&transfersAborted);
    }
    ChooseProxy(browser);
    // The limit admits a full payload of the size the request announces plus the answer's
    // lines before it; a recv may announce more than bufLen.
    long long limit = static_cast<long long>(std::max(bufLen, payloadSize)) + 50;
    browser.SetSizeLimit(static_cast<int>(std::min<long long>(limit, INT_MAX)));
    browser.SetProxyCredentials(proxyUser, proxyPassword);

    int length = 0;
    std::unique_ptr<char, decltype(&std::free)> data(browser.Fetch(&length), &std::free);
    if (!data) {
        return FailedRequest(browser.Status(), browser.Detail());
    }
    return ReadAnswer(data.get(), length < 0 ? 0 : length, bodyLength, payload, payloadSize);
}

void HTTPTunneler::ChooseProxy(Browser& browser) {
    int kind = 0;
    std::string host;
    int port = 0;
    {
        platform::CriticalSectionGuard guard(sessionLock);
        kind = proxyKind;
        host = proxyHost;
        port = proxyPort;
    }
    if (kind == 1) {
        browser.UseNoProxy();
        return;
    }
    if (kind == 3) {
        browser.UseHttpProxy();
        browser.SetProxy(host + ":" + std::to_string(port));
        return;
    }
    char hostBuffer[260] = {0};
    int found = 0;
    int answer = browser.GetProxyForHost(serverHost.c_str(), hostBuffer,
                                         static_cast<int>(sizeof hostBuffer), &found, true);
    hostBuffer[sizeof hostBuffer - 1] = '\0';
    if (answer == 0) {
        platform::CriticalSectionGuard guard(sessionLock);
        proxyKind = 3;
        proxyHost = hostBuffer;
        proxyPort = found;
        browser.UseHttpProxy();
        browser.SetProxy(proxyHost + ":" + std::to_string(proxyPort));
    } else if (answer == 1 || answer < 0) {
        platform::CriticalSectionGuard guard(sessionLock);
        proxyKind = 1;
        browser.UseNoProxy();
    } else {
        browser.UseNoProxy();
    }
}

HTTPTunneler::Reply HTTPTunneler::FailedRequest(int status, int detail) {
    int errorKind = status == -12 ? 3 : (status <= -1 && status >= -14 ? 1 : -1);
    SetError(errorKind, detail, "sendHTTPRequest." + std::to_string(status < 0 ? -status : status));
    Reply reply;
    if (status == Browser::kStatusCancelled) {
        reply.result = kCauseCancelled;
    } else if (detail != 0 &&
               !(status == Browser::kStatusLimit && detail == CURLE_OPERATION_TIMEDOUT)) {
        reply.result = NegatedMagnitude(detail);
    } else if (status == Browser::kStatusLimit) {
        reply.result = kCauseTimeout;
    } else {
        // No HTTP code at all: -0 would read as success, so it counts as unreachable.
        reply.result = kCauseCannotConnect;
    }
    Log("request failed: status %d, detail %d", status, detail);
    return reply;
}

HTTPTunneler::Reply HTTPTunneler::ReadAnswer(const char* data, int length, int bodyLength,
                                             char* payload, int payloadSize) {
    const TunnelAnswer answer =
        SplitTunnelAnswer(data, static_cast<std::size_t>(length), payload != nullptr);
    Reply reply;
    reply.text = answer.text;
    if (payload == nullptr) {
        reply.result = bodyLength;
        return reply;
    }
    const std::size_t room = payloadSize > 0 ? static_cast<std::size_t>(payloadSize) : 0;
    const std::size_t copied = std::min(answer.payloadLength, room);
    if (copied > 0) {
        std::memcpy(payload, data + answer.payloadStart, copied);
    }
    // A server that sends more than the request announced breaks the protocol; the bytes
    // beyond `size` are dropped (the stream is then damaged, which the session notices)
    // rather than written past the caller's buffer.
    if (answer.payloadLength > copied) {
        Log("recv: server sent %zu bytes for a buffer of %zu, %zu dropped", answer.payloadLength,
            room, answer.payloadLength - copied);
        platform::OutputDebugString("Payload larger than the buffer: extra bytes dropped\n");
    }
    reply.result = static_cast<int>(copied);
    return reply;
}

// --- the operations

int HTTPTunneler::Open() {
    {
        platform::CriticalSectionGuard guard(sessionLock);
        if (!sid.empty()) {
            SetError(0, -10056, "connect.101");
            return -10056;
        }
    }
    pollingStopped = false;
    transfersAborted = false;
    std::string url = UrlStart("open");
    if (url.empty()) {
        SetError(0, -10022, "connect.100");
        return -10022;
    }
    url += "rer=" + std::string(rer ? "1" : "0");
    if (!noEndpoint) {
        url += "&endpoint=" + TunnelEndpointEscape(targetHost) + ":" + std::to_string(targetPort);
    }
    if (sto > 0) {
        url += "&sto=" + std::to_string(sto);
    }
    if (!info.empty()) {
        url += "&info=" + TunnelUrlEscape(info);
    }

    Reply reply = Request(url, kEmptyBody, kEmptyBodyLength, nullptr, 0);
    if (reply.text.empty() && reply.result < 0) {
        int r = reply.result;
        int mapped = r;
        if (r == -407 || r == -403) {
            mapped = -10061;
        } else if (r == kCauseCannotConnect || r == kCauseTimeout || r == -100) {
            mapped = -10065;
        } else if (r == kCauseNameNotResolved) {
            mapped = -10022;
        }
        SetSockError(mapped);
        return r;
    }
    // An empty answer, or one without a Sid, opens nothing: it fails as an answer
    // without status does.
    const TunnelFields fields = ParseTunnelFields(reply.text);
    int status = fields.status;
    if (status >= 0 && (!fields.sid || fields.sid->empty())) {
        status = -1;
    }
    if (status < 0) {
        SetError(4, status, "connect.102")->sockError =
            (status == -31 || status == -1) ? -10061 : status;
        return status;
    }
    platform::CriticalSectionGuard guard(sessionLock);
    sid = *fields.sid;
    closeSentFor.clear();
    if (fields.clientSeq) {
        clientSeq = *fields.clientSeq;
    }
    if (fields.serverSeq) {
        serverSeq = *fields.serverSeq;
    }
    if (fields.timeoutSeconds && *fields.timeoutSeconds > 0) {
        requestTimeout = std::min(*fields.timeoutSeconds, kMaxSessionTimeoutSeconds) * 2000;
    }
    return 0;
}

int HTTPTunneler::Close() {
    return CloseSession(0, true);
}

int HTTPTunneler::CloseWithin(int timeoutMs) {
    return CloseSession(timeoutMs > 0 ? timeoutMs : 1, false);
}

int HTTPTunneler::CloseSession(int timeoutLimitMs, bool abortable) {
    std::string current;
    {
        platform::CriticalSectionGuard guard(sessionLock);
        current = sid;
    }
    if (current.empty()) {
        SetError(0, -10057, "close.101");
        return -10057;
    }
    std::string url = UrlStart("close");
    if (url.empty()) {
        SetError(0, -10022, "close.100");
        return -10022;
    }
    url += "sid=" + TunnelUrlEscape(current);
    {
        // One close request per session, claimed before it goes: a close that failed or
        // is still under way on another thread (the reader ends the session it was told
        // is over) would only be repeated against the same server, and a silent server
        // would hold each repetition for a whole request time-out.
        platform::CriticalSectionGuard guard(sessionLock);
        if (closeSentFor == current) {
            SetError(0, kCloseAlreadySent, "close.103");
            return kCloseAlreadySent;
        }
        closeSentFor = current;
    }

    Reply reply = Request(url, kEmptyBody, kEmptyBodyLength, nullptr, 0, timeoutLimitMs, abortable);
    if (reply.result < 0) {
        SetSockError(IsUnreachableCause(reply.result) ? -10065 : reply.result);
        return reply.result;
    }
    const int status = ParseTunnelFields(reply.text).status;
    if (status < 0) {
        TunnelerError* error = SetError(4, status, "close.102");
        if (status == -503) {
            error->sockError = -10057;
            ResetSession(current);
        } else if (status == -1) {
            error->sockError = -10014;
        } else {
            error->sockError = status;
        }
        return status;
    }
    ResetSession(current);
    return 0;
}

int HTTPTunneler::Send(const char* data, int length) {
    std::string current;
    int cseq = 0;
    {
        platform::CriticalSectionGuard guard(sessionLock);
        current = sid;
        cseq = clientSeq;
    }
    if (current.empty()) {
        SetError(0, -10057, "send.101");
        return -10057;
    }
    if (length < 0 || (length > 0 && data == nullptr) || length > INT_MAX - 4) {
        SetError(0, -10022, "send.100");
        return -10022;
    }
    std::string url = UrlStart("send");
    if (url.empty()) {
        SetError(0, -10022, "send.100");
        return -10022;
    }
    url += "sid=" + TunnelUrlEscape(current) + "&cseq=" + std::to_string(cseq);
    std::vector<char> body(static_cast<std::size_t>(length) + 4);
    std::memcpy(body.data(), "msg=", 4);
    if (length > 0) {
        std::memcpy(body.data() + 4, data, static_cast<std::size_t>(length));
    }

    Reply reply = Request(url, body.data(), length + 4, nullptr, 0);
    if (reply.text.empty()) {
        if (reply.result < 0) {
            SetSockError(IsUnreachableCause(reply.result) ? -10065 : reply.result);
            return reply.result;
        }
        return length;
    }
    const TunnelFields fields = ParseTunnelFields(reply.text);
    const int status = fields.status;
    if (status < 0) {
        TunnelerError* error = SetError(4, status, "send.102");
        if (status == -513) {
            error->sockError = -10053;
            ResetSession(current);
        } else if (status == -31 || status == -1) {
            error->sockError = -10053;
        } else {
            error->sockError = status;
        }
        return status;
    }
    if (fields.clientSeq) {
        platform::CriticalSectionGuard guard(sessionLock);
        if (sid == current) {
            clientSeq = *fields.clientSeq;
        }
    }
    return length;
}

int HTTPTunneler::Receive(char* buffer, int size) {
    std::string current;
    int sseq = 0;
    {
        platform::CriticalSectionGuard guard(sessionLock);
        current = sid;
        sseq = serverSeq;
    }
    if (current.empty()) {
        SetError(0, -10057, "receive.101");
        return -10057;
    }
    if (buffer == nullptr || size <= 0) {
        SetError(0, -10022, "receive.100");
        return -10022;
    }
    std::string url = UrlStart("recv");
    if (url.empty()) {
        SetError(0, -10022, "receive.100");
        return -10022;
    }
    url += "sid=" + TunnelUrlEscape(current) + "&sseq=" + std::to_string(sseq) +
           "&buflen=" + std::to_string(size);

    Reply reply;
    if (!LongPoll(url, current, buffer, size, reply)) {
        SetError(0, -10057, "receive.101");
        return -10057;
    }
    return Received(reply, current);
}

bool HTTPTunneler::LongPoll(const std::string& url, const std::string& current, char* buffer,
                            int size, Reply& reply) {
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        reply = Request(url, kEmptyBody, kEmptyBodyLength, buffer, size);
        // Only an expiry without data is polled again: data that came with it is delivered.
        if (ParseTunnelFields(reply.text).status != -508 || reply.result != 0) {
            return true;
        }
        platform::OutputDebugString("HIT timeout. Retry ...\n");
        // A server that answers the poll at once must not make us spin.
        if (std::chrono::steady_clock::now() - started < kQuickExpiry) {
            platform::Sleep(static_cast<int>(kQuickExpiry.count()));
        }
        // The long poll goes on without limit while the session lives; once it has been
        // closed or reset, the reader must stop asking for it.
        platform::CriticalSectionGuard guard(sessionLock);
        if (sid != current || pollingStopped) {
            return false;
        }
    }
}

int HTTPTunneler::Received(const Reply& reply, const std::string& current) {
    const TunnelFields fields = ParseTunnelFields(reply.text);
    const int status = fields.status;
    const int n = reply.result;
    if (n > 0) {
        if (fields.serverSeq) {
            platform::CriticalSectionGuard guard(sessionLock);
            if (sid == current) {
                serverSeq = *fields.serverSeq;
            }
        }
        return n;
    }
    if (n == 0) {
        if (status == 0) {
            // The server says the endpoint is gone: the session ends here. Close first, so
            // that its own failure does not replace this thread's record of the reset.
            Close();
        }
        TunnelerError* error = SetError(4, status, "receive.102");
        if (status == -1 || status == -513 || status == -31) {
            error->sockError = -10053;
        } else if (status == 0) {
            error->sockError = -10054;
        }
        return 0;
    }
    if (IsUnreachableCause(n)) {
        SetSockError(-10053);
    } else if (n == -106) {
        SetSockError(-10055);
    } else {
        SetSockError(n);
    }
    return n;
}
