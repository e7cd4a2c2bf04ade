#include "platform/qt/ModelWidget.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/Dialog.h"
#include "platform/PresenterInput.h"
#include "platform/qt/QtControls.h"
#include "platform/qt/QtPresenter.h"
#include "platform/qt/QtText.h"

namespace platform::qt {

namespace {

// The mouse messages' key and button flags (wParam).
constexpr WParam kMkLButton = 0x1;
constexpr WParam kMkRButton = 0x2;
constexpr WParam kMkShift = 0x4;
constexpr WParam kMkControl = 0x8;
constexpr WParam kMkMButton = 0x10;

int ClampExtent(long long value) {
    return static_cast<int>(std::clamp<long long>(value, 0, kMaxWindowExtent));
}

WParam KeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    WParam flags = 0;
    flags |= (buttons & Qt::LeftButton) ? kMkLButton : 0;
    flags |= (buttons & Qt::RightButton) ? kMkRButton : 0;
    flags |= (buttons & Qt::MiddleButton) ? kMkMButton : 0;
    flags |= (modifiers & Qt::ShiftModifier) ? kMkShift : 0;
    flags |= (modifiers & Qt::ControlModifier) ? kMkControl : 0;
    return flags;
}

const QColor kBorderColour(0x40, 0x40, 0x40);

// A dialog that never opens (created without the dialog functions) still shows after
// this long.
constexpr int kOpenGraceMs = 1000;

// Tells the order windows were disabled in (the latest is a new dialog's owner).
std::uint64_t gDisableCount = 0;

bool IsDialogClass(const std::string& className) {
    const std::string dialog = kDialogClass;
    return className.size() == dialog.size() &&
           std::equal(className.begin(), className.end(), dialog.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// A top-level window with a caption gets the window manager's whole frame (title, close
// box, minimise and maximise); one without (a popup) gets none; a dialog's has neither
// minimise nor maximise.
Qt::WindowFlags WindowFlagsOf(const WindowInfo& info, bool child) {
    if (child) {
        return Qt::Widget;
    }
    if (IsDialogClass(info.className)) {
        return Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
               Qt::WindowCloseButtonHint;
    }
    if ((info.style & (WS_CAPTION | WS_THICKFRAME)) == 0) {
        return Qt::Window | Qt::FramelessWindowHint;
    }
    return Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
}

}  // namespace

ModelWidget::ModelWidget(QtPresenter& presenter, const WindowInfo& info, QWidget* parent)
    : QWidget(parent, WindowFlagsOf(info, parent != nullptr)), presenter_(presenter), info_(info) {
    const bool control = parent != nullptr && info.control.kind != ControlKind::kNone;
    if (control) {
        // The control's widget covers it; the background shows only round a label's text.
        setAutoFillBackground(true);
        setFocusPolicy(Qt::NoFocus);
    } else {
        // The image covers the whole client area: nothing needs erasing first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::ClickFocus);
    }
    setMouseTracking(true);
    // Neither the model nor a window manager can make it larger than any image we hold.
    setMaximumSize(kMaxWindowExtent, kMaxWindowExtent);
    setCursor(presenter_.CurrentCursor());
    horizontal_ = new QScrollBar(Qt::Horizontal, this);
    vertical_ = new QScrollBar(Qt::Vertical, this);
    horizontal_->hide();
    vertical_->hide();
    ConnectScrollBar(horizontal_, false);
    ConnectScrollBar(vertical_, true);
    if (IsTopLevel()) {
        setWindowTitle(ShownTitle(info.text));
    }
    if (IsDialog()) {
        awaitingOpen_ = true;
        QTimer::singleShot(kOpenGraceMs, this, [this] {
            if (awaitingOpen_) {
                Opened();
            }
        });
    }
    if (control) {
        control_ = new ControlView(presenter_, *this, info);
    }
    Apply(info);
}

bool ModelWidget::IsDialog() const {
    return IsTopLevel() && IsDialogClass(info_.className);
}

void ModelWidget::Opened() {
    awaitingOpen_ = false;
    applying_ = true;
    ApplyShowState();
    applying_ = false;
}

QPoint ModelWidget::ClientOrigin() const {
    return IsTopLevel() ? QPoint(0, 0) : QPoint(info_.client.left, info_.client.top);
}

void ModelWidget::Apply(const WindowInfo& info) {
    const bool titleChanged = info.text != info_.text;
    const bool disabled = (info.style & WS_DISABLED) != 0;
    if (disabled && (disabledSince_ == 0 || (info_.style & WS_DISABLED) == 0)) {
        disabledSince_ = ++gDisableCount;
    }
    info_ = info;
    applying_ = true;
    if (IsTopLevel() && titleChanged) {
        setWindowTitle(ShownTitle(info.text));
    }
    ResizeImage(info.client.Width(), info.client.Height());
    ApplyGeometry();
    LayoutScrollBars();
    setEnabled((info.style & WS_DISABLED) == 0);
    PlaceChildren();
    ApplyShowState();
    if (control_ != nullptr) {
        control_->Apply(info);
    }
    applying_ = false;
}

void ModelWidget::ApplyGeometry() {
    const Rect& r = info_.rect;
    if (IsTopLevel()) {
        if (isMinimized() || isMaximized()) {
            return;  // the window manager holds the geometry meanwhile
        }
        const QRect want(r.left + info_.client.left, r.top + info_.client.top,
                         ClampExtent(info_.client.Width()), ClampExtent(info_.client.Height()));
        if (geometry() != want) {
            if (IsDialog()) {
                setFixedSize(want.size());  // a dialog's frame does not size
            }
            setGeometry(want);
        }
        return;
    }
    const auto* parent = qobject_cast<const ModelWidget*>(parentWidget());
    const QPoint origin = parent != nullptr ? parent->ClientOrigin() : QPoint(0, 0);
    const QRect want(origin + QPoint(r.left, r.top),
                     QSize(ClampExtent(r.Width()), ClampExtent(r.Height())));
    if (geometry() != want) {
        setGeometry(want);
    }
}

void ModelWidget::PlaceChildren() {
    for (QObject* child : children()) {
        if (auto* widget = qobject_cast<ModelWidget*>(child)) {
            widget->applying_ = true;
            widget->ApplyGeometry();
            widget->applying_ = false;
        }
    }
}

void ModelWidget::ApplyShowState() {
    const bool visible = (info_.style & WS_VISIBLE) != 0;
    if (!IsTopLevel()) {
        setVisible(visible);
        return;
    }
    if (!visible) {
        hide();
    } else if (awaitingOpen_) {
        return;  // shown by Opened(), once modal to its owner
    } else if ((info_.style & WS_MINIMIZE) != 0) {
        if (!isMinimized()) {
            showMinimized();
        }
    } else if ((info_.style & WS_MAXIMIZE) != 0) {
        if (!isMaximized()) {
            showMaximized();
        }
    } else if (isMinimized() || isMaximized() || !isVisible()) {
        showNormal();
    }
    reportedState_ = windowState();
}

void ModelWidget::LayoutScrollBars() {
    if (IsTopLevel() || control_ != nullptr) {
        // Only children carry the standard bars here (the viewer's scroll window); a
        // control's widget has its own.
        return;
    }
    const int thickness = presenter_.Metrics().scrollBar;
    const QRect client(ClientOrigin(), image_.size());
    ApplyScrollBar(horizontal_, info_.horizontal);
    ApplyScrollBar(vertical_, info_.vertical);
    horizontal_->setGeometry(client.left(), client.bottom() + 1, client.width(), thickness);
    vertical_->setGeometry(client.right() + 1, client.top(), thickness, client.height());
}

void ModelWidget::ApplyScrollBar(QScrollBar* bar, const ScrollBarState& state) {
    const bool blocked = bar->blockSignals(true);
    const long long page = std::min<long long>(state.page, INT_MAX);
    const long long last = std::max<long long>(state.min, state.max - page + 1);
    bar->setRange(state.min, static_cast<int>(std::min<long long>(last, INT_MAX)));
    bar->setPageStep(static_cast<int>(std::max<long long>(page, 1)));
    bar->setValue(state.pos);
    bar->setEnabled(state.enabled);
    bar->setVisible(state.visible);
    bar->blockSignals(blocked);
}

void ModelWidget::ConnectScrollBar(QScrollBar* bar, bool vertical) {
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar, vertical](int action) {
        int code = -1;
        int position = 0;
        switch (action) {
            case QAbstractSlider::SliderSingleStepAdd:
                code = SB_LINEDOWN;
                break;
            case QAbstractSlider::SliderSingleStepSub:
                code = SB_LINEUP;
                break;
            case QAbstractSlider::SliderPageStepAdd:
                code = SB_PAGEDOWN;
                break;
            case QAbstractSlider::SliderPageStepSub:
                code = SB_PAGEUP;
                break;
            case QAbstractSlider::SliderToMinimum:
                code = SB_THUMBPOSITION, position = bar->minimum();
                break;
            case QAbstractSlider::SliderToMaximum:
                code = SB_THUMBPOSITION, position = bar->maximum();
                break;
            default:
                return;  // drags arrive through sliderMoved and sliderReleased
        }
        input::Scrolled(info_.window, vertical, code, position);
    });
    connect(bar, &QAbstractSlider::sliderMoved, this, [this, vertical](int value) {
        input::Scrolled(info_.window, vertical, SB_THUMBTRACK, value);
    });
    connect(bar, &QAbstractSlider::sliderReleased, this, [this, bar, vertical] {
        input::Scrolled(info_.window, vertical, SB_THUMBPOSITION, bar->sliderPosition());
    });
}

void ModelWidget::ResizeImage(int width, int height) {
    const QSize size(ClampExtent(width), ClampExtent(height));
    if (image_.size() == size) {
        return;
    }
    QImage resized(size, QImage::Format_RGB32);
    resized.fill(0);
    const int rows = std::min(size.height(), image_.height());
    const int bytes = std::min(size.width(), image_.width()) * 4;
    for (int y = 0; y < rows && bytes > 0; ++y) {
        std::memcpy(resized.scanLine(y), image_.constScanLine(y), static_cast<std::size_t>(bytes));
    }
    image_ = std::move(resized);
}

void ModelWidget::Paint(const PaintedPixels& pixels) {
    ResizeImage(pixels.clientWidth, pixels.clientHeight);
    const QRect bounds = image_.rect();
    const QPoint origin = ClientOrigin();
    for (const PaintedPixels::Piece& piece : pixels.pieces) {
        const Rect& r = piece.rect;
        if (r.Empty() || piece.pixels.size() / static_cast<std::size_t>(r.Width()) <
                             static_cast<std::size_t>(r.Height())) {
            continue;  // not the pixels it claims to carry
        }
        const QRect area = QRect(r.left, r.top, r.Width(), r.Height()) & bounds;
        if (area.isEmpty()) {
            continue;
        }
        const std::size_t bytes = static_cast<std::size_t>(area.width()) * 4;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const std::uint32_t* from = piece.pixels.data() +
                                        static_cast<std::size_t>(y - r.top) * r.Width() +
                                        (area.left() - r.left);
            std::memcpy(image_.scanLine(y) + static_cast<std::size_t>(area.left()) * 4, from,
                        bytes);
        }
        update(area.translated(origin));
    }
}

void ModelWidget::ScrollImage(int dx, int dy) {
    const int w = image_.width();
    const int h = image_.height();
    if (std::abs(static_cast<long long>(dx)) >= w || std::abs(static_cast<long long>(dy)) >= h) {
        return;  // everything is uncovered; the owner paints it all
    }
    const std::size_t bytes = static_cast<std::size_t>(w - std::abs(dx)) * 4;
    const int fromX = std::max(-dx, 0);
    const int toX = std::max(dx, 0);
    // Rows are walked against the move so that a source row is read before it is
    // overwritten.
    for (int i = 0; i < h - std::abs(dy); ++i) {
        const int to = dy > 0 ? h - 1 - i : i;
        const int from = to - dy;
        std::memmove(image_.scanLine(to) + toX * 4, image_.constScanLine(from) + fromX * 4, bytes);
    }
    update(QRect(ClientOrigin(), image_.size()));
}

void ModelWidget::paintEvent(QPaintEvent* event) {
    if (control_ != nullptr) {
        return;
    }
    // The window manager frames a window after it is shown, and tells of the frame with
    // no event of its own: by the first paint the frame is there to be measured.
    MeasureFrame();
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect client(ClientOrigin(), image_.size());
    for (const QRect& r : event->region()) {
        const QRect inClient = r & client;
        if (!inClient.isEmpty()) {
            painter.drawImage(inClient.topLeft(), image_, inClient.translated(-client.topLeft()));
        }
    }
    // The non-client edge (a child's thin border; the corner between two bars).
    for (const QRect& r : event->region().subtracted(client)) {
        painter.fillRect(r, kBorderColour);
    }
}

void ModelWidget::ReportGeometry() {
    if (!IsTopLevel() || applying_ || !isVisible() || isMinimized()) {
        return;
    }
    const QRect g = geometry();
    const long long frameW = static_cast<long long>(info_.rect.Width()) - info_.client.Width();
    const long long frameH = static_cast<long long>(info_.rect.Height()) - info_.client.Height();
    const int x = g.x() - info_.client.left;
    const int y = g.y() - info_.client.top;
    const int w = ClampExtent(g.width() + frameW);
    const int h = ClampExtent(g.height() + frameH);
    if (x != info_.rect.left || y != info_.rect.top) {
        input::WindowMoved(info_.window, x, y);
    }
    if (w != info_.rect.Width() || h != info_.rect.Height()) {
        input::WindowResized(info_.window, w, h);
    }
    // What was reported is what the model will hold: a repeated event posts nothing.
    info_.rect = Rect{x, y, x + w, y + h};
    info_.client.right = info_.client.left + g.width();
    info_.client.bottom = info_.client.top + g.height();
}

void ModelWidget::MeasureFrame() {
    // A dialog's frame is the window manager's lighter one (it does not size): measured,
    // it would give every other window a frame of the wrong kind.
    if (IsTopLevel() && !IsDialog()) {
        presenter_.MeasureFrame(this);
    }
}

void ModelWidget::moveEvent(QMoveEvent*) {
    ReportGeometry();
    MeasureFrame();
}

void ModelWidget::resizeEvent(QResizeEvent*) {
    if (control_ != nullptr) {
        control_->Widget()->setGeometry(rect());
    }
    LayoutScrollBars();
    ReportGeometry();
    MeasureFrame();
}

void ModelWidget::showEvent(QShowEvent*) {
    presenter_.WidgetShown(info_.window, true);
    MeasureFrame();
}

void ModelWidget::hideEvent(QHideEvent* event) {
    // The program's own hiding leaves nothing to paint in the model anyway.
    if (event->spontaneous()) {
        presenter_.WidgetShown(info_.window, false);
    }
}

void ModelWidget::changeEvent(QEvent* event) {
    if (!IsTopLevel()) {
        return QWidget::changeEvent(event);
    }
    if (event->type() == QEvent::WindowStateChange && !applying_) {
        const Qt::WindowStates state = windowState();
        if (state != reportedState_) {
            if (state & Qt::WindowMinimized) {
                input::WindowMinimised(info_.window);
            } else if (state & Qt::WindowMaximized) {
                input::WindowMaximised(info_.window);
            } else {
                input::WindowRestored(info_.window);
            }
            reportedState_ = state;
        }
    } else if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow()) {
            input::WindowActivated(info_.window);
        } else {
            input::WindowDeactivated(info_.window);
        }
    }
    QWidget::changeEvent(event);
}

void ModelWidget::closeEvent(QCloseEvent* event) {
    // The program decides whether the window closes.
    input::CloseRequested(info_.window);
    event->ignore();
}

void ModelWidget::keyPressEvent(QKeyEvent* event) {
    OnKey(event);
}

void ModelWidget::keyReleaseEvent(QKeyEvent* event) {
    OnKey(event);
}

void ModelWidget::OnKey(QKeyEvent* event) {
    // A control's keys are its widget's: what that left alone (a letter a digits-only
    // edit refused) is not typed into the model a second time; only the system menu's
    // key and those the widget hands on (ControlView) go further.
    if (control_ != nullptr && event->key() != Qt::Key_F8) {
        event->accept();
        return;
    }
    presenter_.OnKey(this, event);
}

void ModelWidget::PostPointer(QMouseEvent* event, MessageId message) {
    const QPoint at = event->position().toPoint() - ClientOrigin();
    PointerInput pointer;
    pointer.message = message;
    pointer.x = at.x();
    pointer.y = at.y();
    pointer.keyFlags = KeyFlags(event->buttons(), event->modifiers());
    input::Pointer(info_.window, pointer);
}

void ModelWidget::mousePressEvent(QMouseEvent* event) {
    switch (event->button()) {
        case Qt::LeftButton:
            return PostPointer(event, WM_LBUTTONDOWN);
        case Qt::RightButton:
            return PostPointer(event, WM_RBUTTONDOWN);
        case Qt::MiddleButton:
            return PostPointer(event, WM_MBUTTONDOWN);
        default:
            return;
    }
}

void ModelWidget::mouseReleaseEvent(QMouseEvent* event) {
    switch (event->button()) {
        case Qt::LeftButton:
            return PostPointer(event, WM_LBUTTONUP);
        case Qt::RightButton:
            return PostPointer(event, WM_RBUTTONUP);
        case Qt::MiddleButton:
            return PostPointer(event, WM_MBUTTONUP);
        default:
            return;
    }
}

void ModelWidget::mouseMoveEvent(QMouseEvent* event) {
    PostPointer(event, WM_MOUSEMOVE);
}

void ModelWidget::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    const QPoint at = event->globalPosition().toPoint();
    input::Wheel(info_.window, delta.y() != 0 ? delta.y() : delta.x(), at.x(), at.y(),
                 KeyFlags(event->buttons(), event->modifiers()));
}

void ModelWidget::enterEvent(QEnterEvent*) {
    input::CursorOver(info_.window);
}

}  // namespace platform::qt
