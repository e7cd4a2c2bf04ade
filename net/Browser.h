// One HTTP request at a time through libcurl's easy interface, the whole response
// body handed back in memory; and, on the same object, the discovery of the HTTP
// proxy that the machine's Internet settings prescribe (manual settings, a PAC
// script found through WPAD or an explicit URL, evaluated in an embedded JavaScript
// engine).
//
// Threads: a Browser is used by one thread at a time; each caller creates its own.
// Fetch and GetProxyForHost block that thread for the whole transfer. Nothing is
// shared between objects except the engine's one-time process initialisation.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

class logger;

class Browser {
public:
    static constexpr int kDefaultTimeoutMs = 30000;
    static constexpr int kDefaultSizeLimit = 0x80000;
    static constexpr const char* kWpadUrl = "http://wpad/wpad.dat";
    // A transfer that ran past the time-out or whose body outgrew the size limit:
    // Fetch returns null with this status (detail: libcurl's code: CURLE_OPERATION_TIMEDOUT
    // for the time-out, CURLE_FILESIZE_EXCEEDED when the announced length is over the
    // limit, CURLE_WRITE_ERROR when the body grew past it). The time-out bounds the whole
    // transfer, connection included; 0 or less means none. The size limit bounds the body;
    // 0 or less means only the hard bound of an int length.
    static constexpr int kStatusLimit = -16;
    // One of the options that keep transfers safe (no signals, only http and https, also
    // for redirects, at most kMaxRedirects of them, the limits above, no 100-continue
    // wait) could not be set; detail: libcurl's code.
    static constexpr int kStatusSafety = -17;
    // The cancel flag was raised before or during the transfer; detail:
    // CURLE_ABORTED_BY_CALLBACK. A transfer notices it within about a second.
    static constexpr int kStatusCancelled = -18;
    static constexpr long kMaxRedirects = 10;

    Browser();
    virtual ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    void SetUrl(const std::string& url) { url_ = url; }
    void SetGet() { method_ = 1; }
    void SetPost() { method_ = 0; }
    // Both pointers are kept; the bytes and the size must outlive Fetch.
    void SetPostData(const char* data, const int* size) {
        postData_ = data;
        postSize_ = size;
    }
    void UseNoProxy() { proxyKind_ = 1; }
    void UseHttpProxy() { proxyKind_ = 3; }
    void SetProxy(const std::string& hostPort) { proxy_ = hostPort; }
    void SetProxyCredentials(const std::string& user, const std::string& password) {
        proxyUser_ = user;
        proxyPassword_ = password;
    }
    void SetTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
    // Lets the URL itself (never a redirect) be a file: URL: for a script location
    // that the user configured, not for anything a server names.
    void AllowFileUrl(bool allow) { fileUrlAllowed_ = allow; }
    // A flag that another thread may raise to end the transfer early (null: none). It
    // must outlive Fetch.
    void SetCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }
    void SetSizeLimit(int bytes) { sizeLimit_ = bytes; }
    // The holder of the file logger (may be null, may hold null).
    void SetLogger(logger** holder) { logger_ = holder; }

    // Runs the request. Returns a malloc'ed buffer of length + 1 bytes (the body and a
    // zero byte; release with free) and sets `length`, or null on failure with the
    // status and detail telling why (null with status 0: no handle could be made).
    // Statuses: -1, -2, -3, -5, -15 URL, write callback, write target, fail-on-error,
    // follow-location option; -6 proxy (also the empty proxy that keeps the
    // environment's proxy variables out when no proxy is wanted), -7 proxy
    // authentication method, -8 proxy user or password; -9, -10, -11 POST, POST data,
    // POST size (a null data pointer with a size, or a negative size, fails here with
    // CURLE_BAD_FUNCTION_ARGUMENT); -4 / -13 the transfer failed and the response /
    // CONNECT code could not be read; -12 the transfer failed, detail the HTTP code
    // (the server's, else the proxy's CONNECT answer, else 0; for a URL whose scheme is
    // refused, a malformed URL or a failed file: URL, which have no HTTP code, libcurl's
    // code); -14 no memory for the result; kStatusLimit, kStatusSafety,
    // kStatusCancelled above. Only http and https URLs are fetched (and file: ones when
    // allowed), and redirects are followed to http and https only.
    // The credentials go to the proxy only when both user and password are given, with
    // whatever method it asks for; the password is never logged.
    char* Fetch(int* length);
    int Status() const { return status_; }
    int Detail() const { return detail_; }

    // "[browser][%08lX] %s" to the logger when one is attached.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Proxy discovery. Codes: 0 found (host and port filled), 1 direct, negative
    // failures as documented in ProxyDiscovery.cpp.
    int GetProxyForHost(const char* host, char* hostBuffer, int bufferSize, int* port,
                        bool useAutoConfig);
    int ReadManualProxy(char* hostBuffer, int bufferSize, int* port);
    bool IsConnectionFlagSet(int mask);
    std::string GetAutoConfigUrl();
    // Runs the PAC script's FindProxyForURL for the dotted address `host`; 0 with the
    // answer in `result`, -20 no engine, -21 no context, -23 the evaluation failed
    // (threw, timed out, ran out of memory), -22 the answer does not fit.
    int EvaluatePac(const char* host, const char* script, char* result, int size);
    static std::string LocalAddress();
    static std::string ResolveAddress(const std::string& name);

    // Tests point the WPAD look-up at their own server; empty restores kWpadUrl.
    static void SetWpadUrlForTesting(const std::string& url);
    static std::string WpadUrl();

private:
    struct Transfer;
    // Records status and detail when `code` (a CURLcode) is not CURLE_OK; false then.
    bool Set(int code, int status);
    // The request's options, each group failing with the statuses documented at Fetch.
    bool SetRequestOptions(Transfer& transfer);
    bool SetSafetyOptions(Transfer& transfer);
    bool SetProxyOptions(Transfer& transfer);
    bool SetPostOptions(Transfer& transfer);
    bool SetCancelOptions(Transfer& transfer);

    int status_ = 0;
    int detail_ = 0;
    int method_ = 1;
    std::string url_;
    int proxyKind_ = 0;
    std::string proxy_;
    std::string proxyUser_;
    std::string proxyPassword_;
    const char* postData_ = nullptr;
    const int* postSize_ = nullptr;
    int timeoutMs_ = kDefaultTimeoutMs;
    int sizeLimit_ = kDefaultSizeLimit;
    bool fileUrlAllowed_ = false;
    const std::atomic<bool>* cancel_ = nullptr;
    logger** logger_ = nullptr;
};
