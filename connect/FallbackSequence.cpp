// The connection strategy after the remembered mode and the direct attempt: find an
// HTTP proxy, ask the port-forward service for a relay, try the relay through the proxy
// and directly, then the HTTP tunnel, and at last keep asking the user for a proxy.
// Also the procedures every attempt shares: the proxy-support record of a mode,
// connecting through the proxy or the tunnel, and the credential rounds after a 407.
//
// Threads: everything here runs on the connector's worker thread (SocketConnector.h
// says what the splash thread may touch meanwhile).

#include <memory>
#include <string>

#include "connect/SocketConnector.h"
#include "net/Browser.h"
#include "net/ExtVSocket.h"
#include "net/ProxySupport.h"
#include "platform/SocketError.h"
#include "platform/Sync.h"

namespace {
// The buffer discovery writes the proxy host into.
constexpr int kProxyHostBuffer = 260;
// A proxy that asks for credentials is given at most this many rounds per attempt.
constexpr int kCredentialRounds = 4;
}  // namespace

// Returns once the run has an outcome or the user's Cancel ends it. Unless coming from the tunnel,
// it first settles whether an HTTP proxy is known (manual settings, or discovery returning 0) and
// lets TryRelayModes try the relay; a true result there ends the run. From the tunnel, discovery
// runs only when neither a proxy host nor a port is set. Then the tunnel is tried once, and on
// failure LastTry keeps asking the user.
void SocketConnector::RunFallback(bool fromTunnel) {
    if (!fromTunnel) {
        bool proxyKnown = false;
        if (manualProxy) {
            LogStep("Manual proxy settings: PROXY <%s>:<%d>", proxyHost.c_str(), proxyPort);
            proxyKnown = true;
        } else if (DiscoverExplorerSettings() == 0) {
            proxyKnown = true;
        } else {
            StepProgress();
        }
        if (TryRelayModes(proxyKnown)) {
            return;
        }
    } else if (proxyHost.empty() && proxyPort == 0) {
        LogStep("Proxy detect for tunneling ...");
        DiscoverExplorerSettings();
    }

    if (!FreshHandle()) {
        return;
    }
    // DiscoverExplorerSettings sets tunnelProxyKind to 1 for every non-zero result; only a kind of
    // 3 selects the proxied tunnel.
    const int mode = tunnelProxyKind == 3 ? TunnelerProxy : Tunneler;
    // MakeProxySupport builds a TunnelerSupport for both tunnel modes and socketRecords keeps it,
    // so LastTry can reuse this pointer in every round.
    auto* tunnel = static_cast<TunnelerSupport*>(MakeProxySupport(mode));
    LogConnecting(mode);
    currentSocket->SetProxySupport(tunnel);
    if (TryTunnelerConnect()) {
        Complete(std::move(currentSocket), mode);
        return;
    }
    LogStep("tunneler connection failed: %s", currentSocket->GetErrorText().c_str());
    // A cancelled or already finished run stops here instead of asking the user for a proxy.
    if (IsCancelled() || finished) {
        return;
    }
    StepProgress();
    LastTry(tunnel);
}

// True means the run is over (connected, socket creation failed, finished or cancelled); false
// sends RunFallback on to the tunnel. The relay through the proxy is tried only when both a proxy
// and a relay are known; the direct relay follows.
bool SocketConnector::TryRelayModes(bool proxyKnown) {
    RetrievePortForward(proxyKnown);

    if (!ReplaceSocket()) {
        SocketCreationFailed(2);
        return true;
    }

    const bool relaySet = !pfHost.empty() && pfPort != 0;
    if (proxyKnown && relaySet) {
        StartProgressTimer();
        currentSocket->SetProxySupport(MakeProxySupport(ProxyPortForward));
        LogConnecting(ProxyPortForward);
        if (TryProxyConnect(false)) {
            Complete(std::move(currentSocket), ProxyPortForward);
            return true;
        }
        // A run marked finished during the proxied attempt does not go on to the direct relay.
        if (finished) {
            return true;
        }
    }
    if (relaySet) {
        // Only the proxied attempt has used the socket; without a known proxy, the socket from
        // ReplaceSocket is still unused and needs no new handle.
        if (proxyKnown && !FreshHandle()) {
            return true;
        }
        currentSocket->SetProxySupport(MakeProxySupport(PortForward));
        LogConnecting(PortForward);
        StartProgressTimer();
        if (ConnectSocket() == 0) {
            Complete(std::move(currentSocket), PortForward);
            return true;
        }
        LogStep("PF direct connection failed: error = %d", platform::WSAGetLastError());
        if (IsCancelled()) {
            return true;
        }
        StepProgress();
    }
    return false;
}

// Loops until a connection, a socket failure, a finished run or the window's Cancel. Each round
// asks for a proxy, then tries the relay through it, asking for credentials on every 407, and then
// the tunnel through it.
void SocketConnector::LastTry(TunnelerSupport* tunnel) {
    // Written to the file only: the window shows the question itself.
    LogTrace("Last try, require a custom proxy");
    // With nobody to answer, the run ends with no socket and mode -1.
    if (unattended) {
        LogStep("Nobody can answer the connecting window: no custom proxy");
        Complete(nullptr, -1);
        return;
    }
    dialogCancelled = false;
    for (;;) {
        waitingForUser = true;
        StepProgress();
        StopProgressTimer();
        SetStatus("Connection failed", true);
        SetStatus("Click on 'Configure' button");
        SendSplash("WM_SHOW_CONFIGURE_PROXY");
        if (!WaitForUserOrEnd()) {
            return;
        }
        // A proxy dialog closed with Cancel still leads to another try with the proxy
        // fields as they are: only the window's Cancel button ends the loop.
        SetStatus("Connection in progress ...");
        LogStep("PROXY manual configured: <%s>:<%d>", proxyHost.c_str(), proxyPort);
        tunnel->SetProxy(proxyHost, proxyPort);
        tunnel->SetProxyKind(3);

        RetrievePortForward(true);
        if (!pfHost.empty() && pfPort != 0) {
            if (!FreshHandle()) {
                return;
            }
            StartProgressTimer();
            currentSocket->SetProxySupport(MakeProxySupport(ProxyPortForward));
            LogConnecting(ProxyPortForward);
            if (TryProxyConnect(true)) {
                Complete(std::move(currentSocket), ProxyPortForward);
                return;
            }
            if (finished) {
                return;
            }
        }

        if (!FreshHandle()) {
            return;
        }
        currentSocket->SetProxySupport(tunnel);
        LogConnecting(TunnelerProxy);
        if (TryTunnelerConnect()) {
            Complete(std::move(currentSocket), TunnelerProxy);
            return;
        }
        if (finished) {
            return;
        }
    }
}

// Returns 0 with proxyHost and proxyPort set when a proxy is found, 1 for a direct connection, a
// negative error, or any other value, which is logged as invalid. For -6 the user is asked for a
// proxy, and an answer turns the result into 0.
int SocketConnector::DiscoverExplorerSettings() {
    auto browser = std::make_unique<Browser>();
    browser->SetLogger(loggerHolder);
    char host[kProxyHostBuffer] = {};
    int port = 0;
    int result = browser->GetProxyForHost(tunnelHost.c_str(), host, sizeof host, &port, true);
    if (result == 0) {
        proxyHost = host;
        proxyPort = port;
        LogStep("Found Explorer automatic settings: PROXY <%s>:<%d>", proxyHost.c_str(), proxyPort);
        return result;
    }
    // Set before the -6 question, so it stays 1 even when the user then gives a proxy.
    tunnelProxyKind = 1;
    if (result == 1) {
        LogStep("Found Explorer automatic settings: DIRECT connect");
    } else if (result < 0) {
        LogStep("Discover Explorer Settings failed: %d", result);
        // A script that could not be evaluated says a proxy is meant but not which.
        if (result == -6 && AskProxy()) {
            result = 0;
        }
    } else {
        LogStep("Discover Explorer Settings invalid response: %d", result);
    }
    return result;
}

// Posts the question to the splash thread and waits for that thread to clear waitingForUser.
// Returns false, tracing cancelLine, when the window's Cancel ended the wait or the dialog was
// cancelled.
bool SocketConnector::AskUser(const char* status, const char* question, const char* cancelLine) {
    StepProgress();
    StopProgressTimer();
    SetStatus(status);
    waitingForUser = true;
    dialogCancelled = false;
    SendSplash(question);
    if (!WaitForUser() || dialogCancelled) {
        // Written to the file only, like every answer of the user.
        LogTrace("%s", cancelLine);
        return false;
    }
    return true;
}

bool SocketConnector::AskProxy() {
    if (!AskUser("Proxy required", "Configure", "Pressed 'Cancel' on Proxy Required (1)")) {
        return false;
    }
    SetStatus("Connection in progress ...");
    LogStep("PROXY manual configured: <%s>:<%d>", proxyHost.c_str(), proxyPort);
    return true;
}

bool SocketConnector::FreshHandle() {
    if (currentSocket->Create()) {
        return true;
    }
    SocketCreationFailed(2);
    return false;
}

bool SocketConnector::WaitForUser() {
    // The dialog is modal on the splash thread; the window's Cancel (or its close box)
    // still ends the wait, as the user's way out of any question.
    while (waitingForUser) {
        if (cancelRequested) {
            // Marks the question as cancelled, so callers that check only dialogCancelled stop as
            // well.
            dialogCancelled = true;
            waitingForUser = false;
            return false;
        }
        // With one-second polling, an answer or a Cancel is noticed up to a second late.
        platform::Sleep(1000);
    }
    return true;
}

// Unlike WaitForUser, a cancel leaves waitingForUser and dialogCancelled unchanged; the caller
// sees only the false result.
bool SocketConnector::WaitForUserOrEnd() {
    while (waitingForUser) {
        if (IsCancelled()) {
            return false;
        }
        platform::Sleep(1000);
    }
    return true;
}

// Builds the record for a mode from the connector's current fields and appends it to
// socketRecords, which owns it; the socket gets only the raw pointer. An unknown mode gives null
// and stores nothing.
ProxySupport* SocketConnector::MakeProxySupport(int mode) {
    std::unique_ptr<ProxySupport> record;
    // Relay authentication is used only when both the relay user and the relay password are set.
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

// Only a 407 leads to credential rounds, at most kCredentialRounds of them. With alwaysAsk false,
// the first round reuses the stored credentials if both are set; later rounds clear them, so the
// user is asked. Example: 407, then 407 with the stored pair, then the user's answer connects with
// 0, which is success in round 2.
bool SocketConnector::TryProxyConnect(bool alwaysAsk) {
    int result = ConnectSocket();
    if (result == 0) {
        return true;
    }
    LogStep("PD connection failed: %d", result);
    if (result != -407) {
        return false;
    }
    for (int attempt = 1; attempt <= kCredentialRounds; ++attempt) {
        if (attempt > 1) {
            // The credentials just refused are not offered again.
            proxyUser.clear();
            proxyPassword.clear();
        }
        int retry = RetryProxyWithCredentials(alwaysAsk);
        // A cancelled question also returns 0, so dialogCancelled tells a cancel apart from a
        // connection.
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

// Returns the connect result, or 0 when the question was cancelled.
int SocketConnector::RetryProxyWithCredentials(bool alwaysAsk) {
    if (alwaysAsk || proxyUser.empty() || proxyPassword.empty()) {
        if (!AskProxyCredentials()) {
            LogTrace("Pressed 'Cancel' on Proxy Authentication Required (2)");
            return 0;
        }
    }
    StartProgressTimer();
    // A pfKind of 0 selects ProxyDirect; any other kind selects the relay through the proxy.
    const int mode = pfKind == 0 ? ProxyDirect : ProxyPortForward;
    LogConnecting(mode);
    currentSocket->SetProxySupport(MakeProxySupport(mode));
    return ConnectSocket();
}

bool SocketConnector::AskProxyCredentials() {
    if (!AskUser("Proxy Authentication required", "WM_SHOW_CONFIGURE_PROXY_AUTH",
                 "Pressed 'Cancel' on Proxy Authentication Required (3)")) {
        return false;
    }
    // Only a ProxyDirectSupport record of a proxy kind takes the new credentials; any other
    // record, or none, is left as it is.
    auto* proxied = dynamic_cast<ProxyDirectSupport*>(currentSocket->GetProxySupport());
    if (proxied != nullptr &&
        (proxied->Kind() == ProxyDirect || proxied->Kind() == ProxyPortForward)) {
        proxied->SetHttpProxyUser(proxyUser);
        proxied->SetHttpProxyPassword(proxyPassword);
        proxied->SetKind(pfKind == 0 ? ProxyDirect : ProxyPortForward);
        currentSocket->SetProxySupport(proxied);
    }
    SetStatus("Connection in progress ...");
    return true;
}

// Works like TryProxyConnect, but every round clears the credentials first, so the user is always
// asked. A round stops at once when the run is finished.
bool SocketConnector::TryTunnelerConnect() {
    int result = ConnectSocket();
    if (result == 0) {
        return true;
    }
    LogStep("tunneler proxy connection failed: %s", currentSocket->GetErrorText().c_str());
    if (result != -407) {
        return false;
    }
    for (int attempt = 1; attempt <= kCredentialRounds; ++attempt) {
        // The credentials just refused are not offered again.
        proxyUser.clear();
        proxyPassword.clear();
        // This is null when the socket's record is not a TunnelerSupport; the retry then returns
        // -1 and the rounds end.
        auto* descriptor = dynamic_cast<TunnelerSupport*>(currentSocket->GetProxySupport());
        int retry = RetryTunnelerWithCredentials(descriptor);
        if (finished) {
            // Cancelled while the question was up: the run is over.
            return false;
        }
        if (retry == 0 && !dialogCancelled) {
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

// Returns the connect result. It also returns 0 when the wait ended through IsCancelled or the
// dialog was cancelled, and -1 without a tunnel record; the caller checks finished and
// dialogCancelled to tell the 0 results apart.
int SocketConnector::RetryTunnelerWithCredentials(TunnelerSupport* descriptor) {
    StepProgress();
    StopProgressTimer();
    waitingForUser = true;
    dialogCancelled = false;
    SetStatus("Proxy Authentication required");
    SendSplash("WM_SHOW_CONFIGURE_PROXY_AUTH");
    if (!WaitForUserOrEnd()) {
        return 0;
    }
    if (dialogCancelled) {
        LogTrace("Pressed 'Cancel' on Proxy Authentication Required (1)");
        return 0;
    }
    if (descriptor == nullptr) {
        // Not a tunnel attempt: nothing to give the credentials to.
        return -1;
    }
    SetStatus("Connection in progress ...");
    descriptor->SetUser(proxyUser);
    descriptor->SetPassword(proxyPassword);
    // Set again so the socket's record carries the new credentials for this connect.
    currentSocket->SetProxySupport(descriptor);
    StartProgressTimer();
    LogConnecting(TunnelerProxy);
    return ConnectSocket();
}
