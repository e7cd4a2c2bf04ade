// The evaluation of proxy auto-configuration (PAC) scripts for proxy discovery: the
// script's text with its helpers and the call for one host, run by the PAC engine in
// a process of its own (net/PacProcess.h), and the address look-ups behind the
// scripts' myIpAddress helper and the tunnel host's address.
//
// Threads: EvaluatePac may run on any thread, on several at once.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "net/Browser.h"
#include "net/PacEngine.h"
#include "net/PacProcess.h"
#include "platform/Debug.h"

// Defined where a program links the engine in (the fuzz target, which must see the
// engine's own code run); otherwise null, and every script runs in the engine's process.
extern "C" int QvRunPacScript(const char* text, char* result, int size) __attribute__((weak));

namespace {

constexpr size_t kMaxHostLength = 253;

bool IsSafeHost(const char* host) {
    if (host == nullptr) {
        return false;
    }
    size_t length = 0;
    for (const char* p = host; *p != '\0'; ++p, ++length) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok || length >= kMaxHostLength) {
            return false;
        }
    }
    return length > 0;
}

// The functions a PAC script may call. They never reach the network: dnsResolve
// hands the name back, so only the address the caller resolved is ever seen.
std::string HelperText(const std::string& localAddress) {
    std::string text = "\n";
    text += "function myIpAddress() {\n";
    text += " return '" + localAddress + "';\n";
    text += "}\n";
    text += R"js(function dnsResolve(host) {
 return host;
}
function dnsDomainIs(host, domain) {
    return (host.length >= domain.length &&
            host.substring(host.length - domain.length) == domain);
}
function dnsDomainLevels(host) {
    return host.split('.').length-1;
}
function convert_addr(ipchars) {
    var bytes = ipchars.split('.');
    var result = ((bytes[0] & 0xff) << 24) |
                 ((bytes[1] & 0xff) << 16) |
                 ((bytes[2] & 0xff) <<  8) |
                  (bytes[3] & 0xff);
    return result;
}
function isInNet(ipaddr, pattern, maskstr) {
    var test = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(ipaddr);
    if (test == null) {
        ipaddr = dnsResolve(ipaddr);
        if (ipaddr == null)
            return false;
    } else if (test[1] > 255 || test[2] > 255 ||
               test[3] > 255 || test[4] > 255) {
        return false;    // not an IP address
    }
    var host = convert_addr(ipaddr);
    var pat  = convert_addr(pattern);
    var mask = convert_addr(maskstr);
    return ((host & mask)==(pat & mask));
}
function isPlainHostName(host) {
    return (host.search('\\.') == -1);
}
function isResolvable(host) {
    var ip = dnsResolve(host);
    return (ip != null);
}
function localHostOrDomainIs(host, hostdom) {
    return (host == hostdom) ||
           (hostdom.lastIndexOf(host + '.', 0) == 0);
}
function shExpMatch(url, pattern) {
   pattern = pattern.replace(/\./g, '\\.');
   pattern = pattern.replace(/\*/g, '.*');
   pattern = pattern.replace(/\?/g, '.');
   var newRe = new RegExp('^'+pattern+'$');
   return newRe.test(url);
}
)js";
    return text;
}

}  // namespace

int Browser::EvaluatePac(const char* host, const char* script, char* result, int size) {
    if (result != nullptr && size > 0) {
        result[0] = '\0';
    }
    // The host is spliced into string literals of the script text; anything but a
    // plain name or dotted address could break out of them.
    if (!IsSafeHost(host)) {
        platform::OutputDebugString("PAC: refused a host with characters outside [A-Za-z0-9.-]");
        return kPacFailed;
    }
    if (script == nullptr) {
        return kPacFailed;
    }
    std::string text = HelperText(LocalAddress());
    text += script;
    text += "\n";
    text += "FindProxyForURL('http://";
    text += host;
    text += "', '";
    text += host;
    text += "');";

    if (QvRunPacScript != nullptr) {
        return QvRunPacScript(text.c_str(), result, size);
    }
    return RunPacProcess(text, result, size);
}

std::string Browser::LocalAddress() {
    char name[1024];
    if (gethostname(name, sizeof name) != 0) {
        return "127.0.0.1";
    }
    name[sizeof name - 1] = '\0';
    const std::string address = ResolveAddress(name);
    // A host name that does not resolve says nothing about this machine's address;
    // the loopback address is the more truthful answer than 0.0.0.0.
    return address == "0.0.0.0" ? "127.0.0.1" : address;
}

std::string Browser::ResolveAddress(const std::string& name) {
    in_addr address{};
    if (inet_pton(AF_INET, name.c_str(), &address) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 ||
            found == nullptr) {
            return "0.0.0.0";
        }
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
        return "0.0.0.0";
    }
    return text;
}
