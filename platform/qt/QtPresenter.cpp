#include "platform/qt/QtPresenter.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWindow>

#include "platform/Focus.h"
#include "platform/qt/ModelWidget.h"

namespace platform::qt {

QtPresenter* QtPresenter::instance_ = nullptr;

QtPresenter::QtPresenter(std::unique_ptr<QApplication> app, QtPresenterOptions options)
    : app_(std::move(app)), options_(std::move(options)) {
    instance_ = this;
    // Windows come and go with the model; the last one closing is no reason to stop.
    QApplication::setQuitOnLastWindowClosed(false);
    InitMetrics();
    InitClipboard();
}

QtPresenter::~QtPresenter() {
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        closed_ = true;
    }
    SettleOwedAnswers();
    if (systemMenu_) {
        delete systemMenu_.data();
    }
    for (auto& [key, icon] : tray_) {
        delete icon;
    }
    tray_.clear();
    for (auto& [window, widget] : widgets_) {
        if (widget->IsTopLevel()) {
            delete widget;  // children go with their top level
        }
    }
    widgets_.clear();
    // Boxes and menus still open, then whatever else hangs off the presenter (sounds).
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        windows.emplace_back(widget);
    }
    for (const QPointer<QWidget>& widget : windows) {
        if (widget && widget->parentWidget() == nullptr) {
            delete widget.data();
        }
    }
    qDeleteAll(children());
    // Qt itself goes last: the widgets above needed it.
    app_.reset();
    instance_ = nullptr;
}

void QtPresenter::Run() {
    if (!stopRequested_) {
        QApplication::exec();
    }
    finished_ = true;
    SettleOwedAnswers();
}

void QtPresenter::Stop() {
    stopRequested_ = true;
    Post([] { QCoreApplication::exit(0); });
}

void QtPresenter::Post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(postMutex_);
    if (!closed_) {
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    }
}

void QtPresenter::Owe(const std::shared_ptr<OwedAnswer>& answer) {
    std::lock_guard<std::mutex> lock(owedMutex_);
    owed_.erase(std::remove_if(owed_.begin(), owed_.end(),
                               [](const std::weak_ptr<OwedAnswer>& w) { return w.expired(); }),
                owed_.end());
    owed_.push_back(answer);
}

void QtPresenter::SettleOwedAnswers() {
    std::vector<std::weak_ptr<OwedAnswer>> owed;
    {
        std::lock_guard<std::mutex> lock(owedMutex_);
        owed.swap(owed_);
    }
    for (const auto& weak : owed) {
        if (const auto answer = weak.lock()) {
            answer->GiveFallback();
        }
    }
}

// ----- Window notifications: queued copies, applied on Qt's thread -----

void QtPresenter::WindowCreated(const WindowInfo& info) {
    Post([this, info] { CreateWidget(info); });
}

void QtPresenter::WindowChanged(const WindowInfo& info) {
    ClosePaint(info.window);
    Post([this, info] { ChangeWidget(info); });
}

void QtPresenter::WindowDestroyed(Window window) {
    ClosePaint(window);
    Post([this, window] { DestroyWidget(window); });
}

void QtPresenter::WindowActivated(Window window) {
    Post([this, window] { ActivateWidget(window); });
}

void QtPresenter::WindowInvalidated(Window, const Rect&) {
    // Nothing to do until the owner has painted: the pixels come with WindowPainted.
}

void QtPresenter::WindowPainted(Window window, PaintedPixels pixels) {
    if (options_.painted) {
        options_.painted(window, pixels);
    }
    std::shared_ptr<PendingPaint> paint;
    {
        std::lock_guard<std::mutex> lock(paintMutex_);
        const auto open = openPaints_.find(window);
        if (open != openPaints_.end() && !open->second->taken &&
            open->second->pixels.clientWidth == pixels.clientWidth &&
            open->second->pixels.clientHeight == pixels.clientHeight) {
            // Qt's thread is behind: the paint still queued shows these pixels too.
            MergePaintedPixels(open->second->pixels, std::move(pixels));
            return;
        }
        paint = std::make_shared<PendingPaint>();
        paint->pixels = std::move(pixels);
        openPaints_[window] = paint;
    }
    Post([this, window, paint] {
        PaintedPixels pixels;
        {
            std::lock_guard<std::mutex> lock(paintMutex_);
            paint->taken = true;
            pixels = std::move(paint->pixels);
            const auto open = openPaints_.find(window);
            if (open != openPaints_.end() && open->second == paint) {
                openPaints_.erase(open);
            }
        }
        if (ModelWidget* widget = WidgetOf(window)) {
            widget->Paint(pixels);
        }
    });
}

void QtPresenter::ClosePaint(Window window) {
    std::lock_guard<std::mutex> lock(paintMutex_);
    openPaints_.erase(window);
}

void QtPresenter::WindowScrolled(Window window, int dx, int dy) {
    ClosePaint(window);
    Post([this, window, dx, dy] {
        if (ModelWidget* widget = WidgetOf(window)) {
            widget->ScrollImage(dx, dy);
        }
    });
}

bool QtPresenter::ShowsPixels(Window window) {
    std::lock_guard<std::mutex> lock(shownMutex_);
    return unmapped_.count(window) == 0;
}

void QtPresenter::WidgetShown(Window window, bool shown) {
    {
        std::lock_guard<std::mutex> lock(shownMutex_);
        if (!shown) {
            unmapped_.insert(window);
            return;
        }
        if (unmapped_.erase(window) == 0) {
            return;
        }
    }
    // Its image holds only what was painted before it was hidden, if anything.
    input::WindowExposed(window);
}

void QtPresenter::Forget(Window window) {
    std::lock_guard<std::mutex> lock(shownMutex_);
    unmapped_.erase(window);
}

void QtPresenter::MenusChanged(Window) {
    // The system menu is read afresh each time it opens.
}

void QtPresenter::FocusChanged(Window window) {
    Post([this, window] { FollowFocus(window); });
}

void QtPresenter::DialogOpened(Window dialog) {
    // The dialog's thread holds no lock here: the focus its initialisation chose is read
    // now, so that the keyboard starts where the program put it.
    const Window focus = GetFocus();
    Post([this, dialog, focus] { OpenDialog(dialog, focus); });
}

ModelWidget* QtPresenter::WidgetOf(Window window) const {
    const auto it = widgets_.find(window);
    return it != widgets_.end() ? it->second : nullptr;
}

void QtPresenter::CreateWidget(const WindowInfo& info) {
    if (WidgetOf(info.window) != nullptr) {
        return ChangeWidget(info);
    }
    ModelWidget* parent = info.parent != kNoWindow ? WidgetOf(info.parent) : nullptr;
    if (info.parent != kNoWindow && parent == nullptr) {
        return;  // its parent is already gone
    }
    widgets_[info.window] = new ModelWidget(*this, info, parent);
}

void QtPresenter::ChangeWidget(const WindowInfo& info) {
    if (ModelWidget* widget = WidgetOf(info.window)) {
        widget->Apply(info);
    }
}

void QtPresenter::DestroyWidget(Window window) {
    ModelWidget* widget = WidgetOf(window);
    if (widget == nullptr) {
        return;
    }
    // Children are destroyed by the model first; any left go with their parent.
    for (auto it = widgets_.begin(); it != widgets_.end();) {
        if (widget->isAncestorOf(it->second)) {
            Forget(it->first);
            it = widgets_.erase(it);
        } else {
            ++it;
        }
    }
    Forget(window);
    widgets_.erase(window);
    if (systemMenu_ && systemMenuWindow_ == window) {
        systemMenu_->close();
    }
    delete widget;
}

void QtPresenter::ActivateWidget(Window window) {
    ModelWidget* widget = WidgetOf(window);
    if (widget == nullptr) {
        return;
    }
    QWidget* top = widget->window();
    if (top->isVisible() && !top->isActiveWindow()) {
        top->raise();
        top->activateWindow();
    }
}

// The model moved the focus (the dialog's Tab, the program's SetFocus): the keyboard
// follows, without the move being reported back as the user's.
void QtPresenter::FollowFocus(Window window) {
    ModelWidget* widget = WidgetOf(window);
    if (widget == nullptr || widget->hasFocus() ||
        (widget->focusProxy() != nullptr && widget->focusProxy()->hasFocus())) {
        return;
    }
    followingFocus_ = true;
    widget->setFocus(Qt::OtherFocusReason);
    followingFocus_ = false;
}

// A dialog's owner is the window its DialogBox disabled: the latest disabled top level
// of the dialog's own thread.
void QtPresenter::OpenDialog(Window dialog, Window focus) {
    ModelWidget* widget = WidgetOf(dialog);
    if (widget == nullptr || !widget->IsDialog()) {
        return;
    }
    ModelWidget* owner = nullptr;
    for (const auto& [window, candidate] : widgets_) {
        const WindowInfo& info = candidate->Info();
        if (candidate != widget && candidate->IsTopLevel() && candidate->isVisible() &&
            info.threadId == widget->Info().threadId && (info.style & WS_DISABLED) != 0 &&
            (owner == nullptr || candidate->DisabledSince() > owner->DisabledSince())) {
            owner = candidate;
        }
    }
    if (owner != nullptr && !widget->isVisible()) {
        // Kept above its owner by the window manager, and the owner takes no input while
        // it is up (as the model's disabled owner takes none). Not Qt's child: that would
        // share the owner's disabled state.
        widget->winId();
        owner->winId();
        widget->windowHandle()->setTransientParent(owner->windowHandle());
        widget->setWindowModality(Qt::WindowModal);
    }
    widget->Opened();
    if (widget->isVisible()) {
        widget->raise();
        widget->activateWindow();
    }
    FollowFocus(focus);
}

}  // namespace platform::qt
