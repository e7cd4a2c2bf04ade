// A standard control shown as a real Qt widget: a label, a push button or check box, a
// single- or multi-line edit, a progress bar. The widget fills the ModelWidget that hosts
// the control's window; the model's state (text, style, font, check, progress) is applied
// to it, and what the user does goes back through platform::input: an edit's whole new
// text (ControlEdited), a click (ControlClicked), the focus taken (FocusTaken). The keys
// a dialog acts on (Enter, Escape, Tab) are not the widget's: they go to the model as key
// messages, whose dialog loop decides what they do.
//
// The model's text replaces the widget's only when the program changed it (its serial
// moved), so the echo of what the user typed never overwrites what they typed since.
//
// Threads: Qt's thread only.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

#include "platform/WindowInfo.h"

class QWidget;

namespace platform::qt {

class ModelWidget;
class QtPresenter;

class ControlView : public QObject {
    Q_OBJECT

public:
    // Which Qt widget shows the control.
    enum class Shape { kLabel, kPushButton, kCheckBox, kLineEdit, kTextEdit, kProgress };

    ControlView(QtPresenter& presenter, ModelWidget& host, const WindowInfo& info);

    QWidget* Widget() const { return widget_; }
    Shape WidgetShape() const { return shape_; }
    // Takes the model's new state (a different shape builds a new widget).
    void Apply(const WindowInfo& info);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build();
    void ApplyStyle();
    void ApplyText();
    void ApplyState();
    void ReportText();
    bool IsDialogKey(int key) const;

    QtPresenter& presenter_;
    ModelWidget& host_;
    WindowInfo info_;
    Shape shape_;
    QWidget* widget_ = nullptr;
    std::uint32_t textSerial_ = 0;
    bool textShown_ = false;  // the widget has shown the model's text once
    bool applying_ = false;   // our own changes to the widget are not reported back
    FontSpec font_;
    bool fontSet_ = false;
};

// The program's Latin-1 text as a control shows it, and back: a multi-line edit's line
// breaks are "\r\n" for the program and "\n" for the widget.
QString ControlText(const std::string& latin1, bool multiLine);
std::string ProgramText(const QString& shown, bool multiLine);

}  // namespace platform::qt
