// The presenter without a display: windows live only in the model. A message box is
// written to standard error as "caption: text" and answered at once with its default
// button (or with an answer a test queued); popup menus answer from a queue the same way
// (0 by default); beeps, tones, cursors and the tray icon are recorded; the clipboard is
// process-local; the metrics are values that tests may change. It is the reference
// implementation of every member, so tests can also read back what a window showed:
// when asked to keep pixels, the pieces each EndPaint handed over and the pixels
// composed into one image per window. Without that it shows no window, so none is
// painted (Presenter::ShowsPixels).
//
// Threads: every member may be called from any thread; one mutex of its own guards all
// records. The window notifications arrive with the model lock held and only record.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Presenter.h"
#include "platform/Sync.h"

namespace platform {

class HeadlessPresenter : public Presenter {
public:
    // What a window shows: its client area's pixels as the presenter composed them.
    struct Image {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows packed
        std::uint32_t At(int x, int y) const {
            return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x)];
        }
    };
    struct PlayedTone {
        int frequencyHz = 0;
        int durationMs = 0;
        bool operator==(const PlayedTone& other) const {
            return frequencyHz == other.frequencyHz && durationMs == other.durationMs;
        }
    };

    HeadlessPresenter();

    void Run() override;
    void Stop() override;

    void WindowCreated(const WindowInfo&) override {}
    void WindowChanged(const WindowInfo&) override {}
    void WindowDestroyed(Window window) override;
    void WindowActivated(Window) override {}
    void WindowInvalidated(Window, const Rect&) override {}
    void WindowPainted(Window window, PaintedPixels pixels) override;
    void WindowScrolled(Window window, int dx, int dy) override;
    void MenusChanged(Window) override {}
    // Only while KeepPixels is on: otherwise nothing would look at what windows paint.
    bool ShowsPixels(Window window) override;

    void ShowMessageBox(const MessageBoxRequest& request, std::function<void(int)> answer) override;
    void ShowPopupMenu(const std::vector<MenuItem>& items, Window owner, int x, int y,
                       std::function<void(std::uint32_t)> choose) override;

    void ShowCursor(int cursor) override;
    void Beep(std::uint32_t type) override;
    void Tone(int frequencyHz, int durationMs) override;
    bool AddTrayIcon(const NotifyIconData& data) override;
    bool ModifyTrayIcon(const NotifyIconData& data) override;
    bool RemoveTrayIcon(Window window, std::uint32_t id) override;

    bool SetClipboardText(const std::string& text) override;
    std::string GetClipboardText() override;
    bool EmptyClipboard() override;
    bool ClipboardHasText() override;

    DesktopMetrics Metrics() override;
    // Fixed metrics: a font's cell height H is its height when positive, |height| +
    // |height| / 5 when negative, 13 when 0; every character is max(1, (6 H + 6) / 13)
    // pixels wide, one more when the weight is 600 or above; any text is H high.
    TextExtent MeasureText(const FontSpec& font, const std::string& text) override;
    // Plays the next queued script to the dialog (or, with none queued, Escape).
    void DialogOpened(Window dialog) override;

    // ----- Test settings and records -----
    // The next boxes answer these buttons, in order, instead of their defaults.
    void QueueAnswer(int button);
    std::vector<MessageBoxRequest> MessageBoxes() const;
    // The next popup menus choose these commands, in order, instead of 0.
    void QueueMenuChoice(std::uint32_t command);
    // The items of every popup menu shown, in order.
    std::vector<std::vector<MenuItem>> PopupMenus() const;
    // Where each of them was asked to open (screen coordinates), in the same order.
    std::vector<std::pair<int, int>> PopupPositions() const;
    std::vector<std::uint32_t> Beeps() const;
    std::vector<PlayedTone> Tones() const;
    std::vector<int> Cursors() const;
    // The icons now in the tray, keyed by (window, id).
    std::map<std::pair<Window, std::uint32_t>, NotifyIconData> TrayIcons() const;

    // Every EndPaint of the window since the last call, in order, and forgets them.
    std::vector<PaintedPixels> TakePainted(Window window);
    // Composes what windows paint into Shown() images. Off by default: a session's
    // windows would otherwise be held twice, and no window is painted at all (see
    // ShowsPixels). Turned on, every window is painted whole again: its Shown() image is
    // complete once each owner has handled its WM_PAINT.
    void KeepPixels(bool keep);
    Image Shown(Window window) const;

    // What the user does in a dialog, posted as the desktop would post it.
    struct DialogAction {
        enum class Kind { kSetText, kClick, kKey };
        Kind kind = Kind::kClick;
        int item = 0;           // the control's id (kSetText, kClick)
        std::string text;       // the edit's whole new text, as if typed (kSetText)
        std::uint32_t key = 0;  // a virtual-key code pressed and released (kKey)
        static DialogAction SetText(int item, std::string text);
        static DialogAction Click(int item);
        static DialogAction Key(std::uint32_t virtualKey);
    };
    // Each dialog opened from now on plays the next script, in order. A dialog opened
    // with no script left is answered with Escape (Cancel); an empty script plays
    // nothing, for a test that answers the dialog itself.
    void QueueDialogScript(std::vector<DialogAction> actions);
    // The captions of the dialogs opened, in order.
    std::vector<std::string> DialogsOpened() const;

    // The desktop's own change of the clipboard, as another program makes it: the text
    // the presenter answers changes, then the platform is told.
    void DesktopSetsClipboard(const std::string& text);

    // New metrics take effect for the platform's frames once ScreenChanged is posted;
    // the queries (GetWorkArea, GetSystemMetrics) answer them at once.
    void SetMetrics(const DesktopMetrics& metrics);
    void SetWorkArea(const Rect& rect);
    void SetPaletteDisplay(bool palette);

private:
    void ComposeLocked(Window window, const PaintedPixels& pixels);

    mutable std::mutex mutex_;
    Event stopped_{true};
    std::deque<int> answers_;
    std::vector<MessageBoxRequest> boxes_;
    std::deque<std::uint32_t> menuChoices_;
    std::vector<std::vector<MenuItem>> menus_;
    std::vector<std::pair<int, int>> menuPositions_;
    std::vector<std::uint32_t> beeps_;
    std::vector<PlayedTone> tones_;
    std::vector<int> cursors_;
    std::map<std::pair<Window, std::uint32_t>, NotifyIconData> tray_;
    std::string clipboard_;
    bool clipboardHasText_ = false;
    DesktopMetrics metrics_;
    bool keepPixels_ = false;
    std::map<Window, std::vector<PaintedPixels>> painted_;
    std::map<Window, Image> shown_;
    std::deque<std::vector<DialogAction>> dialogScripts_;
    std::vector<std::string> dialogs_;
};

}  // namespace platform
