// The proxy-support records: which way a socket should take to the server, built by
// the connection strategy and handed to ExtVSocket::SetProxySupport before Connect.
// The socket keeps the pointer and never deletes the record; whoever made it owns it
// and must keep it alive as long as the socket may use it.
//
// Threads: a record belongs to the thread that connects with it (the strategy's
// worker); the socket changes `kind` during Connect.
#pragma once

#include <cstdint>
#include <string>

class ProxySupport {
public:
    // The kind of a record: how the socket reaches the server, which is also the
    // connection mode that the strategy remembers. The numbers are written into the
    // remembered mode and into the log, so they never change.
    enum Mode : int {
        kDirect = 0,            // no proxy step pending
        kTunneler = 1,          // HTTP tunnel
        kPortForward = 2,       // SOCKS relay
        kProxyDirect = 3,       // HTTP proxy CONNECT
        kProxyPortForward = 4,  // SOCKS relay through an HTTP proxy
        kTunnelerProxy = 5,     // HTTP tunnel through an HTTP proxy
    };

    explicit ProxySupport(Mode kind = kDirect) : kind(kind) {}
    // A mode given as the number it is stored as; one outside the list is kept as it is
    // (Connect then takes the plain way).
    explicit ProxySupport(int kind) : kind(static_cast<Mode>(kind)) {}
    virtual ~ProxySupport() = default;

    Mode Kind() const { return kind; }
    void SetKind(Mode value) { kind = value; }

    // The final destination (the RFB server).
    const std::string& ServerHost() const { return serverHost; }
    int ServerPort() const { return serverPort; }
    void SetServer(const std::string& host, int port) {
        serverHost = host;
        serverPort = port;
    }

    // The tunnel server (kinds 1, 5) or the SOCKS relay (kinds 2, 4).
    const std::string& RelayHost() const { return relayHost; }
    int RelayPort() const { return relayPort; }
    void SetRelay(const std::string& host, int port) {
        relayHost = host;
        relayPort = port;
    }

    // SOCKS credentials (kinds 2, 4) or those of the tunnel's HTTP proxy (kind 5).
    const std::string& User() const { return user; }
    void SetUser(const std::string& value) { user = value; }
    const std::string& Password() const { return password; }
    void SetPassword(const std::string& value) { password = value; }

protected:
    Mode kind;
    std::string serverHost;
    int serverPort = 0;
    std::string relayHost;
    int relayPort = 0;
    std::string user;
    std::string password;
};

// The HTTP tunnel, directly (kind 1) or through an HTTP proxy (kind 5).
class TunnelerSupport : public ProxySupport {
public:
    // Bits of `threadFlags`: which of the tunnel socket's threads to start.
    static constexpr int kReaderThread = 1;
    static constexpr int kWriterThread = 2;

    TunnelerSupport() : ProxySupport(kTunneler) {}

    // The HTTP proxy that carries the tunnel's requests; giving one to a kind-1 record
    // makes it kind 5.
    const std::string& ProxyHost() const { return proxyHost; }
    int ProxyPort() const { return proxyPort; }
    void SetProxy(const std::string& host, int port) {
        proxyHost = host;
        proxyPort = port;
        if (kind == kTunneler) {
            kind = kTunnelerProxy;
        }
    }

    // 1 direct, 3 through the HTTP proxy.
    int ProxyKind() const { return proxyKind; }
    void SetProxyKind(int value) { proxyKind = value; }
    // The tunnel's "info" parameter.
    const std::string& Info() const { return info; }
    void SetInfo(const std::string& value) { info = value; }
    // The tunnel's "sto" parameter; not sent when not positive.
    int Sto() const { return sto; }
    void SetSto(int value) { sto = value; }
    std::uint8_t NoEndpoint() const { return noEndpoint; }
    void SetNoEndpoint(std::uint8_t value) { noEndpoint = value; }
    // The tunnel's "rer" parameter.
    std::uint8_t Rer() const { return rer; }
    void SetRer(std::uint8_t value) { rer = value; }
    int ThreadFlags() const { return threadFlags; }
    // Sets the mask bits when on, clears them otherwise.
    void SetThreadFlags(int mask, bool on) {
        threadFlags = on ? (threadFlags | mask) : (threadFlags & ~mask);
    }

private:
    std::string proxyHost;
    int proxyPort = 0;
    int proxyKind = 1;
    std::string info;
    int sto = -1;
    std::uint8_t noEndpoint = 1;
    std::uint8_t rer = 0;
    int threadFlags = kReaderThread | kWriterThread;
};

// A SOCKS relay reached directly (kind 2).
class SocksSupport : public ProxySupport {
public:
    // relayKind: 0 none, 1 or 2 SOCKS 4, 3 SOCKS 5; useAuth offers user-name/password
    // authentication.
    SocksSupport(std::int16_t relayKind, std::uint8_t useAuth)
        : ProxySupport(kPortForward), relayKind(relayKind), useAuth(useAuth) {
        user.clear();
        password.clear();
    }

    std::int16_t RelayKind() const { return relayKind; }
    void SetRelayKind(std::int16_t value) { relayKind = value; }
    std::uint8_t UseAuth() const { return useAuth; }
    void SetUseAuth(std::uint8_t value) { useAuth = value; }

private:
    std::int16_t relayKind;
    std::uint8_t useAuth;
};

// An HTTP proxy CONNECT straight to the server (kind 3) or to a SOCKS relay (kind 4),
// with the proxy's own credentials.
class ProxyDirectSupport : public SocksSupport {
public:
    explicit ProxyDirectSupport(Mode kind) : SocksSupport(0, 0) { this->kind = kind; }
    // The mode as the number it is stored as.
    explicit ProxyDirectSupport(int kind) : ProxyDirectSupport(static_cast<Mode>(kind)) {}

    const std::string& HttpProxyHost() const { return httpProxyHost; }
    void SetHttpProxyHost(const std::string& value) { httpProxyHost = value; }
    int HttpProxyPort() const { return httpProxyPort; }
    void SetHttpProxyPort(int value) { httpProxyPort = value; }
    const std::string& HttpProxyUser() const { return httpProxyUser; }
    void SetHttpProxyUser(const std::string& value) { httpProxyUser = value; }
    const std::string& HttpProxyPassword() const { return httpProxyPassword; }
    void SetHttpProxyPassword(const std::string& value) { httpProxyPassword = value; }

private:
    std::string httpProxyHost;
    int httpProxyPort = 0;
    std::string httpProxyUser;
    std::string httpProxyPassword;
};
