// The proxy-support record: which way a socket should take to the server, built by
// the connection strategy and handed to ExtVSocket::SetProxySupport before Connect.
// The socket keeps the pointer and never deletes the record; its owner does.
//
// Threads: a record belongs to the thread that connects with it (the strategy's
// worker); the socket may change `kind` during Connect.
#pragma once

#include <string>

class ProxySupport {
public:
    // The connection modes: how the socket reaches the server.
    enum Kind : int {
        kDirect = 0,            // no proxy step pending
        kTunneler = 1,          // HTTP tunnel
        kPortForward = 2,       // SOCKS relay
        kProxyDirect = 3,       // HTTP proxy CONNECT
        kProxyPortForward = 4,  // SOCKS relay through an HTTP proxy
        kTunnelerProxy = 5,     // HTTP tunnel through an HTTP proxy
    };

    explicit ProxySupport(int kind = kDirect) : kind(kind) {}
    virtual ~ProxySupport() = default;

    int Kind() const { return kind; }
    void SetKind(int value) { kind = value; }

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
    int kind;
    std::string serverHost;
    int serverPort = 0;
    std::string relayHost;
    int relayPort = 0;
    std::string user;
    std::string password;
};
