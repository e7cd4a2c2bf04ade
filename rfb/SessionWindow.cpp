#include "rfb/SessionWindow.h"

#include "log/ViewerLog.h"
#include "rfb/AgentNotify.h"
#include "rfb/ClientConnection.h"
#include "rfb/Exceptions.h"

namespace {

constexpr const char* kStandInClass = "QorviewSession";

class StandInView : public SessionView {
public:
    explicit StandInView(ClientConnection& owner) : session(owner) {}

    void CreateWindows() override {
        RegisterOnce();
        // A zero-size window with no parent and no title; it exists only to receive posted
        // messages on the GUI thread.
        window = platform::CreateWindow(kStandInClass, "", 0, 0, 0, 0, 0, platform::kNoWindow);
        // The link is set after creation, so messages arriving before it get default handling in
        // Proc.
        platform::SetWindowUserData(window, reinterpret_cast<platform::LParam>(this));
    }
    void PostUpdateDone() override {
        platform::PostMessage(window, ClientConnection::kUpdateDoneMessage, 0, 0);
    }
    void PostCloseRequest() override { platform::PostMessage(window, platform::WM_CLOSE, 0, 0); }
    void DestroyWindows() override {
        const platform::Window w = window;
        window = platform::kNoWindow;
        if (w != platform::kNoWindow) {
            // Without its user data the window's destruction does not end the session
            // again: the session is what is being destroyed.
            platform::SetWindowUserData(w, 0);
            platform::DestroyWindow(w);
        }
    }

    // Nothing shows the session.
    void SetDrawingWindowText(const std::string&) override {}
    void SizeWindow(bool) override {}
    void EnableInputCommands() override {}
    void InvalidateImageRect(int, int, int, int) override {}
    void FramebufferResized() override {}
    void SetTitle(const std::string&) override {}
    void UpdateFrame() override {}
    void Bell() override {}
    void SetLocalClipboard(const std::string&) override {}

private:
    static void RegisterOnce();
    static platform::LResult Proc(platform::Window window, platform::MessageId message,
                                  platform::WParam wParam, platform::LParam lParam);

    ClientConnection& session;
    platform::Window window = platform::kNoWindow;
};

void StandInView::RegisterOnce() {
    if (!platform::IsClassRegistered(kStandInClass)) {
        platform::RegisterClass(kStandInClass, Proc);
    }
}

platform::LResult StandInView::Proc(platform::Window window, platform::MessageId message,
                                    platform::WParam wParam, platform::LParam lParam) {
    auto* view = reinterpret_cast<StandInView*>(platform::GetWindowUserData(window));
    // No view means the window is not yet linked or is being torn down.
    if (view == nullptr) {
        return platform::DefWindowProc(window, message, wParam, lParam);
    }
    switch (message) {
        case platform::WM_CLOSE:
            CloseSessionWindow(view->session, window);
            return 0;
        case platform::WM_DESTROY:
            // Unlinked before WindowDestroyed, which may destroy the session and this view with
            // it; nothing of the view is touched after that call.
            view->window = platform::kNoWindow;
            platform::SetWindowUserData(window, 0);
            view->session.WindowDestroyed();  // the session and this view may be gone
            return 0;
        case ClientConnection::kUpdateDoneMessage:
            // Nothing paints here, so the next request goes out at once.
            if (!RequestNextUpdate(view->session)) {
                // A failed request closes the session the same way a user's close would.
                platform::PostMessage(window, platform::WM_CLOSE, 0, 0);
            }
            return 0;
        default:
            return platform::DefWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

void CloseSessionWindow(ClientConnection& session, platform::Window window,
                        const std::function<void()>& beforeDestroy) {
    // The agent is told first, then CloseConnection wakes the reader, and only then is the window
    // destroyed, since its destruction may end the session object.
    PostToAgent(kShutdownMessage);
    session.CloseConnection();
    if (beforeDestroy) {
        beforeDestroy();
    }
    if (window != platform::kNoWindow) {
        platform::DestroyWindow(window);
    }
}

bool RequestNextUpdate(ClientConnection& session) {
    // Before the reader marks the session connected, or after it has failed, nothing is sent and
    // true keeps the window open. A failed reader posts its own close request.
    if (!session.IsConnected()) {
        return true;
    }
    try {
        session.SendNextUpdateRequest();
        return true;
    } catch (Exception& e) {
        TheViewerLog().Print(0, "Exception while requesting an update : %s\n", e.Message());
        return false;
    }
}

std::unique_ptr<SessionView> MakeStandInView(ClientConnection& session) {
    return std::make_unique<StandInView>(session);
}
