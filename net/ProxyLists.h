// The texts proxy discovery reads, parsed with no I/O: the manual proxy list (a registry
// value or the desktop's), an http_proxy value, the desktop settings program's output,
// and a PAC script's answer. Proxy discovery (net/ProxyDiscovery.cpp) hands them what it
// read; tests and the fuzz target call them directly. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace proxylists {

// A decimal port 0..65535 up to `end` (or the end of the text); false for anything else,
// an empty text too: "host:" names no port, and port 0 would be taken as one.
bool ParsePort(const std::string& text, std::size_t begin, std::size_t end, int& port);

// The host with its zero byte into `buffer` (`size` bytes); false when it does not fit.
bool CopyHost(const std::string& host, char* buffer, int size);

// The URL without the "user:password@" a user may have written into its authority, for
// every line that shows it: the login is for the server alone.
std::string UrlWithoutLogin(const std::string& url);

// "host:port" from an http_proxy value, or empty when it names no usable HTTP proxy.
// The login part is dropped here and never kept.
std::string ProxyFromUrl(std::string value);

// The desktop's proxy settings that discovery uses.
struct GnomeProxy {
    std::string mode;
    std::string autoConfigUrl;
    std::string httpHost;
    int httpPort = 0;
};

// The settings from the output of `gsettings list-recursively org.gnome.system.proxy`.
GnomeProxy ParseGsettingsProxy(const std::string& output);

// Steps 4 to 7 of reading the manual settings, on the text of the proxy list: 0 with
// the host and port filled, -13 a list without "http=", -14 no colon or no valid port,
// -15 the host does not fit.
int ParseProxyList(const std::string& list, char* hostBuffer, int bufferSize, int* port);

// A PAC script's answer: 0 with the first entry's host and port, 1 when it is "DIRECT",
// -1 no space, -2 no colon or no valid port, -3 the host does not fit.
int ParsePacAnswer(const std::string& answer, char* hostBuffer, int bufferSize, int* port);

}  // namespace proxylists
