// The desktop's measures, kept current on Qt's thread and answered from the cache:
// screens and work areas, the window manager's frame, the scroll bars' thickness.
#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include "platform/qt/QtPresenter.h"

namespace platform::qt {

namespace {

// Turns Qt's inclusive edges into exclusive right and bottom edges: QRect(0, 0, 1920, 1080) gives
// {0, 0, 1920, 1080}.
Rect RectOf(const QRect& r) {
    return Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Compares the primary screen, its work area and the other screens position by position, so the
// same screens in a different order count as changed.
bool SameScreens(const DesktopMetrics& a, const DesktopMetrics& b) {
    const auto same = [](const Rect& x, const Rect& y) {
        return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
    };
    if (!same(a.screen, b.screen) || !same(a.workArea, b.workArea) ||
        a.others.size() != b.others.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.others.size(); ++i) {
        if (!same(a.others[i].rect, b.others[i].rect) ||
            !same(a.others[i].workArea, b.others[i].workArea)) {
            return false;
        }
    }
    return true;
}

// A difference in any of these fields counts as a change.
bool SameMetrics(const DesktopMetrics& a, const DesktopMetrics& b) {
    return SameScreens(a, b) && a.captionHeight == b.captionHeight && a.border == b.border &&
           a.fixedFrame == b.fixedFrame && a.sizingFrame == b.sizingFrame &&
           a.scrollBar == b.scrollBar && a.palette == b.palette;
}

// The presenter is the connections' context, so they end when it is deleted.
void WatchScreen(QtPresenter* presenter, QScreen* screen, const std::function<void()>& refresh) {
    QObject::connect(screen, &QScreen::geometryChanged, presenter, refresh);
    QObject::connect(screen, &QScreen::availableGeometryChanged, presenter, refresh);
}

}  // namespace

// Order matters: the scroll bar width is stored, the screens are watched, the first refresh runs,
// and only then is metricsWatched_ set. That way the first values raise no ScreenChanged.
void QtPresenter::InitMetrics() {
    {
        std::lock_guard<std::mutex> lock(metricsMutex_);
        // The frame keeps its usual values until a framed window shows the real ones.
        metrics_.scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    }
    const std::function<void()> refresh = [this] { RefreshMetrics(); };
    for (QScreen* screen : QGuiApplication::screens()) {
        WatchScreen(this, screen, refresh);
    }
    // A screen that appears is watched from then on and counted at once.
    connect(qApp, &QGuiApplication::screenAdded, this, [this, refresh](QScreen* screen) {
        WatchScreen(this, screen, refresh);
        RefreshMetrics();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, refresh);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, refresh);
    RefreshMetrics();
    metricsWatched_ = true;
}

// Starts from the cached copy so the frame, scroll bar and palette are kept, then rebuilds the
// screens. With no primary screen, the previous screen and work area stay.
void QtPresenter::RefreshMetrics() {
    DesktopMetrics metrics = Metrics();
    metrics.others.clear();
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr) {
        metrics.screen = RectOf(primary->geometry());
        metrics.workArea = RectOf(primary->availableGeometry());
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) {
            metrics.others.push_back(
                {RectOf(screen->geometry()), RectOf(screen->availableGeometry())});
        }
    }
    StoreMetrics(metrics);
}

// The frame is the window manager's: what it adds around a framed window's client area.
// Without a window manager (a bare X server) there is none.
void QtPresenter::MeasureFrame(QWidget* topLevel) {
    // A frame can only be measured on a visible, framed, normal-state window that has a native
    // window on screen.
    if ((topLevel->windowFlags() & Qt::FramelessWindowHint) || !topLevel->isVisible() ||
        topLevel->isMinimized() || topLevel->isMaximized() || topLevel->windowHandle() == nullptr ||
        !topLevel->windowHandle()->isExposed()) {
        return;
    }
    const QRect frame = topLevel->frameGeometry();
    const QRect client = topLevel->geometry();
    const int left = std::max(0, client.left() - frame.left());
    // The top gap minus the bottom gap is the caption: a top gap of 30 and a bottom of 5 give a
    // caption of 25 and a frame of 5.
    const int top = std::max(0, client.top() - frame.top());
    const int bottom = std::max(0, frame.bottom() - client.bottom());
    DesktopMetrics metrics = Metrics();
    metrics.fixedFrame = left;
    metrics.sizingFrame = left;
    metrics.captionHeight = std::max(0, top - bottom);
    StoreMetrics(metrics);
}

// Compares and replaces under the lock. The notification is sent after the lock is released, and
// only when something changed.
void QtPresenter::StoreMetrics(const DesktopMetrics& metrics) {
    {
        std::lock_guard<std::mutex> lock(metricsMutex_);
        if (SameMetrics(metrics_, metrics)) {
            return;
        }
        metrics_ = metrics;
    }
    if (metricsWatched_) {
        input::ScreenChanged();  // not for the first values, which nobody has read yet
    }
}

// Returns a copy taken under the lock, so a caller on any thread gets consistent values.
DesktopMetrics QtPresenter::Metrics() {
    std::lock_guard<std::mutex> lock(metricsMutex_);
    return metrics_;
}

}  // namespace platform::qt
