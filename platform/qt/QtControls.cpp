/*
 * Maps each model control onto a Qt widget and keeps the two in step. ShapeOf picks the widget
 * kind from the control kind and style bits. Build makes that widget inside the host and then runs
 * Apply, which sets font, style, text and check or progress state in that order. User edits,
 * clicks and focus moves are reported through platform::input. An event filter reroutes the dialog
 * keys (Tab, Escape, Enter) to the presenter as model key messages, while ControlText and
 * ProgramText convert between the program's Latin-1 text with "\r\n" breaks and Qt's strings with
 * "\n".
 */
#include "platform/qt/QtControls.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>

#include <algorithm>
#include <climits>

#include "platform/PresenterInput.h"
#include "platform/qt/ModelWidget.h"
#include "platform/qt/QtPresenter.h"

namespace platform::qt {

namespace {

// Button styles other than the two check-box types, including default push buttons, become push
// buttons; progress and kNone controls both fall through to the progress shape.
ControlView::Shape ShapeOf(const WindowInfo& info) {
    switch (info.control.kind) {
        case ControlKind::kStatic:
            return ControlView::Shape::kLabel;
        case ControlKind::kButton: {
            const std::uint32_t type = info.style & BS_TYPEMASK;
            return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX ? ControlView::Shape::kCheckBox
                                                                  : ControlView::Shape::kPushButton;
        }
        case ControlKind::kEdit:
            return (info.style & ES_MULTILINE) != 0 ? ControlView::Shape::kTextEdit
                                                    : ControlView::Shape::kLineEdit;
        case ControlKind::kProgress:
        case ControlKind::kNone:
            break;
    }
    return ControlView::Shape::kProgress;
}

// Turns the model's limit into QLineEdit's int max length; a limit above INT_MAX is held to
// INT_MAX so the cast cannot wrap.
int LengthLimit(std::size_t limit) {
    // 0 stands for the default (no limit the user would meet).
    return limit == 0 ? 32767 : static_cast<int>(std::min<std::size_t>(limit, INT_MAX));
}

}  // namespace

// Only multi-line text has its "\r\n" pairs collapsed, so "a\r\nb" shows as "a\nb"; a lone "\r" is
// left as it is.
QString ControlText(const std::string& latin1, bool multiLine) {
    QString text = QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size()));
    if (multiLine) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    return text;
}

// The inverse of ControlText for multi-line text: each "\n" becomes "\r\n", so "a\nb" reaches the
// program as "a\r\nb".
std::string ProgramText(const QString& shown, bool multiLine) {
    QString text = shown;
    if (multiLine) {
        text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    }
    // What Latin-1 lacks becomes '?', as everywhere text enters the program.
    return text.toLatin1().toStdString();
}

ControlView::ControlView(QtPresenter& presenter, ModelWidget& host, const WindowInfo& info)
    : QObject(&host), presenter_(presenter), host_(host), info_(info), shape_(ShapeOf(info)) {
    // Every shape's case assigns widget_, so Widget() is non-null once construction returns.
    Build();
}

void ControlView::Build() {
    // A rebuild drops the old widget together with its signal connections and event filter; the
    // flags are reset so the new widget takes its font and text whatever the serial says.
    delete widget_;
    textShown_ = false;
    fontSet_ = false;
    switch (shape_) {
        case Shape::kLabel: {
            auto* label = new QLabel(&host_);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            widget_ = label;
            break;
        }
        case Shape::kPushButton: {
            auto* button = new QPushButton(&host_);
            // Enter is the model's to give to the default button, never Qt's.
            button->setAutoDefault(false);
            // The button only reports the click; what pressing it does is left to the model.
            connect(button, &QAbstractButton::clicked, this,
                    [this] { input::ControlClicked(info_.window); });
            widget_ = button;
            break;
        }
        case Shape::kCheckBox: {
            auto* box = new QCheckBox(&host_);
            connect(box, &QAbstractButton::clicked, this, [this, box] {
                // The model decides the check (an auto check box toggles there); the box
                // shows the model's state until the model says otherwise.
                box->setChecked(info_.control.check == BST_CHECKED);
                input::ControlClicked(info_.window);
            });
            widget_ = box;
            break;
        }
        case Shape::kLineEdit: {
            auto* edit = new QLineEdit(&host_);
            // textEdited fires only on the user's edits, never on setText, so this connection
            // needs no applying_ check.
            connect(edit, &QLineEdit::textEdited, this, [this] { ReportText(); });
            widget_ = edit;
            break;
        }
        case Shape::kTextEdit: {
            auto* edit = new QPlainTextEdit(&host_);
            // Tab is not inserted as text but moves focus.
            edit->setTabChangesFocus(true);
            // textChanged also fires when setPlainText runs inside Apply; applying_ keeps those
            // program-made changes from being echoed to the model.
            connect(edit, &QPlainTextEdit::textChanged, this, [this] {
                if (!applying_) {
                    ReportText();
                }
            });
            widget_ = edit;
            break;
        }
        case Shape::kProgress: {
            auto* bar = new QProgressBar(&host_);
            bar->setTextVisible(false);
            widget_ = bar;
            break;
        }
    }
    // Labels and progress bars take no focus and leave the host without a focus proxy; for the
    // other shapes focus given to the host passes on to the widget.
    const bool takesFocus = shape_ != Shape::kLabel && shape_ != Shape::kProgress;
    widget_->setFocusPolicy(takesFocus ? Qt::StrongFocus : Qt::NoFocus);
    widget_->installEventFilter(this);
    // The widget covers the host's rect as it is at build time.
    widget_->setGeometry(host_.rect());
    host_.setFocusProxy(takesFocus ? widget_ : nullptr);
    widget_->show();
    // Apply now sees the same shape, so it does not call Build again.
    Apply(info_);
}

void ControlView::Apply(const WindowInfo& info) {
    info_ = info;
    // A new shape replaces the widget; Build ends by calling Apply with the stored info_, so the
    // new state is still applied once.
    if (ShapeOf(info) != shape_) {
        shape_ = ShapeOf(info);
        return Build();
    }
    // Held for the whole update so that signals raised by the setters below are not taken as user
    // edits.
    applying_ = true;
    // The first Apply after a build always sets the font; later ones do so only when the spec
    // differs.
    if (!fontSet_ || info.control.font != font_) {
        font_ = info.control.font;
        fontSet_ = true;
        widget_->setFont(presenter_.FontOf(font_));
    }
    ApplyStyle();
    ApplyText();
    ApplyState();
    applying_ = false;
}

void ControlView::ApplyStyle() {
    const std::uint32_t style = info_.style;
    switch (shape_) {
        case Shape::kLabel: {
            // The low two style bits choose the horizontal alignment; the text always sits at the
            // top.
            const Qt::Alignment horizontal = (style & 0x3) == SS_CENTER  ? Qt::AlignHCenter
                                             : (style & 0x3) == SS_RIGHT ? Qt::AlignRight
                                                                         : Qt::AlignLeft;
            static_cast<QLabel*>(widget_)->setAlignment(horizontal | Qt::AlignTop);
            break;
        }
        case Shape::kPushButton:
            // The default push button style only makes Qt draw it as the default; with autoDefault
            // off, Enter stays with the model.
            static_cast<QPushButton*>(widget_)->setDefault((style & BS_TYPEMASK) ==
                                                           BS_DEFPUSHBUTTON);
            break;
        case Shape::kLineEdit: {
            auto* edit = static_cast<QLineEdit*>(widget_);
            edit->setEchoMode((style & ES_PASSWORD) != 0 ? QLineEdit::Password : QLineEdit::Normal);
            edit->setReadOnly((style & ES_READONLY) != 0);
            // The limit is the user's: a longer text the program set is shown whole.
            edit->setMaxLength(LengthLimit(std::max(info_.control.limit, info_.text.size())));
            const bool digits = (style & ES_NUMBER) != 0;
            // The validator is parented to the edit and made only once, then deleted when the
            // number style is dropped, so repeated Applies never stack validators.
            if (digits && edit->validator() == nullptr) {
                static const QRegularExpression kDigits(QStringLiteral("[0-9]*"));
                edit->setValidator(new QRegularExpressionValidator(kDigits, edit));
            } else if (!digits && edit->validator() != nullptr) {
                delete edit->validator();
                edit->setValidator(nullptr);
            }
            break;
        }
        case Shape::kTextEdit: {
            auto* edit = static_cast<QPlainTextEdit*>(widget_);
            edit->setReadOnly((style & ES_READONLY) != 0);
            edit->setVerticalScrollBarPolicy((style & WS_VSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                       : Qt::ScrollBarAlwaysOff);
            edit->setHorizontalScrollBarPolicy((style & WS_HSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                         : Qt::ScrollBarAlwaysOff);
            // Without horizontal scrolling the lines wrap at the edge.
            edit->setLineWrapMode((style & (ES_AUTOHSCROLL | WS_HSCROLL)) != 0
                                      ? QPlainTextEdit::NoWrap
                                      : QPlainTextEdit::WidgetWidth);
            break;
        }
        case Shape::kCheckBox:
        case Shape::kProgress:
            break;
    }
}

void ControlView::ApplyText() {
    if (shape_ == Shape::kProgress) {
        return;
    }
    // Only the program's own changes; the user's arrive with an unchanged serial.
    if (textShown_ && info_.control.textSerial == textSerial_) {
        return;
    }
    textShown_ = true;
    textSerial_ = info_.control.textSerial;
    // A label's line breaks are lines too.
    const QString text =
        ControlText(info_.text, shape_ == Shape::kTextEdit || shape_ == Shape::kLabel);
    switch (shape_) {
        case Shape::kLabel:
            static_cast<QLabel*>(widget_)->setText(text);
            break;
        case Shape::kPushButton:
        case Shape::kCheckBox:
            static_cast<QAbstractButton*>(widget_)->setText(text);
            break;
        case Shape::kLineEdit: {
            auto* edit = static_cast<QLineEdit*>(widget_);
            // Comparing first leaves the cursor and selection alone when the widget already shows
            // this text.
            if (edit->text() != text) {
                edit->setText(text);
            }
            break;
        }
        case Shape::kTextEdit: {
            auto* edit = static_cast<QPlainTextEdit*>(widget_);
            if (edit->toPlainText() != text) {
                edit->setPlainText(text);
            }
            // Runs whenever the serial moved, even if the text equals what was already shown.
            if ((info_.style & ES_AUTOVSCROLL) != 0) {
                // A log the program extends: the newest line stays in view.
                edit->moveCursor(QTextCursor::End);
                edit->ensureCursorVisible();
                edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
            }
            break;
        }
        case Shape::kProgress:
            break;
    }
}

void ControlView::ApplyState() {
    if (shape_ == Shape::kCheckBox) {
        static_cast<QCheckBox*>(widget_)->setChecked(info_.control.check == BST_CHECKED);
    } else if (shape_ == Shape::kProgress) {
        auto* bar = static_cast<QProgressBar*>(widget_);
        // The range is put in order and the position held inside it: min 100, max 0 and position
        // 150 give range 0..100 with value 100.
        const int low = std::min(info_.control.rangeMin, info_.control.rangeMax);
        const int high = std::max(info_.control.rangeMin, info_.control.rangeMax);
        bar->setRange(low, high);
        bar->setValue(std::clamp(info_.control.position, low, high));
    }
}

// The edit's whole text is sent, not a change; other shapes have no text to report.
void ControlView::ReportText() {
    QString shown;
    if (shape_ == Shape::kLineEdit) {
        shown = static_cast<QLineEdit*>(widget_)->text();
    } else if (shape_ == Shape::kTextEdit) {
        shown = static_cast<QPlainTextEdit*>(widget_)->toPlainText();
    } else {
        return;
    }
    input::ControlEdited(info_.window, ProgramText(shown, shape_ == Shape::kTextEdit));
}

bool ControlView::IsDialogKey(int key) const {
    switch (key) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Escape:
            return true;
        // A read-only multi-line edit hands Enter to the dialog like any other control.
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A multi-line edit takes Enter as a line break; the dialog leaves it there.
            return shape_ != Shape::kTextEdit || (info_.style & ES_READONLY) != 0;
        default:
            return false;
    }
}

bool ControlView::eventFilter(QObject* watched, QEvent* event) {
    // Only the current widget is filtered; events for any other watched object pass on untouched.
    if (watched != widget_) {
        return false;
    }
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Shift) {
                // The model's key state follows Shift (Shift+Tab goes backwards); the
                // widget has it too.
                presenter_.OnKey(&host_, key);
                return false;
            }
            // Every other key stays with the widget, so typing and cursor movement are Qt's.
            if (!IsDialogKey(key->key())) {
                return false;
            }
            // The model's key message, to the window with the model's focus; Qt's own
            // handling (focus chain, default buttons) never sees it.
            presenter_.OnKey(&host_, key);
            // Returning true consumes the event, so the widget itself never acts on it.
            return true;
        }
        case QEvent::ShortcutOverride: {
            // Escape and Enter are keys here, never shortcuts of some other widget.
            auto* key = static_cast<QKeyEvent*>(event);
            if (IsDialogKey(key->key())) {
                // Accepting the override makes Qt deliver the key as a KeyPress, which the case
                // above then sends to the model.
                event->accept();
                return true;
            }
            return false;
        }
        case QEvent::MouseButtonPress:
            // A click into the control gives it the focus, whether or not the desktop
            // has made its window the active one yet.
            if (widget_->isEnabled() && (widget_->focusPolicy() & Qt::ClickFocus) != 0) {
                input::FocusTaken(info_.window);
            }
            // Returning false lets the widget still handle the click itself.
            return false;
        case QEvent::FocusIn:
            // A mnemonic (Alt and a letter) is the other way the user moves it here.
            if (static_cast<QFocusEvent*>(event)->reason() == Qt::ShortcutFocusReason &&
                !presenter_.FollowingFocus()) {
                input::FocusTaken(info_.window);
            }
            return false;
        default:
            return false;
    }
}

}  // namespace platform::qt
