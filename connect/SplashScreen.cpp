/*
 * Shows the connecting window on its own thread and turns the connector's requests into window
 * messages handled there. The worker calls StartThread, which waits until the window exists; after
 * that SetStatus, Expand, Collapse and Close each send a private message that Procedure handles on
 * the splash thread. Window and dialog procedures find the object through the `current` pointer,
 * which the constructor sets and the destructor clears. User actions go back to the connector:
 * Cancel and the close box request a cancel, and the two modal dialogs hand over a proxy address
 * or credentials or report that the question was cancelled.
 */
#include "connect/SplashScreen.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "connect/ConnectTranscript.h"
#include "connect/SocketConnector.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/Window.h"

namespace {

using namespace platform;

// Used as the window class background.
constexpr std::uint32_t kButtonFace = 0x00F0F0F0;

// What the worker asks of the window: each runs on the splash thread.
enum : MessageId {
    // These values start above WM_USER, so they cannot collide with system messages; the other
    // three follow one after another.
    kSetStatusMessage = WM_USER + 0x100,  // lParam: const std::string*; wParam: expand
    kExpandMessage,
    kCollapseMessage,
    kCloseMessage,
};

// The window and dialog procedures reach the object through this.
std::atomic<SplashScreen*> current{nullptr};

// The connector the current window answers to (null when there is none).
SocketConnector* CurrentConnector() {
    // Read once, so the null test and the call use the same object even if the destructor clears
    // `current` in between.
    SplashScreen* self = current.load();
    return self != nullptr ? self->Connector() : nullptr;
}

// A dialog's Cancel: the question ends unanswered.
void CancelQuestion(Window dialog) {
    // The dialog ends before the connector hears of it, so the connector's handling runs with the
    // modal dialog already ending.
    EndDialog(dialog, IDCANCEL);
    if (SocketConnector* owner = CurrentConnector()) {
        owner->CancelDialog();
    }
}

// What a dialog keeps of a text: a C buffer of `size` bytes with its zero byte.
std::string Cut(std::string text, std::size_t size) {
    // Keeps at most size - 1 characters, one fewer than the buffer. For example, with size 256 a
    // 300-character text becomes 255 characters, while a 200-character text is returned unchanged.
    if (text.size() >= size) {
        text.resize(size - 1);
    }
    return text;
}

// The edit ids passed in here are the same ones the dialog procedures use to set limits and read
// text. A mismatch would leave those calls without a control to act on.
void RegisterTemplates(int proxyDialogId, int hostEdit, int portEdit, int credentialsDialogId,
                       int userEdit, int passwordEdit) {
    const std::uint32_t edit = WS_VISIBLE | WS_BORDER | WS_TABSTOP;
    const std::uint32_t label = WS_VISIBLE | SS_LEFT;

    DialogTemplate proxy;
    proxy.caption = "Pelmar cannot connect.";
    proxy.style |= DS_CENTER;
    proxy.cx = 164;
    proxy.cy = 86;
    proxy.items = {
        {kStaticClass, "Please insert your Http Proxy Server:", -1, label, 7, 7, 150, 8},
        {kStaticClass, "Http Proxy Host:", -1, label, 7, 25, 60, 8},
        {kEditClass, "", hostEdit, edit | ES_AUTOHSCROLL, 70, 23, 87, 12},
        {kStaticClass, "Http Proxy Port:", -1, label, 7, 43, 60, 8},
        {kEditClass, "", portEdit, edit | ES_NUMBER, 70, 41, 40, 12},
        {kButtonClass, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 27, 65, 50, 14},
        {kButtonClass, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 87, 65, 50, 14},
    };
    RegisterDialog(proxyDialogId, proxy);

    DialogTemplate credentials;
    credentials.caption = "Pelmar cannot connect.";
    credentials.style |= DS_CENTER;
    credentials.cx = 170;
    credentials.cy = 97;
    credentials.items = {
        {kStaticClass, "Your http proxy server requires authentication.\nPlease insert:", -1, label,
         7, 7, 156, 18},
        {kStaticClass, "Http Proxy Username:", -1, label, 7, 33, 75, 8},
        {kEditClass, "", userEdit, edit | ES_AUTOHSCROLL, 85, 31, 78, 12},
        {kStaticClass, "Http Proxy Password:", -1, label, 7, 51, 75, 8},
        {kEditClass, "", passwordEdit, edit | ES_AUTOHSCROLL | ES_PASSWORD, 85, 49, 78, 12},
        {kButtonClass, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 30, 76, 50, 14},
        {kButtonClass, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 90, 76, 50, 14},
    };
    RegisterDialog(credentialsDialogId, credentials);
}

}  // namespace

// Fonts, dialog templates and message ids are all set up before `current` is published. Until then
// the window procedure and the dialogs fall back to default handling.
SplashScreen::SplashScreen(SocketConnector* connector, std::uintptr_t instance, int iconId,
                           int proxyDialogId, int proxyHostEditId, int proxyPortEditId,
                           int credentialsDialogId, int userEditId, int passwordEditId)
    : instance(instance),
      iconId(iconId),
      proxyDialogId(proxyDialogId),
      proxyHostEditId(proxyHostEditId),
      proxyPortEditId(proxyPortEditId),
      credentialsDialogId(credentialsDialogId),
      userEditId(userEditId),
      passwordEditId(passwordEditId),
      connector(connector) {
    controlFont = CreateFont(13, FW_NORMAL, "Arial");
    statusFont = CreateFont(16, FW_BOLD, "Arial");
    RegisterTemplates(proxyDialogId, proxyHostEditId, proxyPortEditId, credentialsDialogId,
                      userEditId, passwordEditId);
    // Registered now, so that their numbers are the same whoever asks first.
    ShowConfigureMessage();
    // Each getter keeps its id in a function-local static, so calling all three here fixes the ids
    // before any thread compares messages against them.
    HideConfigureMessage();
    ShowConfigureAuthMessage();
    current = this;
}

// Close comes first, so the splash thread has ended and no procedure can still reach this object.
// The compare-exchange clears `current` only if it still points here, so a newer SplashScreen
// stays registered.
SplashScreen::~SplashScreen() {
    Close();
    connector = nullptr;
    SplashScreen* self = this;
    current.compare_exchange_strong(self, nullptr);
    DeleteFont(controlFont);
    DeleteFont(statusFont);
}

MessageId SplashScreen::ShowConfigureMessage() {
    static const MessageId id = RegisterWindowMessage("WM_SHOW_CONFIGURE_PROXY");
    return id;
}

MessageId SplashScreen::HideConfigureMessage() {
    static const MessageId id = RegisterWindowMessage("WM_HIDE_CONFIGURE_PROXY");
    return id;
}

MessageId SplashScreen::ShowConfigureAuthMessage() {
    static const MessageId id = RegisterWindowMessage("WM_SHOW_CONFIGURE_PROXY_AUTH");
    return id;
}

void SplashScreen::StartThread() {
    // A second call returns at once while the thread is still joinable.
    if (thread.joinable()) {
        return;
    }
    created = std::make_unique<Event>(true, false);
    thread = std::thread([this] { ThreadMain(); });
    // Blocks until ThreadMain sets the event after trying to create the window. The window handles
    // are therefore set, or left empty on failure, before this returns.
    created->Wait();
}

void SplashScreen::ThreadMain() {
    CreateSplashWindow();
    StartProgressTimer();
    // Set whether or not creation succeeded, so StartThread never waits forever.
    created->Set();
    // Runs even without a window: the connector goes on all the same.
    if (window != kNoWindow) {
        RunMessageLoop();
    }
}

// -1 when the class cannot be registered; -2 when the window or any child cannot be made. In that
// case the window is destroyed and `window` is reset.
int SplashScreen::CreateSplashWindow() {
    if (!IsClassRegistered(kClassName)) {
        WindowClass windowClass;
        windowClass.name = kClassName;
        windowClass.proc = [](Window hwnd, MessageId message, WParam wParam, LParam lParam) {
            // Before `current` is set, or after it is cleared, messages get default handling.
            SplashScreen* self = current.load();
            if (self == nullptr) {
                return DefWindowProc(hwnd, message, wParam, lParam);
            }
            return self->Procedure(hwnd, message, wParam, lParam);
        };
        windowClass.background = kButtonFace;
        windowClass.icon = iconId;
        if (!RegisterClass(windowClass)) {
            return -1;
        }
    }
    window = CreateWindow(kClassName, kTitle, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, kLeft, kTop,
                          kWidth, kCollapsedHeight, kNoWindow);
    if (window == kNoWindow) {
        return -2;
    }
    // Creates one child of the splash window and sets its font, unless the font is kNoFont.
    auto control = [this](const char* className, const char* text, std::uint32_t style, int x,
                          int y, int width, int height, int id, Font font) {
        Window child =
            CreateControl(className, text, WS_CHILD | style, x, y, width, height, window, id);
        if (child != kNoWindow && font != kNoFont) {
            SendMessage(child, WM_SETFONT, font, 0);
        }
        return child;
    };
    statusLine = control(kStaticClass, "Connection in progress ...", WS_VISIBLE, 15, 5, 200, 30, 0,
                         statusFont);
    detailToggle = control(kButtonClass, "Show Detail", WS_VISIBLE, 235, 5, 70, 18, kDetailToggleId,
                           controlFont);
    detailPane =
        control(kEditClass, "", WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL,
                15, 35, 290, 95, kDetailPaneId, controlFont);
    // Created without WS_VISIBLE, so it stays hidden until ShowConfigureMessage arrives.
    configureButton =
        control(kButtonClass, "Configure", 0, 15, 140, 60, 18, kConfigureId, controlFont);
    progressBar = control(kProgressClass, "", WS_VISIBLE, 85, 140, 150, 18, 0, kNoFont);
    cancelButton =
        control(kButtonClass, "Cancel", WS_VISIBLE, 245, 140, 60, 18, kCancelId, controlFont);
    if (statusLine == kNoWindow || detailToggle == kNoWindow || detailPane == kNoWindow ||
        configureButton == kNoWindow || progressBar == kNoWindow || cancelButton == kNoWindow) {
        DestroyWindow(window);
        window = kNoWindow;
        return -2;
    }
    // The range runs from 0 to kProgressSteps with a step of 1. At one timer tick a second, the
    // bar fills in 21 ticks.
    SendMessage(progressBar, PBM_SETRANGE, 0, MakeLParam(0, kProgressSteps));
    SendMessage(progressBar, PBM_SETSTEP, 1, 0);
    // The desktop has no "always on top" here; showing it is what remains of it.
    ShowWindow(window, SW_SHOW);
    return 0;
}

void SplashScreen::StartProgressTimer() {
    SetTimer(window, kProgressTimer, 1000);
}

void SplashScreen::StopProgressTimer() {
    KillTimer(window, kProgressTimer);
}

void SplashScreen::StepProgress() {
    SendMessage(progressBar, PBM_STEPIT, 0, 0);
}

void SplashScreen::SetStatus(const std::string& text, bool expand) {
    // The text is passed by address, so the window must handle the message before this call
    // returns. A non-zero wParam also expands the window.
    SendMessage(window, kSetStatusMessage, expand ? 1 : 0, reinterpret_cast<LParam>(&text));
}

void SplashScreen::Expand() {
    SendMessage(window, kExpandMessage, 0, 0);
}

void SplashScreen::Collapse() {
    SendMessage(window, kCollapseMessage, 0, 0);
}

void SplashScreen::Close() {
    // Hidden first, then destroyed on the splash thread. The resulting WM_DESTROY posts the quit
    // that ends ThreadMain's loop.
    if (window != kNoWindow) {
        ShowWindow(window, SW_HIDE);
        SendMessage(window, kCloseMessage, 0, 0);
    }
    if (thread.joinable()) {
        // Waits for the splash thread, so Close must be called from another thread. Only after the
        // join are the handles cleared, since the window's thread no longer uses them.
        thread.join();
    }
    window = cancelButton = detailPane = configureButton = kNoWindow;
    detailToggle = progressBar = statusLine = kNoWindow;
}

void SplashScreen::ResizeTo(int height, const char* toggleText) {
    // Only the height changes. Left, top and width stay fixed, so the window does not move between
    // its two sizes.
    MoveWindow(window, kLeft, kTop, kWidth, height, true);
    SetWindowText(detailToggle, toggleText);
    ShowWindow(window, SW_SHOW);
}

void SplashScreen::AppendDetail(const std::string& line) {
    // The whole accumulated text is written back into the pane each time, not just the new line.
    detailText += line;
    SetWindowText(detailPane, detailText);
}

void SplashScreen::Cancel(bool destroyFirst) {
    AppendDetail("Closing Connection ...\r\n");
    // The strategy's own lines reach the transcript as it logs them; this one is the
    // window's, and support staff need to see that the user ended the run.
    ConnectTranscript::Append("Closing Connection ...");
    // Repaints the pane now, because the Sleep below blocks this thread's message loop and nothing
    // else would show the line.
    UpdateWindow(detailPane);
    // Long enough for the user to see that the click was taken.
    Sleep(1000);
    if (destroyFirst) {
        // Only the close box destroys the window first. After the Cancel button the window stays
        // up until the connector closes it.
        DestroyWindow(window);
    }
    if (connector != nullptr) {
        connector->RequestCancel();
    }
}

LResult SplashScreen::Procedure(Window hwnd, MessageId message, WParam wParam, LParam lParam) {
    // An if-chain rather than a switch, because the three registered message ids are only known at
    // run time.
    if (message == WM_TIMER) {
        if (wParam == kProgressTimer) {
            StepProgress();
        }
    } else if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const CopyDataStruct*>(lParam);
        if (data != nullptr && data->lpData != nullptr && data->cbData >= 2) {
            const auto* bytes = static_cast<const unsigned char*>(data->lpData);
            // The first two bytes are a little-endian length, and the line starts at byte 2.
            std::size_t length = bytes[0] | (bytes[1] << 8);
            // Never past the data that came, and never more than a line may hold.
            length = std::min<std::size_t>({length, data->cbData - 2, kMaxDetailLine});
            std::string line(reinterpret_cast<const char*>(bytes + 2), length);
            // Cuts the line at its first zero byte, if there is one.
            line.resize(std::strlen(line.c_str()));
            AppendDetail(line + "\r\n");
        }
    } else if (message == ShowConfigureMessage()) {
        ShowWindow(configureButton, SW_SHOW);
    } else if (message == HideConfigureMessage()) {
        ShowWindow(configureButton, SW_HIDE);
    } else if (message == ShowConfigureAuthMessage()) {
        RunCredentialsDialog();
    } else if (message == kSetStatusMessage) {
        SetWindowText(statusLine, *reinterpret_cast<const std::string*>(lParam));
        if (wParam != 0) {
            ResizeTo(kExpandedHeight, "Hide Detail");
        }
        // Returned here because the text pointer was used and the message belongs to this window
        // alone.
        return 0;
    } else if (message == kExpandMessage) {
        ResizeTo(kExpandedHeight, "Hide Detail");
        return 0;
    } else if (message == kCollapseMessage) {
        ResizeTo(kCollapsedHeight, "Show Detail");
        return 0;
    } else if (message == kCloseMessage) {
        DestroyWindow(hwnd);
        return 0;
    } else if (message == WM_COMMAND) {
        switch (LoWord(wParam)) {
            case kCancelId:
                Cancel(false);
                return 0;
            case kConfigureId:
                RunProxyDialog();
                break;
            case kDetailToggleId: {
                Rect rect;
                GetWindowRect(hwnd, rect);
                // The current height decides the direction: at exactly kExpandedHeight it
                // collapses, and at any other height it expands.
                if (rect.Height() == kExpandedHeight) {
                    ResizeTo(kCollapsedHeight, "Show Detail");
                } else {
                    ResizeTo(kExpandedHeight, "Hide Detail");
                }
                break;
            }
            default:
                break;
        }
    } else if (message == WM_CLOSE) {
        Cancel(true);
        // Returning 0 skips DefWindowProc, so the close box does not destroy the window a second
        // time after Cancel(true).
        return 0;
    } else if (message == WM_DESTROY) {
        if (hwnd == window) {
            // Clears `window` only when the splash window itself goes.
            window = kNoWindow;
        }
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void SplashScreen::RunProxyDialog() {
    // Modal, and run on the splash thread from the Configure button. It returns when OK or Cancel
    // ends the dialog.
    DialogBox(
        proxyDialogId, window, [this](Window dialog, MessageId message, WParam wParam, LParam) {
            SplashScreen* self = current.load();
            SocketConnector* owner = self != nullptr ? self->connector : nullptr;
            if (message == WM_INITDIALOG) {
                if (owner != nullptr) {
                    SendMessage(dialog, WM_SETICON, ICON_SMALL, iconId);
                    // 255 characters for the host and 5 digits for the port, matching the Cut to
                    // 256 below and ports up to 65535.
                    SendDlgItemMessage(dialog, proxyHostEditId, EM_LIMITTEXT, 255, 0);
                    SendDlgItemMessage(dialog, proxyPortEditId, EM_LIMITTEXT, 5, 0);
                    SetDlgItemText(dialog, proxyHostEditId, owner->ProxyHost());
                    SetDlgItemInt(dialog, proxyPortEditId,
                                  static_cast<std::uint32_t>(owner->ProxyPort()), false);
                }
            } else if (message == WM_COMMAND && LoWord(wParam) == IDOK) {
                if (owner != nullptr) {
                    ShowWindow(configureButton, SW_HIDE);
                    const std::string host = Cut(GetDlgItemText(dialog, proxyHostEditId), 256);
                    bool valid = false;
                    // Read as signed with a validity flag, so text that is no number, or a value
                    // such as 70000, becomes port 0.
                    std::int64_t port = GetDlgItemInt(dialog, proxyPortEditId, &valid, true);
                    // A port no connection can use is taken as none, so that it fails
                    // plainly instead of reaching some other port.
                    if (!valid || port < 0 || port > 65535) {
                        port = 0;
                    }
                    owner->SetProxyFromDialog(host, static_cast<int>(port));
                }
                EndDialog(dialog, IDOK);
            } else if (message == WM_COMMAND && LoWord(wParam) == IDCANCEL) {
                CancelQuestion(dialog);
            }
            // Every message also gets the dialog's default handling.
            return false;
        });
}

void SplashScreen::RunCredentialsDialog() {
    DialogBox(credentialsDialogId, window,
              [this](Window dialog, MessageId message, WParam wParam, LParam) {
                  SocketConnector* owner = CurrentConnector();
                  if (message == WM_INITDIALOG) {
                      SendMessage(dialog, WM_SETICON, ICON_SMALL, iconId);
                      // 127 characters each, consistent with Cut(…, 128), which keeps at most 127.
                      SendDlgItemMessage(dialog, userEditId, EM_LIMITTEXT, 127, 0);
                      SendDlgItemMessage(dialog, passwordEditId, EM_LIMITTEXT, 127, 0);
                  } else if (message == WM_COMMAND && LoWord(wParam) == IDOK) {
                      const std::string user = Cut(GetDlgItemText(dialog, userEditId), 128);
                      const std::string password = Cut(GetDlgItemText(dialog, passwordEditId), 128);
                      // The password leaves the window with the dialog: nothing keeps a copy of it.
                      SetDlgItemText(dialog, passwordEditId, "");
                      if (owner != nullptr) {
                          owner->SetCredentialsFromDialog(user, password, 0);
                      }
                      EndDialog(dialog, IDOK);
                  } else if (message == WM_COMMAND && LoWord(wParam) == IDCANCEL) {
                      CancelQuestion(dialog);
                  }
                  return false;
              });
}
