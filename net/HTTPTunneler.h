// The HTTP tunnel: carries a byte stream inside ordinary HTTP POST requests to a
// tunnel server ("open", "send", long-polled "recv", "close"), directly or through an
// HTTP proxy, for networks where only web traffic gets out. TunnelerError keeps the
// last failure of each calling thread.
//
// Threads: the tunnel socket calls Open and Close from the session or strategy
// thread, Receive from its reader thread and Send from its writer thread, possibly at
// the same time. `sessionLock` guards sid, clientSeq, serverSeq, requestCount,
// requestTimeout and closeSentFor; `errorLock` guards `errors`. No lock is held while a request
// runs. The setters are called before Open, by one thread. The proxy choice (proxyKind, proxyHost,
// proxyPort) may change during a request on any thread (the proxy discovery fills it in), so it is
// read and written under `sessionLock` too.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "net/TunnelProtocol.h"
#include "net/TunnelerError.h"
#include "platform/Sync.h"

class Browser;
class logger;

class HTTPTunneler {
public:
    static constexpr int kDefaultBufLen = 32768;
    static constexpr int kDefaultRequestTimeoutMs = 60000;

    HTTPTunneler();
    virtual ~HTTPTunneler();
    HTTPTunneler(const HTTPTunneler&) = delete;
    HTTPTunneler& operator=(const HTTPTunneler&) = delete;

    // 0 or a byte count on success, negative on failure (socket-style numbers, the
    // negated cause of a failed request, or the server's negative status).
    virtual int Open();
    // Ends the session with the server: one close request per session at most; asked
    // again for a session whose close request already went (whatever came of it), no
    // request is made and the result is -10037 (already done).
    virtual int Close();
    virtual int Send(const char* data, int length);
    // Blocks until the server delivers data (at most `size` bytes) or fails.
    virtual int Receive(char* buffer, int size);

    void SetTarget(const std::string& host, int port);  // also clears noEndpoint
    void SetServer(const std::string& host, int port);
    void SetProxy(const std::string& host, int port);
    void SetProxyKind(int kind);
    void SetNoEndpoint(bool flag);
    void SetRer(bool flag);
    void SetInfo(const std::string& text);
    void SetSto(int value);
    void SetProxyCredentials(const std::string& user, const std::string& password);
    // The logger holder handed to every fetch and discovery (may be null).
    void SetLogger(logger** holder);
    std::string GetTarget() const;
    int GetBufLen() const { return bufLen; }
    int GetProxyKind() const;

    // Relative to the calling thread.
    TunnelerError* SetError(int kind, int code, const std::string& step,
                            const std::string& text = std::string());
    TunnelerError* GetError();
    int GetLastError();
    void ClearError();
    // The calling thread's error text ("" without a record).
    std::string GetErrorText();

    // The tunnel socket is closing: a Receive in its long poll ends (-10057) at the next
    // expiry instead of polling again, even when the close request failed and the server
    // still keeps the session. The next Open clears it.
    void StopPolling() { pollingStopped = true; }
    // The tunnel socket gives up on what is under way: every request in flight (on any
    // thread) ends within about a second, and later ones fail at once, with -10053; also
    // stops the polling. Requests of CloseWithin are exempt. The next Open clears it.
    void AbortTransfers() {
        pollingStopped = true;
        transfersAborted = true;
    }
    // Close, with its request bounded by `timeoutMs` (or the session's time-out if that
    // is shorter) and exempt from AbortTransfers: the closing socket's own close.
    int CloseWithin(int timeoutMs);

    // Observers for tests.
    std::string Sid();
    int ClientSeq();
    int ServerSeq();
    int RequestTimeoutMs();

private:
    // What one HTTP request gave: `result` is the posted body length, the payload length
    // (with a payload destination) or -|cause| after a failed fetch; `text` is the
    // response text ("" after a failure).
    struct Reply {
        int result = 0;
        std::string text;
    };
    // `timeoutLimitMs` above 0 shortens the session's request time-out; an `abortable`
    // request ends when AbortTransfers is called.
    Reply Request(const std::string& url, const char* body, int bodyLength, char* payload,
                  int payloadSize, int timeoutLimitMs = 0, bool abortable = true);
    // The proxy for a request by proxyKind: none, the given one, or the one discovery
    // finds (which then becomes the given one, or none for good).
    void ChooseProxy(Browser& browser);
    // Records a failed fetch as the thread's error; the reply's result is its cause.
    Reply FailedRequest(int status, int detail);
    // The answer's text and, with a payload destination, its payload (at most
    // `payloadSize` bytes copied).
    Reply ReadAnswer(const char* data, int length, int bodyLength, char* payload, int payloadSize);
    int CloseSession(int timeoutLimitMs, bool abortable);
    // Posts the recv request again while the server's long poll expires without data;
    // false once the session has been closed or reset meanwhile.
    bool LongPoll(const std::string& url, const std::string& current, char* buffer, int size,
                  Reply& reply);
    // What a recv answer means for session `current`: the payload length, 0 with the
    // thread's error set, or the failed request's negative cause.
    int Received(const Reply& reply, const std::string& current);
    // "http://host:port/hc/<fresh token>/<verb>?", or "" when the server host would change
    // what the URL means.
    std::string UrlStart(const char* verb);
    // Ends the session, unless another one has been opened since `ofSid` was read.
    void ResetSession(const std::string& ofSid);
    // The calling thread's record gets this socket error (nothing without a record).
    void SetSockError(int value);
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::string targetHost;
    int targetPort = 0;
    std::string serverHost;
    int serverPort = 0;
    bool noEndpoint = true;
    bool rer = false;
    std::string proxyHost;
    int proxyPort = 0;
    int proxyKind = 0;
    std::string info;
    int sto = -1;
    int bufLen = kDefaultBufLen;
    std::string proxyUser;
    std::string proxyPassword;
    logger** logHolder = nullptr;

    mutable platform::CriticalSection sessionLock;
    int clientSeq = 0;
    int serverSeq = 0;
    std::string sid;
    int requestTimeout = kDefaultRequestTimeoutMs;
    int requestCount = 0;
    // The Sid whose close request has been made (empty: none yet).
    std::string closeSentFor;

    platform::CriticalSection errorLock;
    std::map<std::uint32_t, std::unique_ptr<TunnelerError>> errors;

    std::atomic<bool> pollingStopped{false};
    std::atomic<bool> transfersAborted{false};
};
