// Arbitrary bytes as the port-forward service's answer ("host#port#x#y[#z#w][#]"), read
// as the connector reads the body it fetched: as text, up to its first zero byte.
//
// Besides the sanitizers: an accepted answer names a host that is safe to put into a
// URL, a proxy text and the remembered mode, and a port the connector can use.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "connect/RelayAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::string host = "unchanged";
    int port = -7;
    if (!relay::ParseRelayAnswer(body.c_str(), host, port)) {
        if (host != "unchanged" || port != -7) {
            __builtin_trap();
        }
        return 0;
    }
    if (port < 1 || port > 65535 || !relay::IsPlainHost(host) ||
        host.find_first_of(":/@?#") != std::string::npos ||
        std::strstr(body.c_str(), host.c_str()) != body.c_str()) {
        __builtin_trap();
    }
    return 0;
}
