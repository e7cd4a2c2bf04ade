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
#include "net/ProxyLists.h"
#include "platform/ChildProcess.h"
#include "platform/Registry.h"

namespace {

using platform::Hive;
using proxylists::GnomeProxy;
using proxylists::ParseGsettingsProxy;
using proxylists::ParsePacAnswer;
using proxylists::ParseProxyList;
using proxylists::ProxyFromUrl;
using proxylists::UrlWithoutLogin;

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

// --- The desktop's configuration ---------------------------------------------------------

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
    return ParseGsettingsProxy(RunGsettings());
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
