// Arbitrary text as what proxy discovery reads: the first byte picks the reader, the rest
// is the text (up to its first zero byte, as the settings and the PAC answer arrive).
//   0: a PAC script's answer       1: a manual proxy list ("http=host:port;...")
//   2: an http_proxy value         3: the desktop settings program's output
//   4: a URL shown in the log (its login must go)
//
// Besides the sanitizers: a host is written only inside its buffer and terminated, a
// port is 0..65535, no "user:password@" survives into a proxy, and a logged URL only
// ever loses its login.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/ProxyLists.h"

namespace {

// A buffer as proxy discovery's callers hand it, with guard bytes after it.
constexpr int kHostSize = 32;
constexpr int kGuard = 8;

void CheckHost(int code, const char* buffer, int port) {
    for (int i = kHostSize; i < kHostSize + kGuard; ++i) {
        if (buffer[i] != 'G') {
            __builtin_trap();
        }
    }
    if (code == 0 &&
        (std::memchr(buffer, '\0', kHostSize) == nullptr || port < 0 || port > 65535)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string value = text.c_str();
    char host[kHostSize + kGuard];
    std::memset(host, 'G', sizeof host);
    int port = -1;
    switch (data[0] % 5) {
        case 0:
            CheckHost(proxylists::ParsePacAnswer(value, host, kHostSize, &port), host, port);
            break;
        case 1:
            CheckHost(proxylists::ParseProxyList(value, host, kHostSize, &port), host, port);
            break;
        case 2: {
            const std::string proxy = proxylists::ProxyFromUrl(value);
            if (!proxy.empty() &&
                (proxy.find('@') != std::string::npos || proxy.find(':') == std::string::npos)) {
                __builtin_trap();
            }
            break;
        }
        case 3: {
            const proxylists::GnomeProxy settings = proxylists::ParseGsettingsProxy(text);
            if (settings.httpPort < 0 || settings.httpPort > 65535) {
                __builtin_trap();
            }
            break;
        }
        default: {
            const std::string shown = proxylists::UrlWithoutLogin(value);
            // Only a login comes out, never anything goes in.
            if (shown != value &&
                (shown.size() >= value.size() || value.find('@') == std::string::npos)) {
                __builtin_trap();
            }
            break;
        }
    }
    return 0;
}
