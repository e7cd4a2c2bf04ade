// The connecting window: a status line, a progress bar that moves once a second and at
// every failed attempt, a detail pane with every logged step, and the buttons Cancel,
// Configure (hidden until the connector asks the user for a proxy) and Show Detail. It
// owns the two modal dialogs through which the user gives an HTTP proxy address or proxy
// credentials.
//
// Threads: the object is made and destroyed by the connector's owner (the application's
// thread). The window, its timer and both dialogs live on the splash thread, which
// StartThread starts (the connector's worker calls it) and which ends when the window
// is destroyed. The worker drives the window only through the operations below, each of
// which sends the window a message and so runs on the splash thread; the window reports
// back through the connector's callbacks (RequestCancel, SetProxyFromDialog,
// SetCredentialsFromDialog, CancelDialog). The detail text and the window handles are
// touched on the splash thread only, except the handles, which are set before
// StartThread returns and cleared after the thread has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/Messages.h"
#include "platform/Sync.h"
#include "platform/TextFont.h"

class SocketConnector;

class SplashScreen {
public:
    static constexpr const char* kClassName = "TessaronSplashScreen";
    static constexpr const char* kTitle = "Tessaron Connecting ...";
    static constexpr int kCancelId = 0x8801;
    static constexpr int kConfigureId = 0x8802;
    static constexpr int kDetailToggleId = 0x8803;
    static constexpr int kDetailPaneId = 0x800;
    static constexpr std::uintptr_t kProgressTimer = 27;
    static constexpr int kProgressSteps = 21;
    // Collapsed and expanded, the window stands at the same place.
    static constexpr int kLeft = 100;
    static constexpr int kTop = 100;
    static constexpr int kWidth = 330;
    static constexpr int kCollapsedHeight = 60;
    static constexpr int kExpandedHeight = 200;
    // A detail line longer than this is cut.
    static constexpr std::size_t kMaxDetailLine = 255;

    SplashScreen(SocketConnector* connector, std::uintptr_t instance, int iconId, int proxyDialogId,
                 int proxyHostEditId, int proxyPortEditId, int credentialsDialogId, int userEditId,
                 int passwordEditId);
    ~SplashScreen();
    SplashScreen(const SplashScreen&) = delete;
    SplashScreen& operator=(const SplashScreen&) = delete;

    void SetIntroText(const std::string& text) { introText = text; }
    const std::string& IntroText() const { return introText; }

    // Starts the splash thread (once): it creates the window, starts the progress timer
    // and runs its message loop until the window is destroyed. Returns once the window
    // exists (or could not be made).
    void StartThread();
    // On the splash thread: registers the class if needed (-1 when that fails), creates
    // the window and its children (-2), shows it; 0 on success.
    int CreateSplashWindow();

    // Called by the connector's worker.
    void StartProgressTimer();
    void StopProgressTimer();
    void StepProgress();
    void SetStatus(const std::string& text, bool expand);
    void Expand();
    void Collapse();
    // Hides and destroys the window, which ends the splash thread; waits for it.
    void Close();

    platform::Window GetWindow() const { return window; }
    platform::Window DetailPane() const { return detailPane; }
    platform::Window ConfigureButton() const { return configureButton; }
    platform::Window ProgressBar() const { return progressBar; }
    platform::Window StatusLine() const { return statusLine; }
    platform::Window DetailToggle() const { return detailToggle; }
    platform::Window CancelButton() const { return cancelButton; }
    int IconId() const { return iconId; }
    int ProxyDialogId() const { return proxyDialogId; }
    int CredentialsDialogId() const { return credentialsDialogId; }
    SocketConnector* Connector() const { return connector; }

    // The three registered messages of the window.
    static platform::MessageId ShowConfigureMessage();
    static platform::MessageId HideConfigureMessage();
    static platform::MessageId ShowConfigureAuthMessage();

private:
    platform::LResult Procedure(platform::Window hwnd, platform::MessageId message,
                                platform::WParam wParam, platform::LParam lParam);
    void AppendDetail(const std::string& line);
    void ResizeTo(int height, const char* toggleText);
    // Shared by Cancel and the close box: the user's word that the attempt should end.
    void Cancel(bool destroyFirst);
    void RunProxyDialog();
    void RunCredentialsDialog();
    void ThreadMain();

    // The module the window's resources come from; the platform layer needs none.
    [[maybe_unused]] std::uintptr_t instance;
    // Cleared on the splash thread when the window goes, read by the worker meanwhile.
    std::atomic<platform::Window> window{platform::kNoWindow};
    platform::Window cancelButton = platform::kNoWindow;
    platform::Window detailPane = platform::kNoWindow;
    platform::Window configureButton = platform::kNoWindow;
    platform::Window detailToggle = platform::kNoWindow;
    platform::Window progressBar = platform::kNoWindow;
    platform::Window statusLine = platform::kNoWindow;
    platform::Font controlFont = platform::kNoFont;
    platform::Font statusFont = platform::kNoFont;
    int iconId;
    int proxyDialogId;
    int proxyHostEditId;
    int proxyPortEditId;
    int credentialsDialogId;
    int userEditId;
    int passwordEditId;
    std::string introText;
    SocketConnector* connector;

    std::string detailText;
    std::thread thread;
    std::unique_ptr<platform::Event> created;
};
