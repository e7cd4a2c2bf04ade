// The connection strategy: turns the addresses of the command line into one
// connected socket to the operator's server. It first tries the way that worked last
// time (the "ConnectionMode" value of HKEY_CURRENT_USER), then a direct connection,
// and remembers what worked. When neither connects, the fallback sequence
// (FallbackSequence.cpp) looks for an HTTP proxy, asks the port-forward service for a
// relay, tries the relay through the proxy and directly, then the HTTP tunnel, and at
// last keeps asking the user for a proxy until something connects or the user cancels.
// All of it runs on a worker thread that always ends through Complete, while the
// connecting window (SplashScreen) shows the progress on a thread of its own.
//
// Threads: the application's GUI thread runs the setters and Connect, which blocks
// until the worker thread (Run and everything under it) calls Complete. The splash
// window's thread calls RequestCancel, SetProxyFromDialog, SetCredentialsFromDialog
// and CancelDialog. The flags they share are atomics polled by the worker; the text
// fields a dialog writes are read by the worker only after it saw waitingForUser
// cleared.
//
// Proxy-support records: the sockets keep the records they are given without owning
// them, so the connector owns every record it makes. Those of the socket being tried
// go with that socket; those of a socket handed to the session stay until the
// connector ends, which is after every session (the application that owns it hands it
// to each session it creates).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/ProxySupport.h"
#include "net/VSocket.h"
#include "platform/Sync.h"

class ExtVSocket;
class SplashScreen;
class logger;

// The strategy's connection modes are the proxy-support record kinds, under their
// short names; it handles them as numbers too, since the remembered mode may hold any.
using ConnectionMode = ProxySupport::Mode;
constexpr ConnectionMode Direct = ProxySupport::kDirect;
constexpr ConnectionMode Tunneler = ProxySupport::kTunneler;
constexpr ConnectionMode PortForward = ProxySupport::kPortForward;
constexpr ConnectionMode ProxyDirect = ProxySupport::kProxyDirect;
constexpr ConnectionMode ProxyPortForward = ProxySupport::kProxyPortForward;
constexpr ConnectionMode TunnelerProxy = ProxySupport::kTunnelerProxy;

class SocketConnector {
public:
    static constexpr const char* kRegistryKey = "Software\\Varlo\\Tessaron";
    static constexpr const char* kModeValue = "ConnectionMode";

    SocketConnector(std::uintptr_t instance, int iconId, int proxyDialogId, int proxyHostEditId,
                    int proxyPortEditId, int credentialsDialogId, int userEditId,
                    int passwordEditId);
    ~SocketConnector();
    SocketConnector(const SocketConnector&) = delete;
    SocketConnector& operator=(const SocketConnector&) = delete;

    // Setters, called by the application before Connect.
    void SetSplashIntroText(const std::string& text);
    void SetTunnelThreadFlags(int mask, bool on);
    void SetPortForward(const std::string& host, int port, int kind, const std::string& user,
                        const std::string& password);
    void SetServerHost(const std::string& host) { serverHost = host; }
    void SetServerPort(int port) { serverPort = port; }
    void SetForce(bool value) { force = value; }
    void SetNoRemember(bool value) { noRemember = value; }
    void SetProxyUser(const std::string& user) { proxyUser = user; }
    void SetProxyPassword(const std::string& password) { proxyPassword = password; }
    void SetTunnelHost(const std::string& host) { tunnelHost = host; }
    void SetTunnelPort(int port) { tunnelPort = port; }
    void SetProxyHost(const std::string& host) { proxyHost = host; }
    void SetProxyPort(int port) { proxyPort = port; }
    void SetManualProxy(bool value) { manualProxy = value; }
    void SetMorvaneHost(const std::string& host) { morvaneHost = host; }
    void SetMorvanePort(int port) { morvanePort = port; }
    void SetLogger(logger** holder) { loggerHolder = holder; }
    // Nobody can see or answer the connecting window (no display): the last try, which
    // would wait for the user's proxy until Cancel, ends at once as Cancel ends it.
    void SetUnattended(bool value) { unattended = value; }
    // The longest wait of each TCP connect of the sockets it makes (milliseconds).
    void SetConnectTimeout(int milliseconds) { connectTimeoutMs = milliseconds; }

    // Blocks until the strategy is done; the caller owns the socket (null: none).
    std::unique_ptr<ExtVSocket> Connect();
    // Hides and destroys the connecting window and ends its thread.
    void CloseSplash();
    // The connecting window (null only when it was taken away).
    SplashScreen* Splash() const { return splash.get(); }

    // From the splash window's thread.
    void RequestCancel() { cancelRequested = true; }
    void SetProxyFromDialog(const std::string& host, int port);
    void SetCredentialsFromDialog(const std::string& user, const std::string& password, int scheme);
    void CancelDialog();

    // Machine-wide "ProxyCredentials", when present and not empty, replace the proxy
    // user and password.
    void LoadStoredCredentials();

    // Asks the operator console's web service (morvaneHost, morvanePort) which
    // port-forward relay to use, through the HTTP proxy when told to, with up to four
    // fetches when the proxy asks for credentials. A valid answer sets pfHost, pfPort and
    // pfKind 3; every failure leaves them as they were.
    void RetrievePortForward(bool useProxy);
    // Answers the retrieval's credential questions in place of the dialog (true: the
    // user confirmed, having set the credentials); empty restores the dialog.
    void SetCredentialsPromptForTesting(std::function<bool()> prompt) {
        credentialsPromptForTesting = std::move(prompt);
    }
    // How often the retrieval asked for proxy credentials.
    int RetrievalCredentialRequests() const { return retrievalCredentialRequests; }

    const std::string& PfHost() const { return pfHost; }
    int PfPort() const { return pfPort; }
    int PfKind() const { return pfKind; }
    // Read by the proxy dialog (splash thread, while the worker waits) and by tests.
    const std::string& ProxyHost() const { return proxyHost; }
    int ProxyPort() const { return proxyPort; }
    // Read access for tests.
    const std::string& ProxyUser() const { return proxyUser; }
    const std::string& ProxyPassword() const { return proxyPassword; }
    int StoredMode() const { return storedMode; }
    int ProxyAuthScheme() const { return proxyAuthScheme; }
    int ConnectTimeout() const { return connectTimeoutMs; }
    bool CancelRequested() const { return cancelRequested; }

    // The "ConnectionMode" text of a mode with the current fields ("" for modes that
    // are never stored).
    std::string ModeText(int mode) const;

private:
    void Run();
    // The steps after the remembered mode and the direct attempt; `fromTunnel` starts at
    // the tunnel step (-force). Ends through Complete.
    void RunFallback(bool fromTunnel);
    // Tries the relay through the proxy (when one is known) and directly. True when the
    // run ended (connected or cancelled).
    bool TryRelayModes(bool proxyKnown);
    // The last try: asks the user for a proxy and tries it, until success or Cancel.
    void LastTry(TunnelerSupport* tunnel);
    // Proxy of the machine's Internet settings for the tunnel host: 0 found (proxy
    // fields set), 1 direct, negative on failure (after a failed script the user is
    // asked for a proxy, and 0 is answered when one was entered).
    int DiscoverExplorerSettings();
    // Asks the user for a proxy address; true when one was entered.
    bool AskProxy();
    // Puts a question to the user (`question` as SendSplash takes it) under the status
    // line `status` and waits for the answer; false, with `cancelLine` logged, when the
    // user cancelled.
    bool AskUser(const char* status, const char* question, const char* cancelLine);
    // Sleeps in steps of a second while the user has a question before them. False
    // (with dialogCancelled set) when Cancel was pressed on the connecting window.
    bool WaitForUser();
    // The same wait where Cancel ends the whole run: false once IsCancelled completed it.
    bool WaitForUserOrEnd();
    bool TryStoredMode();
    void ApplyStoredFields(const std::vector<std::string>& pieces);
    bool ConnectStoredMode();
    bool IsCancelled();
    // No OS socket could be made at step `where` (1, 2 or 3): the run ends without one.
    void SocketCreationFailed(int where);
    void Complete(std::unique_ptr<ExtVSocket> socket, int mode);
    std::unique_ptr<ExtVSocket> NewSocket();
    bool ConnectSocketDirect();
    // The socket's connect to the server: 0 or the socket's failure code.
    int ConnectSocket();
    // Replaces the socket being tried by a fresh one; false when the OS socket could
    // not be made (currentSocket is then null).
    bool ReplaceSocket();
    // Gives the socket a new, unconnected OS socket before another attempt: a failed
    // attempt may leave it connected (to a proxy that refused), and a connected socket
    // cannot connect again. False, with the run completed, when none could be made.
    bool FreshHandle();

    // The descriptor of a mode, filled from the connector's fields and owned by it
    // (null for a mode without one).
    ProxySupport* MakeProxySupport(int mode);
    // Connects through the HTTP proxy with the socket's descriptor; after a 407 up to
    // four credential rounds. True when connected.
    bool TryProxyConnect(bool alwaysAsk);
    // One credential round: asks when told to or when user or password is missing,
    // then connects with a fresh mode-3 or mode-4 descriptor. The connect result, or 0
    // with dialogCancelled set when the user cancelled.
    int RetryProxyWithCredentials(bool alwaysAsk);
    // Asks for proxy credentials; true when the user confirmed.
    bool AskProxyCredentials();
    // The retrieval's way to AskProxyCredentials, counted and replaceable by tests.
    bool AskRetrievalCredentials();
    // Connects through the socket's tunnel descriptor; after a 407 from the tunnel's
    // HTTP proxy up to four credential rounds. True when connected.
    bool TryTunnelerConnect();
    // One credential round of the tunnel: asks for the proxy credentials, gives them to
    // the descriptor and connects again. The connect result, or 0 with dialogCancelled
    // set when the user cancelled (and 0 when Cancel was pressed on the splash window).
    int RetryTunnelerWithCredentials(TunnelerSupport* descriptor);

    void LogTrace(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogStep(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogConnecting(int mode);
    void StartProgressTimer();
    void StopProgressTimer();
    void StepProgress();
    void SetStatus(const char* text, bool expand = false);
    // Sends one of the connecting window's registered messages to it.
    void SendSplash(const char* messageName);

    // First, so that it goes last: its thread calls back into the connector.
    std::unique_ptr<SplashScreen> splash;
    std::unique_ptr<platform::Event> doneEvent;
    // Set by the first Complete of a run: whatever the worker does after it is void.
    bool finished = false;
    // Declared before the sockets, so that they go first: a socket may point at them.
    std::vector<std::unique_ptr<ProxySupport>> socketRecords;  // given to currentSocket
    std::vector<std::unique_ptr<ProxySupport>> handedRecords;  // of sockets handed out
    std::unique_ptr<ExtVSocket> currentSocket;
    std::unique_ptr<ExtVSocket> resultSocket;
    std::thread worker;

    std::string serverHost;
    int serverPort = 0;
    std::string tunnelHost;
    int tunnelPort = 0;
    std::string morvaneHost;
    int morvanePort = 0;
    std::string proxyHost;
    int proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
    int proxyAuthScheme = 0;
    std::atomic<bool> waitingForUser{false};
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> dialogCancelled{false};
    bool manualProxy = false;
    bool force = false;
    int tunnelProxyKind = 3;
    int tunnelThreadMask = 0;
    bool tunnelThreadOn = false;
    std::string pfHost;
    int pfPort = 0;
    int pfKind = 0;
    std::string pfUser;
    std::string pfPassword;
    bool noRemember = false;
    bool unattended = false;
    int storedMode = -1;
    logger** loggerHolder = nullptr;
    int connectTimeoutMs = VSocket::kDefaultConnectTimeoutMs;
    std::function<bool()> credentialsPromptForTesting;
    int retrievalCredentialRequests = 0;
};
