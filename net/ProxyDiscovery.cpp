// Which HTTP proxy the machine's Internet settings prescribe for a host.
//
// Where the settings come from, in this order:
//  1. The registry files. When the "Internet Settings" key or its "Connections" subkey
//     exists in either hive, the registry alone answers, with the hive rules below
//     (HKEY_CURRENT_USER first, then HKEY_LOCAL_MACHINE).
//  2. Otherwise the desktop's own configuration:
//     a. `http_proxy`, else `HTTP_PROXY` ("host:port" or "http://[user:pass@]host[:port]/";
//        the login is dropped, a missing port is 80, other schemes are ignored) is an
//        enabled manual proxy;
//     b. else GNOME's org.gnome.system.proxy, read by running `gsettings` (the program
//        named by $QORVIEW_GSETTINGS when set, an empty value meaning none, else
//        "gsettings" on PATH): mode 'manual' with an HTTP host and port is the manual
//        proxy; mode 'auto' with an autoconfig-url is the script URL (flag 4), mode 'auto'
//        without one is automatic detection through WPAD (flag 8). gsettings runs without
//        a shell, for at most 2 seconds and 64 KB of output, once per discovery; when it
//        is missing or fails, the desktop has no setting.
//
// Result codes of GetProxyForHost: 0 found (host and port filled), 1 direct, -1 the
// script's answer has no space, -2 no colon (or no valid port: empty, not a number, past 65535), -3
// the host does not fit the buffer, -5 the script could not be downloaded, -6 it could not be
// evaluated, -7 the manual settings could not be read. ReadManualProxy: 0 found, 1 none, -10 the
// settings key is in neither hive (in practice the desktop answers then), -11/-16/-17 "ProxyEnable"
// unreadable (machine hive after the key was opened there / machine key missing / machine value
// unreadable), -12/-18/-19 the same for "ProxyServer", -13 a list without "http=", -14 no colon (or
// a port that is empty or not a number up to 65535), -15 the host does not fit.
//
// Threads: runs on the caller's thread (the connector's worker); the WPAD URL override
// is process-wide under its own mutex.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "net/Browser.h"
#include "platform/ChildProcess.h"
#include "platform/Registry.h"

namespace {

using platform::Hive;

const char kSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char kConnectionsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// Texts are read into 128 bytes with their zero byte: a longer one cannot be read.
constexpr std::size_t kMaxRegistryText = 127;

constexpr int kFlagAutoDetect = 8;
constexpr int kFlagAutoConfigUrl = 4;

// gsettings must answer within this and say no more than this.
constexpr int kGsettingsTimeoutMs = 2000;
constexpr std::size_t kGsettingsMaxOutput = 64 * 1024;

std::mutex& WpadMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& WpadOverride() {
    static std::string url;
    return url;
}

bool ReadText(Hive hive, const char* key, const char* name, std::string& value) {
    if (!platform::RegQueryString(hive, key, name, value)) {
        return false;
    }
    // What a C reader would see of a text with a zero byte in it.
    value.resize(std::strlen(value.c_str()));
    return value.size() <= kMaxRegistryText;
}

bool SettingsInRegistry() {
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
        if (platform::RegKeyExists(hive, kSettingsKey) ||
            platform::RegKeyExists(hive, kConnectionsKey)) {
            return true;
        }
    }
    return false;
}

// A decimal port 0..65535 up to `end` (or the end of the text); false for anything else,
// an empty text too: "host:" names no port, and port 0 would be taken as one.
bool ParsePort(const std::string& text, std::size_t begin, std::size_t end, int& port) {
    if (end > text.size()) {
        end = text.size();
    }
    if (begin >= end) {
        return false;
    }
    long value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
        if (value > 65535) {
            return false;
        }
    }
    port = static_cast<int>(value);
    return true;
}

bool CopyHost(const std::string& host, char* buffer, int size) {
    if (buffer == nullptr || size <= 0 || host.size() >= static_cast<std::size_t>(size)) {
        return false;
    }
    std::memcpy(buffer, host.data(), host.size());
    buffer[host.size()] = '\0';
    return true;
}

// --- The desktop's configuration ---------------------------------------------------------

// The URL without the "user:password@" a user may have written into its authority, for
// every line that shows it: the login is for the server alone.
std::string UrlWithoutLogin(const std::string& url) {
    std::size_t scheme = url.find("://");
    // A "://" in the path or the query is no scheme's.
    if (scheme != std::string::npos &&
        !std::all_of(
            url.begin(), url.begin() + static_cast<std::ptrdiff_t>(scheme),
            [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; })) {
        scheme = std::string::npos;
    }
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::size_t at = url.rfind('@', end);
    if (at == std::string::npos || at < start) {
        return url;
    }
    return url.substr(0, start) + url.substr(at + 1);
}

// "host:port" from an http_proxy value, or empty when it names no usable HTTP proxy.
// The login part is dropped here and never kept.
std::string ProxyFromUrl(std::string value) {
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
        value.pop_back();
    }
    std::size_t start = value.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return {};
    }
    value.erase(0, start);
    std::size_t scheme = value.find("://");
    if (scheme != std::string::npos) {
        std::string name = value.substr(0, scheme);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (name != "http") {
            return {};
        }
        value.erase(0, scheme + 3);
    }
    value = UrlWithoutLogin(value);
    std::string authority = value.substr(0, value.find_first_of("/?#"));
    if (authority.empty() || authority[0] == ':') {
        return {};
    }
    if (authority.find(':') == std::string::npos) {
        authority += ":80";
    }
    return authority;
}

std::string ProxyFromEnvironment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return ProxyFromUrl(value);
        }
    }
    return {};
}

// Starts `program list-recursively org.gnome.system.proxy` without a shell, its output
// going to the pipe `out` (the read end is returned in it); -1 when it cannot start.
pid_t SpawnGsettings(const std::string& program, int& out) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    std::vector<platform::ChildFd> fds = {{pipeFds[1], STDOUT_FILENO}};
    if (devNull >= 0) {
        fds.push_back({devNull, STDIN_FILENO});
        fds.push_back({devNull, STDERR_FILENO});
    }
    std::string error;
    const pid_t pid = platform::StartChild(
        program, {program, "list-recursively", "org.gnome.system.proxy"}, fds, error);
    ::close(pipeFds[1]);
    if (devNull >= 0) {
        ::close(devNull);
    }
    if (pid < 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    out = pipeFds[0];
    return pid;
}

// Reads `fd` to its end within the time and size bounds; true when the end was reached.
bool ReadBounded(int fd, std::string& output) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kGsettingsTimeoutMs);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        pollfd p = {fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        if (output.size() + static_cast<std::size_t>(n) > kGsettingsMaxOutput) {
            return false;
        }
        output.append(buf, static_cast<std::size_t>(n));
    }
}

// Collects the child; true when it exited by itself with status 0. One that closed its
// output gets a moment to exit; any other is stopped.
bool ReapGsettings(pid_t pid, bool complete) {
    const int status = platform::EndChild(pid, complete ? 100 : 0);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `program list-recursively org.gnome.system.proxy` without a shell and returns
// what it printed, or empty when it is missing, fails, talks too much or takes too long.
std::string RunGsettings() {
    const char* configured = std::getenv("QORVIEW_GSETTINGS");
    const std::string program = configured != nullptr ? configured : "gsettings";
    if (program.empty()) {
        return {};
    }
    int fd = -1;
    const pid_t pid = SpawnGsettings(program, fd);
    if (pid < 0) {
        return {};
    }
    std::string output;
    const bool complete = ReadBounded(fd, output);
    ::close(fd);
    if (!ReapGsettings(pid, complete) || !complete) {
        return {};
    }
    return output;
}

// The value of a printed GVariant: a quoted string (either quote, backslash escapes) or
// a number with an optional type word ("uint32 8080"). False when it is neither.
bool ParseString(const std::string& text, std::string& value) {
    if (text.size() < 2 || (text[0] != '\'' && text[0] != '"')) {
        return false;
    }
    const char quote = text[0];
    value.clear();
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == quote) {
            return i + 1 == text.size();
        }
        if (c == '\\') {
            if (++i == text.size()) {
                return false;
            }
            c = text[i];
        }
        value += c;
    }
    return false;
}

bool ParseNumber(const std::string& text, int& value) {
    std::size_t start = text.find_last_of(' ');
    start = start == std::string::npos ? 0 : start + 1;
    return start < text.size() && ParsePort(text, start, text.size(), value);
}

struct GnomeProxy {
    std::string mode;
    std::string autoConfigUrl;
    std::string httpHost;
    int httpPort = 0;
};

// One discovery asks for the desktop's settings up to three times; within it they are
// read once, so that a slow gsettings costs its time-out once. Each thread has its own,
// as a discovery runs wholly on its caller's thread.
struct GnomeCache {
    bool filled = false;
    GnomeProxy settings;
};
thread_local GnomeCache* tlsGnomeCache = nullptr;

class ScopedGnomeCache {
public:
    ScopedGnomeCache() : outer_(tlsGnomeCache) {
        if (outer_ == nullptr) {
            tlsGnomeCache = &cache_;
        }
    }
    ~ScopedGnomeCache() {
        if (outer_ == nullptr) {
            tlsGnomeCache = nullptr;
        }
    }
    ScopedGnomeCache(const ScopedGnomeCache&) = delete;
    ScopedGnomeCache& operator=(const ScopedGnomeCache&) = delete;

private:
    GnomeCache* outer_;
    GnomeCache cache_;
};

GnomeProxy ReadGnomeProxyNow();

GnomeProxy ReadGnomeProxy() {
    GnomeCache* cache = tlsGnomeCache;
    if (cache == nullptr) {
        return ReadGnomeProxyNow();
    }
    if (!cache->filled) {
        cache->settings = ReadGnomeProxyNow();
        cache->filled = true;
    }
    return cache->settings;
}

GnomeProxy ReadGnomeProxyNow() {
    GnomeProxy settings;
    const std::string output = RunGsettings();
    std::size_t pos = 0;
    while (pos < output.size()) {
        std::size_t end = output.find('\n', pos);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(pos, end - pos);
        pos = end + 1;
        // "<schema> <key> <value>"; only the keys used here are looked at, so that the
        // stored proxy password never leaves this line.
        const std::size_t s1 = line.find(' ');
        const std::size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
        if (s2 == std::string::npos) {
            continue;
        }
        const std::string schema = line.substr(0, s1);
        const std::string key = line.substr(s1 + 1, s2 - s1 - 1);
        const std::string value = line.substr(s2 + 1);
        if (schema == "org.gnome.system.proxy" && key == "mode") {
            ParseString(value, settings.mode);
        } else if (schema == "org.gnome.system.proxy" && key == "autoconfig-url") {
            ParseString(value, settings.autoConfigUrl);
        } else if (schema == "org.gnome.system.proxy.http" && key == "host") {
            ParseString(value, settings.httpHost);
        } else if (schema == "org.gnome.system.proxy.http" && key == "port") {
            ParseNumber(value, settings.httpPort);
        }
    }
    return settings;
}

// The manual proxy list of the desktop ("host:port"), or empty for none.
std::string DesktopProxyServer() {
    std::string server = ProxyFromEnvironment();
    if (!server.empty()) {
        return server;
    }
    const GnomeProxy gnome = ReadGnomeProxy();
    if (gnome.mode == "manual" && !gnome.httpHost.empty() && gnome.httpPort > 0) {
        return gnome.httpHost + ":" + std::to_string(gnome.httpPort);
    }
    return {};
}

int DesktopConnectionFlags() {
    const GnomeProxy gnome = ReadGnomeProxy();
    if (gnome.mode != "auto") {
        return 0;
    }
    return gnome.autoConfigUrl.empty() ? kFlagAutoDetect : kFlagAutoConfigUrl;
}

std::string DesktopAutoConfigUrl() {
    const GnomeProxy gnome = ReadGnomeProxy();
    return gnome.mode == "auto" ? gnome.autoConfigUrl : std::string();
}

// Steps 4 to 7 of reading the manual settings, on the text of the proxy list.
int ParseProxyList(const std::string& list, char* hostBuffer, int bufferSize, int* port) {
    std::string entry = list;
    if (list.find(';') != std::string::npos || list.find("http=") != std::string::npos) {
        const std::size_t at = list.find("http=");
        if (at == std::string::npos) {
            return -13;
        }
        const std::size_t begin = at + 5;
        const std::size_t end = list.find(';', begin);
        entry = list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    if (entry.compare(0, 7, "http://") == 0) {
        entry.erase(0, 7);
    }
    const std::size_t colon = entry.find(':');
    int value = 0;
    if (colon == std::string::npos || !ParsePort(entry, colon + 1, entry.size(), value)) {
        return -14;
    }
    if (!CopyHost(entry.substr(0, colon), hostBuffer, bufferSize)) {
        return -15;
    }
    if (port != nullptr) {
        *port = value;
    }
    return 0;
}

int ParsePacAnswer(const std::string& answer, char* hostBuffer, int bufferSize, int* port) {
    // Only the first entry counts; "DIRECT" there means no proxy even when more follow.
    std::string first = answer.substr(0, answer.find(';'));
    const std::size_t firstBegin = first.find_first_not_of(' ');
    const std::size_t firstEnd = first.find_last_not_of(' ');
    first = firstBegin == std::string::npos ? std::string()
                                            : first.substr(firstBegin, firstEnd - firstBegin + 1);
    if (first == "DIRECT") {
        return 1;
    }
    const std::size_t space = first.find(' ');
    if (space == std::string::npos) {
        return -1;
    }
    const std::size_t hostBegin = first.find_first_not_of(' ', space);
    const std::size_t colon = first.find(':', hostBegin);
    int value = 0;
    if (colon == std::string::npos || !ParsePort(first, colon + 1, first.size(), value)) {
        return -2;
    }
    if (!CopyHost(first.substr(hostBegin, colon - hostBegin), hostBuffer, bufferSize)) {
        return -3;
    }
    if (port != nullptr) {
        *port = value;
    }
    return 0;
}

}  // namespace

void Browser::SetWpadUrlForTesting(const std::string& url) {
    std::lock_guard<std::mutex> lock(WpadMutex());
    WpadOverride() = url;
}

std::string Browser::WpadUrl() {
    std::lock_guard<std::mutex> lock(WpadMutex());
    return WpadOverride().empty() ? std::string(kWpadUrl) : WpadOverride();
}

int Browser::GetProxyForHost(const char* host, char* hostBuffer, int bufferSize, int* port,
                             bool useAutoConfig) {
    const std::string address = ResolveAddress(host != nullptr ? host : "");
    ScopedGnomeCache desktopOnce;
    const int manual = ReadManualProxy(hostBuffer, bufferSize, port);
    if (manual == 0) {
        return 0;
    }
    if (manual < 0) {
        Log("IE Settings: -WARN- reading configuration: %d", manual);
        return -7;
    }

    std::string url;
    bool configured = false;
    if (useAutoConfig) {
        Log("IE Settings: check auto detect");
        if (IsConnectionFlagSet(kFlagAutoDetect)) {
            url = WpadUrl();
        }
        if (IsConnectionFlagSet(kFlagAutoConfigUrl)) {
            url = GetAutoConfigUrl();
            configured = true;
        }
        Log("IE Settings: PAC: %s", UrlWithoutLogin(url).c_str());
    }
    if (url.empty()) {
        return 1;
    }

    Browser download;
    download.SetUrl(url);
    download.SetGet();
    download.UseNoProxy();
    // The user's own script URL may name a local file, as desktops commonly do; where
    // the download is redirected stays limited to the web.
    download.AllowFileUrl(configured);
    int length = 0;
    char* script = download.Fetch(&length);
    if (download.Status() != 0 || script == nullptr) {
        std::free(script);
        Log("IE Settings: -WARN- no PAC found: <%s", UrlWithoutLogin(url).c_str());
        return -5;
    }
    char result[256] = {};
    const int evaluated = EvaluatePac(address.c_str(), script, result, sizeof result);
    std::free(script);
    if (evaluated != 0) {
        Log("IE Settings: -ERROR- script evaluation failed: %d", evaluated);
        return -6;
    }

    const int parsed = ParsePacAnswer(result, hostBuffer, bufferSize, port);
    if (parsed < 0) {
        Log("IE Settings: -ERROR- proxy: %s", result);
    }
    return parsed;
}

int Browser::ReadManualProxy(char* hostBuffer, int bufferSize, int* port) {
    if (!SettingsInRegistry()) {
        const std::string server = DesktopProxyServer();
        return server.empty() ? 1 : ParseProxyList(server, hostBuffer, bufferSize, port);
    }

    Hive hive = Hive::CurrentUser;
    if (!platform::RegKeyExists(hive, kSettingsKey)) {
        hive = Hive::LocalMachine;
        if (!platform::RegKeyExists(hive, kSettingsKey)) {
            return -10;
        }
    }
    // A value missing from the user's hive is looked for once in the machine's.
    auto fallback = [hive](auto read, int inMachine, int noMachineKey, int noMachineValue) {
        if (read(hive)) {
            return 0;
        }
        if (hive == Hive::LocalMachine) {
            return inMachine;
        }
        if (!platform::RegKeyExists(Hive::LocalMachine, kSettingsKey)) {
            return noMachineKey;
        }
        return read(Hive::LocalMachine) ? 0 : noMachineValue;
    };

    std::uint32_t enable = 0;
    int r = fallback(
        [&enable](Hive h) {
            return platform::RegQueryDword(h, kSettingsKey, "ProxyEnable", enable);
        },
        -11, -16, -17);
    if (r != 0) {
        return r;
    }
    if (enable == 0) {
        return 1;
    }
    std::string server;
    r = fallback([&server](Hive h) { return ReadText(h, kSettingsKey, "ProxyServer", server); },
                 -12, -18, -19);
    if (r != 0) {
        return r;
    }
    if (server.empty()) {
        return 1;
    }
    return ParseProxyList(server, hostBuffer, bufferSize, port);
}

bool Browser::IsConnectionFlagSet(int mask) {
    if (!SettingsInRegistry()) {
        return (DesktopConnectionFlags() & mask) == mask;
    }
    Hive hive = Hive::CurrentUser;
    if (!platform::RegKeyExists(hive, kConnectionsKey)) {
        hive = Hive::LocalMachine;
        if (!platform::RegKeyExists(hive, kConnectionsKey)) {
            return false;
        }
    }
    std::vector<std::uint8_t> settings;
    if (!platform::RegQueryBinary(hive, kConnectionsKey, "DefaultConnectionSettings", settings) &&
        (hive == Hive::LocalMachine ||
         !platform::RegQueryBinary(Hive::LocalMachine, kConnectionsKey, "DefaultConnectionSettings",
                                   settings))) {
        return false;
    }
    const int flags = settings.size() < 9 ? 0 : settings[8];
    return (flags & mask) == mask;
}

std::string Browser::GetAutoConfigUrl() {
    if (!SettingsInRegistry()) {
        return DesktopAutoConfigUrl();
    }
    Hive hive = Hive::CurrentUser;
    if (!platform::RegKeyExists(hive, kSettingsKey)) {
        hive = Hive::LocalMachine;
        if (!platform::RegKeyExists(hive, kSettingsKey)) {
            return {};
        }
    }
    std::string url;
    if (ReadText(hive, kSettingsKey, "AutoConfigURL", url) ||
        (hive == Hive::CurrentUser &&
         ReadText(Hive::LocalMachine, kSettingsKey, "AutoConfigURL", url))) {
        return url;
    }
    return {};
}
