/*
 * Runs the core of the connection strategy. Connect resets the run's state, starts Run on a worker
 * thread and blocks until Complete sets doneEvent, then returns whatever socket Complete stored.
 * Run tries the remembered mode, checked by ItemCount and loaded by ApplyStoredFields, then a
 * direct connection unless told otherwise, and leaves the rest to RunFallback. Complete acts once
 * per run: it drops a socket won after a cancel, keeps the handed socket's proxy-support records,
 * and remembers the mode through ModeText. LogStep sends each step to the log, the transcript and
 * the splash window's detail pane.
 */
#include "connect/SocketConnector.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "connect/BlowfishPasswordEncryptor.h"
#include "connect/ConnectTranscript.h"
#include "connect/SplashScreen.h"
#include "connect/TerminatedFields.h"
#include "log/logger.h"
#include "net/ExtVSocket.h"
#include "net/ProxySupport.h"
#include "platform/Registry.h"
#include "platform/SocketError.h"
#include "platform/Window.h"

namespace {
// Each formatted log line is cut to 255 characters plus its zero byte, which also keeps it well
// inside the 1024-byte pane copy of LogStep.
constexpr std::size_t kLineSize = 256;
// What a log line travels to the detail pane in.
constexpr std::size_t kCopyDataSize = 1024;

// The mode number and the item count its stored text must have.
int ItemCount(int mode) {
    // Counts follow ModeText's layout with its trailing colons: Direct's "0:" yields one item, and
    // PortForward's "2:relay:443:3:bob::" yields six, the last one empty. Any number outside 0 to
    // 5 gets -1, which no item count matches, so TryStoredMode rejects it.
    static const int kCounts[] = {1, 3, 6, 3, 8, 5};
    return (mode >= 0 && mode <= 5) ? kCounts[mode] : -1;
}

int ToInt(const std::string& text) {
    // std::atoi gives 0 for text without leading digits, so a damaged port or kind in the
    // remembered mode becomes 0 instead of failing the mode.
    return std::atoi(text.c_str());
}
}  // namespace

SocketConnector::SocketConnector(std::uintptr_t instance, int iconId, int proxyDialogId,
                                 int proxyHostEditId, int proxyPortEditId, int credentialsDialogId,
                                 int userEditId, int passwordEditId)
    : splash(std::make_unique<SplashScreen>(this, instance, iconId, proxyDialogId, proxyHostEditId,
                                            proxyPortEditId, credentialsDialogId, userEditId,
                                            passwordEditId)) {}

SocketConnector::~SocketConnector() {
    // The worker is joined before anything is torn down, since Run and its callees use the splash
    // window and the connector's fields.
    if (worker.joinable()) {
        worker.join();
    }
    // Its thread may still be calling back: it ends before the rest goes.
    splash.reset();
}

void SocketConnector::SetSplashIntroText(const std::string& text) {
    splash->SetIntroText(text);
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
    // The worker reads these only after it sees waitingForUser cleared, so both stores come before
    // the flag's release.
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
    // dialogCancelled is set before waitingForUser is cleared, so a worker whose wait ends already
    // sees the cancel.
    dialogCancelled = true;
    waitingForUser = false;
}

void SocketConnector::CloseSplash() {
    if (splash) {
        splash->Close();
    }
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
    // Each run starts from a clean state: with finished still true from an earlier run, Complete
    // would return at once and hand over nothing.
    resultSocket.reset();
    finished = false;
    cancelRequested = false;
    waitingForUser = false;
    tunnelProxyKind = 3;
    SendSplash("WM_HIDE_CONFIGURE_PROXY");

    int version = 0;
    if (platform::WSAStartup(2, &version) != 0) {
        platform::MessageBox(platform::kNoWindow, "Sistema Socket non inizializzato", "qorview",
                             platform::MB_OK | platform::MB_ICONERROR);
        return nullptr;
    }

    // The worker's Complete sets this event; joining after the wait makes sure the worker has
    // returned before resultSocket is moved out.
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
    // Every socket shares the connector's logger holder and connect timeout, so sockets made later
    // in the run behave like the first.
    socket->SetLoggerHolder(loggerHolder);
    socket->SetConnectTimeout(connectTimeoutMs);
    return socket;
}

void SocketConnector::Run() {
    splash->StartThread();
    platform::Sleep(1000);

    // A run that cannot make its first socket ends at once, completed with no socket.
    if (!ReplaceSocket()) {
        SocketCreationFailed(1);
        return;
    }
    // A scheme kept from a successful run or chosen in the credentials dialog is given to the new
    // socket.
    if (proxyAuthScheme != 0) {
        currentSocket->proxyAuthScheme = proxyAuthScheme;
    }

    if (manualProxy) {
        LoadStoredCredentials();
    }

    // TryStoredMode returns true only when the run already ended, connected or without a socket;
    // false means go on.
    if (!force && !noRemember && TryStoredMode()) {
        return;
    }

    // The remembered mode is void from here on.
    platform::RegDeleteKey(platform::Hive::CurrentUser, kRegistryKey);

    if (force) {
        // A forced run skips the relay and the direct attempt: it starts at the tunnel.
        RunFallback(true);
        return;
    }

    StartProgressTimer();
    // The direct attempt is skipped when storedMode is 0, the Direct mode TryStoredMode tries, and
    // whenever remembering is off.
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

    RunFallback(false);
}

bool SocketConnector::ConnectSocketDirect() {
    return ConnectSocket() == 0;
}

int SocketConnector::ConnectSocket() {
    // The cast keeps the low 16 bits, so serverPort must already be a port number; 70000 would
    // become 4464.
    return currentSocket->Connect(serverHost.c_str(), static_cast<std::uint16_t>(serverPort));
}

bool SocketConnector::ReplaceSocket() {
    currentSocket = NewSocket();
    // Only now, with the old socket gone, are its records free.
    socketRecords.clear();
    return currentSocket != nullptr;
}

void SocketConnector::SocketCreationFailed(int where) {
    // The error is read first, so the logged code is the one the failed creation left.
    const int error = platform::WSAGetLastError();
    Complete(nullptr, -1);
    LogTrace("Socket creation (%d) failed: error = %d", where, error);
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
    // A text whose item count does not match its number, such as "3:proxy:" with two items for
    // mode 3, is ignored and the run moves on.
    if (ItemCount(storedMode) != static_cast<int>(pieces.size())) {
        return false;
    }
    ApplyStoredFields(pieces);

    LogConnecting(storedMode);
    // The socket keeps the descriptor MakeProxySupport builds from the fields just applied; for a
    // mode without one it gets null.
    currentSocket->SetProxySupport(MakeProxySupport(storedMode));
    const bool connected = ConnectStoredMode();
    StopProgressTimer();

    if (connected) {
        // Mode -1 leaves the registry untouched: the remembered text that just worked is already
        // stored.
        Complete(std::move(currentSocket), -1);
        return true;
    }
    // The failed socket is not reused; later steps get a fresh one, and when none can be made the
    // run has ended and true says so.
    if (!ReplaceSocket()) {
        SocketCreationFailed(3);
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
            // An empty password item keeps the password from SetPortForward; ModeText always
            // writes that item empty.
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
    // Direct, PortForward and any other number use the socket's plain connect, with whatever
    // descriptor TryStoredMode gave the socket.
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
    // Each item ends in a colon: pfHost "relay", pfPort 443, pfKind 3 and pfUser "bob" give
    // "2:relay:443:3:bob::", whose extra colon stands for a password that is never written.
    // Tunneler modes give "" and are not stored.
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
    if (finished) {
        // A run ends once; an attempt that still returns after it (a cancelled question)
        // has nothing left to hand over.
        return;
    }
    finished = true;
    // A socket that connected while Cancel was pressed is closed and dropped, and the cancel is
    // consumed, so the caller gets null.
    if (socket) {
        if (cancelRequested) {
            socket->Close();
            socket.reset();
            cancelRequested = false;
        } else {
            LogTrace("Connected");
            // The proxy scheme that worked is kept for the next run, which gives it to its first
            // socket.
            proxyAuthScheme = socket->proxyAuthScheme;
            // The session's socket may still point at its records: they stay with the
            // connector, which outlives every session.
            for (auto& record : socketRecords) {
                handedRecords.push_back(std::move(record));
            }
            socketRecords.clear();
            // With remembering off, any remembered mode is deleted even after success; otherwise
            // only modes 0, 2, 3 and 4 are written.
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
    // The event is set last, after resultSocket holds the outcome, because Connect reads
    // resultSocket once its wait and join are over.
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
    // Both levels of the holder are checked, so a run without a logger logs nothing; the
    // connector's address, cut to 32 bits, tells connectors apart in one log.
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
    LogTrace("%s", line);
    ConnectTranscript::Append(line);

    // The detail pane's copy: a 16-bit little-endian length, the text and its zero byte.
    const platform::Window window = splash->GetWindow();
    // With no connecting window the step still reaches the log and the transcript; only the pane
    // copy is skipped.
    if (window == platform::kNoWindow) {
        return;
    }
    // The buffer is always 1024 zeroed bytes; a line is at most 255 characters, so the high length
    // byte is 0 and the text's zero byte is already there. A 40-character line gives bytes 40 and
    // 0, and dwData 42.
    std::vector<unsigned char> buffer(kCopyDataSize, 0);
    const std::size_t length = std::strlen(line);
    buffer[0] = static_cast<unsigned char>(length & 0xFF);
    buffer[1] = static_cast<unsigned char>(length >> 8);
    std::memcpy(buffer.data() + 2, line, length);
    platform::CopyDataStruct data;
    data.dwData = length + 2;
    data.cbData = kCopyDataSize;
    data.lpData = buffer.data();
    // The buffer lives on this stack, which holds because the message is sent, not posted, and the
    // call returns after the window handled it.
    platform::SendMessage(window, platform::WM_COPYDATA, splash->DetailPane(),
                          reinterpret_cast<platform::LParam>(&data));
}

void SocketConnector::StartProgressTimer() {
    splash->StartProgressTimer();
}

void SocketConnector::StopProgressTimer() {
    splash->StopProgressTimer();
}

void SocketConnector::StepProgress() {
    splash->StepProgress();
}

void SocketConnector::SetStatus(const char* text, bool expand) {
    splash->SetStatus(text, expand);
}

void SocketConnector::SendSplash(const char* what) {
    const platform::Window window = splash->GetWindow();
    const std::string name = what;
    if (window == platform::kNoWindow) {
        // Without the connecting window nobody can answer a question: it is answered
        // as its Cancel button would answer it.
        if (name != "WM_HIDE_CONFIGURE_PROXY") {
            CancelDialog();
        }
        return;
    }
    // The questions run modally on the splash thread: these return once it is answered.
    if (name == "Configure") {
        // Configure acts as a click on the window's Configure button; the two configure messages
        // carry the button in wParam.
        platform::SendMessage(
            window, platform::WM_COMMAND,
            platform::MakeWParam(SplashScreen::kConfigureId, platform::BN_CLICKED),
            static_cast<platform::LParam>(splash->ConfigureButton()));
    } else if (name == "WM_SHOW_CONFIGURE_PROXY_AUTH") {
        platform::SendMessage(window, SplashScreen::ShowConfigureAuthMessage(), 0, 0);
    } else {
        const platform::MessageId message = name == "WM_SHOW_CONFIGURE_PROXY"
                                                ? SplashScreen::ShowConfigureMessage()
                                                : SplashScreen::HideConfigureMessage();
        platform::SendMessage(window, message, splash->ConfigureButton(), 0);
    }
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
