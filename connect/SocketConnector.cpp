#include "connect/SocketConnector.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "connect/BlowfishPasswordEncryptor.h"
#include "connect/ConnectTranscript.h"
#include "connect/TerminatedFields.h"
#include "log/logger.h"
#include "net/ExtVSocket.h"
#include "net/ProxySupport.h"
#include "platform/Registry.h"
#include "platform/SocketError.h"
#include "platform/Window.h"

namespace {
constexpr std::size_t kLineSize = 256;

// The mode number and the item count its stored text must have.
int ItemCount(int mode) {
    static const int kCounts[] = {1, 3, 6, 3, 8, 5};
    return (mode >= 0 && mode <= 5) ? kCounts[mode] : -1;
}

int ToInt(const std::string& text) {
    return std::atoi(text.c_str());
}
}  // namespace

SocketConnector::SocketConnector(std::uintptr_t, int, int, int, int, int, int, int) {
    // The resource numbers belong to the splash window, which keeps them when it comes.
}

SocketConnector::~SocketConnector() {
    if (worker.joinable()) {
        worker.join();
    }
}

void SocketConnector::SetTunnelThreadFlags(int mask, bool on) {
    tunnelThreadMask = mask;
    tunnelThreadOn = on;
}

void SocketConnector::SetPortForward(const std::string& host, int port, int kind,
                                     const std::string& user, const std::string& password) {
    pfHost = host;
    pfPort = port;
    pfKind = kind;
    pfUser = user;
    pfPassword = password;
}

void SocketConnector::SetProxyFromDialog(const std::string& host, int port) {
    proxyHost = host;
    proxyPort = port;
    waitingForUser = false;
}

void SocketConnector::SetCredentialsFromDialog(const std::string& user, const std::string& password,
                                               int scheme) {
    proxyUser = user;
    proxyPassword = password;
    proxyAuthScheme = scheme;
    waitingForUser = false;
}

void SocketConnector::CancelDialog() {
    dialogCancelled = true;
    waitingForUser = false;
}

void SocketConnector::CloseSplash() {
    // No splash window exists yet; nothing to hide.
}

void SocketConnector::LoadStoredCredentials() {
    std::string text;
    if (!platform::RegQueryString(platform::Hive::LocalMachine, kRegistryKey, "ProxyCredentials",
                                  text) ||
        text.empty()) {
        return;
    }
    DecodeCredentials(text, proxyUser, proxyPassword);
}

std::unique_ptr<ExtVSocket> SocketConnector::Connect() {
    resultSocket.reset();
    cancelRequested = false;
    waitingForUser = false;
    tunnelProxyKind = 3;

    int version = 0;
    if (platform::WSAStartup(2, &version) != 0) {
        platform::MessageBox(platform::kNoWindow, "Sistema Socket non inizializzato", "qorview",
                             platform::MB_OK | platform::MB_ICONERROR);
        return nullptr;
    }

    doneEvent = std::make_unique<platform::Event>(true, false);
    worker = std::thread([this] { Run(); });
    doneEvent->Wait();
    worker.join();
    // Keeps the final state of the connecting window visible for a moment.
    platform::Sleep(3000);
    doneEvent.reset();
    return std::move(resultSocket);
}

std::unique_ptr<ExtVSocket> SocketConnector::NewSocket() {
    auto socket = std::make_unique<ExtVSocket>();
    if (!socket->Create()) {
        return nullptr;
    }
    socket->SetLoggerHolder(loggerHolder);
    socket->SetConnectTimeout(connectTimeoutMs);
    return socket;
}

void SocketConnector::Run() {
    platform::Sleep(1000);

    if (!ReplaceSocket()) {
        int error = platform::WSAGetLastError();
        Complete(nullptr, -1);
        LogTrace("Socket creation (1) failed: error = %d", error);
        return;
    }
    if (proxyAuthScheme != 0) {
        currentSocket->proxyAuthScheme = proxyAuthScheme;
    }

    if (manualProxy) {
        LoadStoredCredentials();
    }

    if (!force && !noRemember && TryStoredMode()) {
        return;
    }

    // The remembered mode is void from here on.
    platform::RegDeleteKey(platform::Hive::CurrentUser, kRegistryKey);

    if (force) {
        // The tunnel step is where a forced run starts; until it exists there is
        // nothing to try.
        Complete(nullptr, -1);
        return;
    }

    StartProgressTimer();
    if (storedMode != 0 && !noRemember) {
        LogConnecting(Direct);
        if (ConnectSocketDirect()) {
            Complete(std::move(currentSocket), Direct);
            return;
        }
        LogTrace("Direct connection failed: error = %d", platform::WSAGetLastError());
        if (IsCancelled()) {
            return;
        }
        StepProgress();
    }

    // The fallback steps (proxy, relay, tunnel, user-entered proxy) come here.
    Complete(nullptr, -1);
}

bool SocketConnector::ConnectSocketDirect() {
    return ConnectSocket() == 0;
}

int SocketConnector::ConnectSocket() {
    return currentSocket->Connect(serverHost.c_str(), static_cast<std::uint16_t>(serverPort));
}

bool SocketConnector::ReplaceSocket() {
    currentSocket = NewSocket();
    // Only now, with the old socket gone, are its records free.
    socketRecords.clear();
    return currentSocket != nullptr;
}

ProxySupport* SocketConnector::MakeProxySupport(int mode) {
    std::unique_ptr<ProxySupport> record;
    const bool useAuth = !pfUser.empty() && !pfPassword.empty();
    switch (mode) {
        case Tunneler:
        case TunnelerProxy: {
            auto tunnel = std::make_unique<TunnelerSupport>();
            tunnel->SetRelay(tunnelHost, tunnelPort);
            tunnel->SetServer(serverHost, serverPort);
            tunnel->SetNoEndpoint(serverHost.empty() || serverPort == 0 ? 1 : 0);
            if (mode == Tunneler) {
                tunnel->SetThreadFlags(tunnelThreadMask, tunnelThreadOn);
            } else {
                tunnel->SetProxy(proxyHost, proxyPort);
                tunnel->SetProxyKind(3);
                tunnel->SetUser(proxyUser);
                tunnel->SetPassword(proxyPassword);
            }
            record = std::move(tunnel);
            break;
        }
        case PortForward: {
            auto socks =
                std::make_unique<SocksSupport>(static_cast<std::int16_t>(pfKind), useAuth ? 1 : 0);
            socks->SetUser(pfUser);
            socks->SetPassword(pfPassword);
            socks->SetRelay(pfHost, pfPort);
            record = std::move(socks);
            break;
        }
        case ProxyDirect:
        case ProxyPortForward: {
            auto proxied = std::make_unique<ProxyDirectSupport>(mode);
            proxied->SetHttpProxyHost(proxyHost);
            proxied->SetHttpProxyPort(proxyPort);
            proxied->SetHttpProxyUser(proxyUser);
            proxied->SetHttpProxyPassword(proxyPassword);
            if (mode == ProxyPortForward) {
                proxied->SetRelay(pfHost, pfPort);
                proxied->SetRelayKind(static_cast<std::int16_t>(pfKind));
                proxied->SetUseAuth(useAuth ? 1 : 0);
                proxied->SetUser(pfUser);
                proxied->SetPassword(pfPassword);
            }
            record = std::move(proxied);
            break;
        }
        default:
            return nullptr;
    }
    socketRecords.push_back(std::move(record));
    return socketRecords.back().get();
}

bool SocketConnector::TryProxyConnect(bool alwaysAsk) {
    int result = ConnectSocket();
    if (result == 0) {
        return true;
    }
    LogStep("PD connection failed: %d", result);
    if (result != -407) {
        return false;
    }
    for (int attempt = 1; attempt <= 4; ++attempt) {
        if (attempt > 1) {
            // The credentials just refused are not offered again.
            proxyUser.clear();
            proxyPassword.clear();
        }
        int retry = RetryProxyWithCredentials(alwaysAsk);
        if (retry == 0 && !dialogCancelled) {
            return true;
        }
        LogStep("PROXY AUTH (%d) connection failed: %d", attempt, retry);
        if (retry != -407) {
            return false;
        }
    }
    return false;
}

int SocketConnector::RetryProxyWithCredentials(bool alwaysAsk) {
    if (alwaysAsk || proxyUser.empty() || proxyPassword.empty()) {
        if (!AskProxyCredentials()) {
            LogTrace("Pressed 'Cancel' on Proxy Authentication Required (2)");
            return 0;
        }
    }
    StartProgressTimer();
    const int mode = pfKind == 0 ? ProxyDirect : ProxyPortForward;
    LogConnecting(mode);
    currentSocket->SetProxySupport(MakeProxySupport(mode));
    return ConnectSocket();
}

bool SocketConnector::AskProxyCredentials() {
    StepProgress();
    StopProgressTimer();
    waitingForUser = true;
    dialogCancelled = false;
    // The credentials dialog belongs to the connecting window, which does not exist
    // yet; without it the question is answered as its Cancel button would answer it.
    CancelDialog();
    while (waitingForUser && !cancelRequested) {
        platform::Sleep(1000);
    }
    if (dialogCancelled) {
        LogTrace("Pressed 'Cancel' on Proxy Authentication Required (3)");
        return false;
    }
    auto* proxied = dynamic_cast<ProxyDirectSupport*>(currentSocket->GetProxySupport());
    if (proxied != nullptr &&
        (proxied->Kind() == ProxyDirect || proxied->Kind() == ProxyPortForward)) {
        proxied->SetHttpProxyUser(proxyUser);
        proxied->SetHttpProxyPassword(proxyPassword);
        proxied->SetKind(pfKind == 0 ? ProxyDirect : ProxyPortForward);
        currentSocket->SetProxySupport(proxied);
    }
    return true;
}

bool SocketConnector::TryTunnelerConnect() {
    int result = ConnectSocket();
    if (result == 0) {
        return true;
    }
    LogStep("tunneler proxy connection failed: %s", currentSocket->GetErrorText().c_str());
    if (result != -407) {
        return false;
    }
    for (int attempt = 1; attempt <= 4; ++attempt) {
        // The credentials just refused are not offered again.
        proxyUser.clear();
        proxyPassword.clear();
        auto* descriptor = dynamic_cast<TunnelerSupport*>(currentSocket->GetProxySupport());
        int retry = RetryTunnelerWithCredentials(descriptor);
        if (retry == 0 && !dialogCancelled && !cancelRequested) {
            return true;
        }
        LogStep("tunneler proxy auth (%d) connection failed: %s", attempt,
                currentSocket->GetErrorText().c_str());
        if (retry != -407) {
            return false;
        }
    }
    return false;
}

int SocketConnector::RetryTunnelerWithCredentials(TunnelerSupport* descriptor) {
    StepProgress();
    StopProgressTimer();
    waitingForUser = true;
    dialogCancelled = false;
    // The credentials dialog belongs to the connecting window, which does not exist
    // yet; without it the question is answered as its Cancel button would answer it.
    CancelDialog();
    while (waitingForUser) {
        if (cancelRequested) {
            return 0;
        }
        platform::Sleep(1000);
    }
    if (dialogCancelled) {
        LogTrace("Pressed 'Cancel' on Proxy Authentication Required (1)");
        return 0;
    }
    if (descriptor == nullptr) {
        // Not a tunnel attempt: nothing to give the credentials to.
        return -1;
    }
    descriptor->SetUser(proxyUser);
    descriptor->SetPassword(proxyPassword);
    currentSocket->SetProxySupport(descriptor);
    StartProgressTimer();
    LogConnecting(TunnelerProxy);
    return ConnectSocket();
}

bool SocketConnector::IsCancelled() {
    if (cancelRequested) {
        Complete(nullptr, -1);
        return true;
    }
    return false;
}

bool SocketConnector::TryStoredMode() {
    std::string text;
    if (!platform::RegQueryString(platform::Hive::CurrentUser, kRegistryKey, kModeValue, text)) {
        return false;
    }
    const std::vector<std::string> pieces = TerminatedFields(text, ':');
    if (pieces.empty()) {
        return false;
    }

    StartProgressTimer();
    storedMode = ToInt(pieces[0]);
    if (ItemCount(storedMode) != static_cast<int>(pieces.size())) {
        return false;
    }
    ApplyStoredFields(pieces);

    LogConnecting(storedMode);
    currentSocket->SetProxySupport(MakeProxySupport(storedMode));
    const bool connected = ConnectStoredMode();
    StopProgressTimer();

    if (connected) {
        Complete(std::move(currentSocket), -1);
        return true;
    }
    if (!ReplaceSocket()) {
        int error = platform::WSAGetLastError();
        Complete(nullptr, -1);
        LogTrace("Socket creation (3) failed: error = %d", error);
        return true;
    }
    return false;
}

// Takes the hosts, ports and port-forward login of a remembered mode whose item count
// has been checked.
void SocketConnector::ApplyStoredFields(const std::vector<std::string>& pieces) {
    switch (storedMode) {
        case Tunneler:
            tunnelHost = pieces[1];
            tunnelPort = ToInt(pieces[2]);
            break;
        case PortForward:
            pfHost = pieces[1];
            pfPort = ToInt(pieces[2]);
            pfKind = ToInt(pieces[3]);
            pfUser = pieces[4];
            if (!pieces[5].empty()) {
                pfPassword = pieces[5];
            }
            break;
        case ProxyDirect:
            proxyHost = pieces[1];
            proxyPort = ToInt(pieces[2]);
            break;
        case ProxyPortForward:
            proxyHost = pieces[1];
            proxyPort = ToInt(pieces[2]);
            pfHost = pieces[3];
            pfPort = ToInt(pieces[4]);
            pfKind = ToInt(pieces[5]);
            pfUser = pieces[6];
            if (!pieces[7].empty()) {
                pfPassword = pieces[7];
            }
            break;
        case TunnelerProxy:
            proxyHost = pieces[1];
            proxyPort = ToInt(pieces[2]);
            tunnelHost = pieces[3];
            tunnelPort = ToInt(pieces[4]);
            break;
        default:
            break;
    }
}

bool SocketConnector::ConnectStoredMode() {
    bool connected = false;
    switch (storedMode) {
        case Tunneler:
        case TunnelerProxy:
            connected = TryTunnelerConnect();
            break;
        case ProxyDirect:
        case ProxyPortForward:
            connected = TryProxyConnect(false);
            break;
        default:
            connected = ConnectSocketDirect();
            if (!connected) {
                LogTrace(storedMode == Direct ? "Direct connection failed: error = %d"
                                              : "PF direct connection failed: error = %d",
                         platform::WSAGetLastError());
            }
            break;
    }
    return connected;
}

std::string SocketConnector::ModeText(int mode) const {
    auto item = [](const std::string& s) { return s + ":"; };
    auto num = [](int n) { return std::to_string(n) + ":"; };
    switch (mode) {
        case Direct:
            return "0:";
        case PortForward:
            return "2:" + item(pfHost) + num(pfPort) + num(pfKind) + item(pfUser) + ":";
        case ProxyDirect:
            return "3:" + item(proxyHost) + num(proxyPort);
        case ProxyPortForward:
            return "4:" + item(proxyHost) + num(proxyPort) + item(pfHost) + num(pfPort) +
                   num(pfKind) + item(pfUser) + ":";
        default:
            return std::string();
    }
}

void SocketConnector::Complete(std::unique_ptr<ExtVSocket> socket, int mode) {
    if (socket) {
        if (cancelRequested) {
            socket->Close();
            socket.reset();
            cancelRequested = false;
        } else {
            LogTrace("Connected");
            proxyAuthScheme = socket->proxyAuthScheme;
            // The session's socket may still point at its records: they stay with the
            // connector, which outlives every session.
            for (auto& record : socketRecords) {
                handedRecords.push_back(std::move(record));
            }
            socketRecords.clear();
            if (noRemember) {
                platform::RegDeleteKey(platform::Hive::CurrentUser, kRegistryKey);
            } else if (mode == Direct || mode == PortForward || mode == ProxyDirect ||
                       mode == ProxyPortForward) {
                // A failed write stores nothing; the connection is returned all the same.
                platform::RegSetString(platform::Hive::CurrentUser, kRegistryKey, kModeValue,
                                       ModeText(mode));
            }
        }
    }
    resultSocket = std::move(socket);
    ConnectTranscript::EndRun(resultSocket != nullptr);
    StopProgressTimer();
    if (doneEvent) {
        doneEvent->Set();
    }
}

void SocketConnector::LogTrace(const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (loggerHolder != nullptr && *loggerHolder != nullptr) {
        (*loggerHolder)
            ->Info("[sc][%08lX] %s",
                   static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this) & 0xFFFFFFFFu),
                   line);
    }
}

void SocketConnector::LogStep(const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The splash window's detail pane receives the same line once it exists.
    LogTrace("%s", line);
    ConnectTranscript::Append(line);
}

void SocketConnector::LogConnecting(int mode) {
    const char* host = serverHost.c_str();
    switch (mode) {
        case Direct:
            LogStep("Connecting to <%s>:<%d>  mode direct", host, serverPort);
            break;
        case Tunneler:
            LogStep("Connecting to <%s>:<%d>  mode tunneler <%s>:<%d>", host, serverPort,
                    tunnelHost.c_str(), tunnelPort);
            break;
        case PortForward:
            LogStep("Connecting to <%s>:<%d>  mode PF <%s>:<%d>", host, serverPort, pfHost.c_str(),
                    pfPort);
            break;
        case ProxyDirect:
            LogStep("Connecting to <%s>:<%d>  mode PD <%s>:<%d>", host, serverPort,
                    proxyHost.c_str(), proxyPort);
            break;
        case ProxyPortForward:
            LogStep("Connecting to <%s>:<%d>  mode PD <%s>:<%d> <%s>:<%d>", host, serverPort,
                    proxyHost.c_str(), proxyPort, pfHost.c_str(), pfPort);
            break;
        case TunnelerProxy:
            LogStep("Connecting to <%s>:<%d>  mode TP <%s>:<%d> <%s>:<%d>", host, serverPort,
                    tunnelHost.c_str(), tunnelPort, proxyHost.c_str(), proxyPort);
            break;
        default:
            LogStep("Unknow connection type: %d", mode);
            break;
    }
}
