// The Qt presenter: every visible model window is a real widget (top levels framed by the
// window manager, children inside them), painted from the pixels the model hands over;
// message boxes, popup menus, the system menu (F8), the clipboard, cursors, the tray icon
// and the bell go through Qt.
//
// Threads: the object and every widget live on Qt's thread (the process's main thread),
// which runs Run(). The window notifications arrive on other threads with the model lock
// held: they only queue a copy to Qt's thread (Post) and return. The other Presenter
// members are called from any thread without platform locks: queries answer from caches
// guarded by their own mutexes; actions run on Qt's thread, the caller waiting (Call)
// unless it is Qt's thread itself. What the desktop reports goes out through
// platform::input, which only queues.
//
// Locks: postMutex_ guards closed_ (taken under the model lock, never the reverse);
// clipboardMutex_ guards the clipboard cache; metricsMutex_ the metrics; measureMutex_
// the text extents measured; owedMutex_ the answers still owed; shownMutex_ the windows
// on screen and paintMutex_ the paints not yet shown (both taken under the model lock). Everything
// else is touched on Qt's thread only.
#pragma once

#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/Presenter.h"
#include "platform/PresenterInput.h"
#include "platform/qt/QtFonts.h"
#include "platform/qt/QtPresenterFactory.h"

class QApplication;
class QKeyEvent;
class QSystemTrayIcon;
class QWidget;

namespace platform::qt {

class ModelWidget;

// The answer a message box gives for one of its buttons (IDOK, IDCANCEL, IDYES, IDNO).
int MessageBoxAnswerOf(QMessageBox::StandardButton button);

// An answer a waiting caller is owed (a message box's button, a menu's command): given
// exactly once, by the user or, when the presenter stops first, as the fallback.
class OwedAnswer {
public:
    OwedAnswer(std::function<void(std::int64_t)> give, std::int64_t fallback)
        : give_(std::move(give)), fallback_(fallback) {}
    void Give(std::int64_t value) {
        if (!given_.exchange(true)) {
            give_(value);
        }
    }
    void GiveFallback() { Give(fallback_); }

private:
    std::function<void(std::int64_t)> give_;
    std::int64_t fallback_;
    std::atomic<bool> given_{false};
};

class QtPresenter : public QObject, public Presenter {
    Q_OBJECT

public:
    QtPresenter(std::unique_ptr<QApplication> app, QtPresenterOptions options);
    ~QtPresenter() override;

    void Run() override;
    void Stop() override;

    void WindowCreated(const WindowInfo& info) override;
    void WindowChanged(const WindowInfo& info) override;
    void WindowDestroyed(Window window) override;
    void WindowActivated(Window window) override;
    void WindowInvalidated(Window window, const Rect& rect) override;
    void WindowPainted(Window window, PaintedPixels pixels) override;
    void WindowScrolled(Window window, int dx, int dy) override;
    void MenusChanged(Window window) override;
    void FocusChanged(Window window) override;
    // Every window but those the window manager took off the screen (a minimised top
    // level and its children); the model itself paints no hidden or minimised window.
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
    TextExtent MeasureText(const FontSpec& font, const std::string& text) override;
    void DialogOpened(Window dialog) override;

    // ----- Qt's thread: for the widgets and the test driver -----
    // The presenter now alive in this process (Qt allows one application at a time).
    static QtPresenter* Instance() { return instance_; }
    ModelWidget* WidgetOf(Window window) const;
    // A key seen by one of the program's widgets (F8 opens the system menu).
    void OnKey(ModelWidget* widget, QKeyEvent* event);
    // A top-level widget was shown, moved or resized: the window manager's frame may
    // now be measurable.
    void MeasureFrame(QWidget* topLevel);
    const QCursor& CurrentCursor() const { return cursor_; }
    // The system menu now open, if any (test driver).
    QMenu* SystemMenu() const { return qobject_cast<QMenu*>(systemMenu_.data()); }
    std::vector<QSystemTrayIcon*> TrayIcons() const;
    // The desktop's font for the program's description (controls' widgets).
    const QFont& FontOf(const FontSpec& spec) { return fonts_.FontOf(spec); }
    // The focus is being moved to follow the model's: not the user's doing.
    bool FollowingFocus() const { return followingFocus_; }
    // The window manager took a widget off the screen or put it back: a window back on
    // the screen is painted whole.
    void WidgetShown(Window window, bool shown);

private:
    // Queues fn to Qt's thread; dropped once the presenter is going away.
    void Post(std::function<void()> fn);
    // Runs fn on Qt's thread and returns its result; fallback when the presenter has
    // stopped, or when Qt's thread does not answer within a generous bound.
    template <typename T>
    T Call(std::function<T()> fn, T fallback);
    void Owe(const std::shared_ptr<OwedAnswer>& answer);
    void SettleOwedAnswers();

    // Widgets (QtPresenter.cpp).
    void CreateWidget(const WindowInfo& info);
    void ChangeWidget(const WindowInfo& info);
    void DestroyWidget(Window window);
    void ActivateWidget(Window window);
    void FollowFocus(Window window);
    void OpenDialog(Window dialog, Window focus);

    // Menus and boxes (QtMenus.cpp).
    void OpenSystemMenu(ModelWidget* widget);
    void OnSystemMenuKey(QKeyEvent* event, Window topLevel);
    void ShowBox(const MessageBoxRequest& request, const std::shared_ptr<OwedAnswer>& answer);
    void ShowMenu(const std::vector<MenuItem>& items, Window owner, QPoint at,
                  const std::shared_ptr<OwedAnswer>& answer);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Clipboard (QtClipboard.cpp).
    void InitClipboard();
    void OnDesktopClipboardChanged();
    bool WriteDesktopClipboard(const std::string& latin1, bool hasText);

    // Tray, bell, cursors (QtTrayBell.cpp).
    bool AddTray(const NotifyIconData& data);
    bool ModifyTray(const NotifyIconData& data);
    bool RemoveTray(Window window, std::uint32_t id);
    void PlayTone(int frequencyHz, int durationMs);
    void ApplyCursor(int cursor);

    // Metrics (QtMetrics.cpp).
    void InitMetrics();
    void RefreshMetrics();
    void StoreMetrics(const DesktopMetrics& metrics);

    static QtPresenter* instance_;
    std::unique_ptr<QApplication> app_;
    QtPresenterOptions options_;

    std::mutex postMutex_;
    bool closed_ = false;  // guarded by postMutex_
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};  // Run has returned

    std::mutex owedMutex_;
    std::vector<std::weak_ptr<OwedAnswer>> owed_;  // guarded by owedMutex_

    std::map<Window, ModelWidget*> widgets_;
    QPointer<QWidget> systemMenu_;            // a QMenu (held as a widget: its filter sees it die)
    Window systemMenuWindow_ = kNoWindow;     // the top level whose menu is open
    Window systemMenuKeyWindow_ = kNoWindow;  // the window F8 was pressed in
    std::map<std::pair<Window, std::uint32_t>, QSystemTrayIcon*> tray_;
    QCursor cursor_;

    std::mutex clipboardMutex_;
    std::string clipboardText_;      // Latin-1; guarded by clipboardMutex_
    bool clipboardHasText_ = false;  // guarded by clipboardMutex_
    bool writingClipboard_ = false;  // Qt's thread: our own write is under way

    FontCache fonts_;                                                   // Qt's thread
    bool followingFocus_ = false;                                       // Qt's thread
    using MeasureKey = std::tuple<std::string, int, int, std::string>;  // font, text
    std::mutex measureMutex_;
    std::map<MeasureKey, TextExtent> measured_;  // guarded by measureMutex_

    // Paints queued to Qt's thread and not yet shown, one per window at most: a later paint
    // folds into it until another change of the window is queued after it.
    struct PendingPaint {
        PaintedPixels pixels;
        bool taken = false;  // Qt's thread has it
    };
    // Ends the window's open paint: what is painted from now on is queued after what was
    // queued so far (model lock held).
    void ClosePaint(Window window);
    std::mutex paintMutex_;
    std::map<Window, std::shared_ptr<PendingPaint>> openPaints_;  // guarded by paintMutex_

    void Forget(Window window);  // a destroyed widget's record
    std::mutex shownMutex_;
    std::set<Window> unmapped_;  // guarded by shownMutex_

    std::mutex metricsMutex_;
    DesktopMetrics metrics_;       // guarded by metricsMutex_
    bool metricsWatched_ = false;  // Qt's thread: changes are reported from now on
};

template <typename T>
T QtPresenter::Call(std::function<T()> fn, T fallback) {
    if (QObject::thread() == QThread::currentThread()) {
        return fn();
    }
    if (finished_) {
        return fallback;
    }
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    Post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    // Qt's thread never waits for platform locks for long; ten seconds only guards
    // against a presenter that stopped while the call was queued.
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return fallback;
    }
    try {
        return result.get();
    } catch (const std::future_error&) {
        return fallback;
    }
}

}  // namespace platform::qt
