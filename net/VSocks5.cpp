#include "net/VSocks5.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdarg>

#include "platform/SocketError.h"

VSocks5::VSocks5() = default;

VSocks5::~VSocks5() = default;

int VSocks5::Listen() {
    if (socksVersion != 0) {
        return 0;
    }
    return VSocket::Listen();
}

int VSocks5::GetSockName(std::string& address) {
    if (socksVersion == 0 || boundAddress.empty()) {
        return VSocket::GetSockName(address);
    }
    in_addr parsed{};
    char text[INET_ADDRSTRLEN];
    if (inet_pton(AF_INET, boundAddress.c_str(), &parsed) != 1 ||
        inet_ntop(AF_INET, &parsed, text, sizeof text) == nullptr) {
        platform::WSASetLastError(platform::kWsaEinval);
        return -1;
    }
    address = text;
    return 0;
}

std::unique_ptr<VSocks5> VSocks5::NewSocket() const {
    return std::make_unique<VSocks5>();
}

int VSocks5::SocksConnect(const char* host, std::uint16_t port) {
    if (socksVersion == 0) {
        return VSocket::Connect(host, port);
    }
    LogVs5("Connect: SOCKS version %d not available", static_cast<int>(socksVersion));
    platform::WSASetLastError(platform::kWsaEopnotsupp);
    return 2;
}

void VSocks5::LogVs5(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogWithPrefix("[vs5]", format, args);
    va_end(args);
}
