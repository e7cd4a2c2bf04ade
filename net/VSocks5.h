// The plain-socket layer of every extended socket: a VSocket that can be told to
// reach its destination through a SOCKS server. With no SOCKS version set it is a
// plain TCP socket.
//
// Threads: configured and connected by one thread (the strategy's worker); no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/VSocket.h"

class VSocks5 : public VSocket {
public:
    VSocks5();
    ~VSocks5() override;

    // Returns 0 without listening while a SOCKS version is set: the relay listens.
    int Listen() override;
    // While a SOCKS version is set, the bound address (not the handle's local one).
    int GetSockName(std::string& address) override;
    // A new, unconfigured socket of this kind.
    virtual std::unique_ptr<VSocks5> NewSocket() const;

    // The connect of every path that is neither a tunnel nor an HTTP proxy: the plain
    // VSocket::Connect result with no SOCKS version set. A set version that this
    // class cannot speak gives 2 (and last error "operation not supported") rather
    // than a direct connection past the relay the caller asked for.
    int SocksConnect(const char* host, std::uint16_t port);

    void SetSocksUser(const std::string& user) { socksUser = user; }
    void SetSocksPort(int port) { socksPort = port; }
    void SetSocksPassword(const std::string& password) { socksPassword = password; }
    void SetSocksHost(const std::string& host) { socksHost = host; }
    // 0 none; 1 or 2 SOCKS 4 (host-name form); 3 SOCKS 5.
    void SetSocksVersion(std::int16_t version) { socksVersion = version; }
    // Offer user-name/password authentication (SOCKS 5).
    void SetSocksAuth(std::uint8_t useAuth) { socksAuth = useAuth; }

    const std::string& SocksUser() const { return socksUser; }
    int SocksPort() const { return socksPort; }
    const std::string& SocksPassword() const { return socksPassword; }
    const std::string& SocksHost() const { return socksHost; }
    std::int16_t SocksVersion() const { return socksVersion; }
    std::uint8_t SocksAuth() const { return socksAuth; }

protected:
    // Writes "[vs5][<address>] <text>" through the held logger.
    void LogVs5(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::string socksUser;
    int socksPort = 0;
    std::string socksPassword;
    std::string socksHost;
    std::int16_t socksVersion = 0;
    std::string boundAddress = "0.0.0.0";
    std::uint16_t boundPort = 0;
    std::uint8_t socksAuth = 0;
};
