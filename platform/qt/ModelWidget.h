// One model window as a widget. A top-level window's widget is its client area (the
// window manager draws the frame); a child's widget is its whole window rectangle, with
// the thin border and the standard scroll bars drawn in its non-client edge. The widget
// keeps an image of the client area, filled from the pixels the model hands over, and
// reports what the user does to it through platform::input. A standard control's widget
// hosts the control's real Qt widget instead (QtControls.h), which covers it whole. A
// dialog's top level has a fixed frame and shows once the dialog is opened (the presenter
// makes it modal to its owner first).
//
// Threads: Qt's thread only.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>

#include "platform/Presenter.h"
#include "platform/WindowInfo.h"
#include "platform/qt/QtPresenterFactory.h"

class QScrollBar;

namespace platform::qt {

class ControlView;
class QtPresenter;

class ModelWidget : public QWidget {
    Q_OBJECT

public:
    ModelWidget(QtPresenter& presenter, const WindowInfo& info, QWidget* parent);

    Window ModelWindow() const { return info_.window; }
    const WindowInfo& Info() const { return info_; }
    bool IsTopLevel() const { return info_.parent == kNoWindow; }
    bool IsDialog() const;
    // The control's real widget, if the window is a standard control.
    ControlView* Control() const { return control_; }
    // When the window was last disabled (a count that only grows; 0: never).
    std::uint64_t DisabledSince() const { return disabledSince_; }
    // The dialog's loop is about to run: it shows from now on.
    void Opened();
    // Takes the model's new state: title, geometry, show state, scroll bars.
    void Apply(const WindowInfo& info);
    void Paint(const PaintedPixels& pixels);
    void ScrollImage(int dx, int dy);
    // Where the client area's (0, 0) lies in this widget.
    QPoint ClientOrigin() const;
    const QImage& Image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    void ApplyGeometry();
    void ApplyShowState();
    void PlaceChildren();
    void LayoutScrollBars();
    void ApplyScrollBar(QScrollBar* bar, const ScrollBarState& state);
    void ConnectScrollBar(QScrollBar* bar, bool vertical);
    void ResizeImage(int width, int height);
    void ReportGeometry();
    // Tells the presenter the frame the window manager gave this window.
    void MeasureFrame();
    void PostPointer(QMouseEvent* event, MessageId message);
    void OnKey(QKeyEvent* event);

    QtPresenter& presenter_;
    WindowInfo info_;
    QImage image_;
    QScrollBar* horizontal_ = nullptr;
    QScrollBar* vertical_ = nullptr;
    bool applying_ = false;  // our own geometry/state changes are not reported back
    Qt::WindowStates reportedState_ = Qt::WindowNoState;
    ControlView* control_ = nullptr;  // a child QObject
    std::uint64_t disabledSince_ = 0;
    bool awaitingOpen_ = false;  // a dialog not yet opened stays hidden
};

}  // namespace platform::qt
