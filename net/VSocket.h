// The base of every transport socket: a thin object around one TCP stream handle
// with the virtual operations that the SOCKS client and the extended socket
// override. No operation throws; failures are return values, and the reason is the
// calling thread's last socket error (platform/SocketError.h).
//
// Threads: no lock. One thread may read while another writes; Shutdown from any
// thread makes a blocked Read return. Everything else belongs to one thread at a time.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

class logger;

class VSocket {
public:
    // How long a connect may wait for the peer's answer before it gives up with the
    // timed-out error, as the platform the program was written for does; a firewall
    // that drops the request silently would otherwise hold the caller for minutes.
    static constexpr int kDefaultConnectTimeoutMs = 21000;

    VSocket();
    virtual ~VSocket();
    VSocket(const VSocket&) = delete;
    VSocket& operator=(const VSocket&) = delete;

    virtual bool Create();
    virtual bool Shutdown();
    virtual void Close();
    virtual int Bind(std::uint16_t port, bool localOnly);
    // 0 connected; -1 refused or failed; -2 no handle; -3 host name unknown;
    // -4 host name without an address. A peer that does not answer within the connect
    // time-out gives -1 with the last error "timed out" (10060).
    virtual int Connect(const char* host, std::uint16_t port);
    virtual int Listen();
    virtual int GetPeerName(std::string& address);
    virtual int GetSockName(std::string& address);
    virtual bool SetTimeout(int milliseconds);
    virtual bool SetRecvTimeout(int milliseconds);
    virtual bool SetSendTimeout(int milliseconds);
    virtual int Send(const char* bytes, int length);
    virtual int Read(char* buffer, int size, int flags);
    virtual bool SendExact(const char* bytes, int length, int* sent);
    virtual bool ReadExact(char* buffer, int length, int* received);

    // Where the strategy keeps its logger; null, or a null logger, logs nothing.
    void SetLoggerHolder(logger** holder) { loggerHolder = holder; }
    logger** LoggerHolder() const { return loggerHolder; }

    int Handle() const { return handle; }

    // Bounds every later Connect (milliseconds, at least 1).
    void SetConnectTimeout(int milliseconds) {
        connectTimeoutMs = milliseconds > 0 ? milliseconds : 1;
    }
    int ConnectTimeout() const { return connectTimeoutMs; }

protected:
    // Writes "[vs][<address>] <text>" through the held logger.
    void LogLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes "<prefix>[<address>] <text>" for derived classes' own prefixes. The address
    // is the whole object's, so every layer of one socket logs under the same identity.
    void LogWithPrefix(const char* prefix, const char* format, va_list args);

    int handle = -1;
    logger** loggerHolder = nullptr;
    int connectTimeoutMs = kDefaultConnectTimeoutMs;
};
