// The presenter without a display: windows live only in the model. A message box is
// written to standard error as "caption: text" and answered at once with its default
// button (or with an answer a test queued); beeps and the tray icon are recorded; the
// clipboard is process-local; the work area and the palette setting are fixed values
// that tests may change. All members may be called from any thread (own lock).
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Presenter.h"
#include "platform/Sync.h"

namespace platform {

class HeadlessPresenter : public Presenter {
public:
    HeadlessPresenter();

    void Run() override;
    void Stop() override;

    void WindowCreated(const WindowInfo&) override {}
    void WindowChanged(const WindowInfo&) override {}
    void WindowDestroyed(Window) override {}
    void WindowActivated(Window) override {}
    void WindowInvalidated(Window, const Rect&) override {}
    void WindowPainted(Window, const Rect&) override {}
    void WindowScrolled(Window, int, int) override {}
    void MenusChanged(Window) override {}

    void ShowMessageBox(const MessageBoxRequest& request, std::function<void(int)> answer) override;
    void ShowPopupMenu(Menu menu, Window owner, int x, int y,
                       std::function<void(std::uint32_t)> choose) override;

    void Beep(std::uint32_t type) override;
    bool AddTrayIcon(const NotifyIconData& data) override;
    bool ModifyTrayIcon(const NotifyIconData& data) override;
    bool RemoveTrayIcon(Window window, std::uint32_t id) override;

    bool SetClipboardText(const std::string& text) override;
    std::string GetClipboardText() override;
    bool EmptyClipboard() override;
    bool ClipboardHasText() override;

    Rect ScreenRect() override;
    Rect WorkArea() override;
    bool IsPaletteDisplay() override;

    // ----- Test settings and records -----
    // The next boxes answer these buttons, in order, instead of their defaults.
    void QueueAnswer(int button);
    std::vector<MessageBoxRequest> MessageBoxes() const;
    std::vector<std::uint32_t> Beeps() const;
    // The icons now in the tray, keyed by (window, id).
    std::map<std::pair<Window, std::uint32_t>, NotifyIconData> TrayIcons() const;
    void SetWorkArea(const Rect& rect);
    void SetPaletteDisplay(bool palette);

private:
    mutable std::mutex mutex_;
    Event stopped_{true};
    std::deque<int> answers_;
    std::vector<MessageBoxRequest> boxes_;
    std::vector<std::uint32_t> beeps_;
    std::map<std::pair<Window, std::uint32_t>, NotifyIconData> tray_;
    std::string clipboard_;
    bool clipboardHasText_ = false;
    Rect screen_{0, 0, 1920, 1080};
    Rect workArea_{0, 0, 1920, 1040};
    bool palette_ = false;
};

}  // namespace platform
