/*
 * Test helpers that reach the running Qt presenter through QtPresenter::Instance() and the
 * ModelWidget of each model Window, read back what Qt's widgets show, and act as the user, window
 * manager or desktop by sending Qt events straight to widgets. Most functions work synchronously
 * on Qt's thread with QCoreApplication::sendEvent. RunOnQtThread, ExitEventLoop and the Queue*
 * functions post to qApp's thread instead, so they can be called from a test's own thread.
 * RunEventLoop and ExitEventLoop share gRunningLoop and gExitAsked. Lookups that find no
 * presenter, widget, box, menu or icon end in false, empty or default results.
 */
#include "platform/qt/QtTestDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QWindow>

#include <cctype>

#include "platform/qt/ModelWidget.h"
#include "platform/qt/QtControls.h"
#include "platform/qt/QtFonts.h"
#include "platform/qt/QtPresenter.h"

namespace platform::qt::testing {

namespace {

// Null when no presenter exists as well as when the window has no widget, so every caller treats
// null as "no widget".
ModelWidget* WidgetOf(Window window) {
    QtPresenter* presenter = QtPresenter::Instance();
    return presenter != nullptr ? presenter->WidgetOf(window) : nullptr;
}

// Takes the first visible QMessageBox in topLevelWidgets() order; hidden boxes that still exist
// are skipped.
QMessageBox* OpenBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// The presenter's system menu is left out so that the popup functions never act on it; with no
// presenter, any visible menu qualifies.
QMenu* OpenPopupMenu() {
    QtPresenter* presenter = QtPresenter::Instance();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (menu != nullptr && menu->isVisible() &&
            (presenter == nullptr || menu != presenter->SystemMenu())) {
            return menu;
        }
    }
    return nullptr;
}

// Each item carries its command as its data; separators are skipped, and the first enabled or
// disabled match is returned.
QAction* FindCommand(QMenu* menu, std::uint32_t command) {
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->data().toUInt() == command) {
            return action;
        }
    }
    return nullptr;
}

// False for a null menu, for a command with no item and for a disabled item, as a click on a gray
// item does nothing.
bool Choose(QMenu* menu, std::uint32_t command) {
    QAction* action = menu != nullptr ? FindCommand(menu, command) : nullptr;
    if (action == nullptr || !action->isEnabled()) {
        return false;
    }
    // As a click does: the menu goes, then the item is triggered.
    menu->close();
    action->trigger();
    return true;
}

QSystemTrayIcon* TrayIcon(int index) {
    QtPresenter* presenter = QtPresenter::Instance();
    // A negative index is rejected before it is cast to size_t.
    if (presenter == nullptr || index < 0) {
        return nullptr;
    }
    const std::vector<QSystemTrayIcon*> icons = presenter->TrayIcons();
    return static_cast<std::size_t>(index) < icons.size() ? icons[index] : nullptr;
}

}  // namespace

// BlockingQueuedConnection makes the caller wait until fn has run on qApp's thread; Qt deadlocks
// if this is called from that thread itself.
void RunOnQtThread(const std::function<void()>& fn) {
    QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
}

// Posted events are sent first so that anything queued before the call, such as QueuePointerMove,
// is delivered; a final pass delivers what the handlers posted meanwhile.
void ProcessEvents(int milliseconds) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (milliseconds > 0) {
        // Qt returns early from this timed pass when nothing is left to do, so ProcessEvents(5)
        // may take less than 5 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds);
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {

// Qt's thread only: the loop RunEventLoop runs, and an exit asked for before it began.
QEventLoop* gRunningLoop = nullptr;
// Set only when ExitEventLoop's posted call runs while no loop is running; RunEventLoop consumes
// it.
bool gExitAsked = false;

}  // namespace

// An exit asked for before this run ends it at once and is used up, so only one run is skipped.
// The loop lives on this stack frame, so the pointer is cleared after exec() returns and a later
// exit sets the flag instead.
void RunEventLoop() {
    if (gExitAsked) {
        gExitAsked = false;
        return;
    }
    QEventLoop loop;
    gRunningLoop = &loop;
    loop.exec();
    gRunningLoop = nullptr;
}

// The lambda is queued to qApp's thread, so the two globals are read and written only there; it
// quits the loop that is running when the lambda runs, not when the call was made.
void ExitEventLoop() {
    QMetaObject::invokeMethod(
        qApp,
        [] {
            if (gRunningLoop != nullptr) {
                gRunningLoop->quit();
            } else {
                gExitAsked = true;
            }
        },
        Qt::QueuedConnection);
}

// done() is checked before each 5 ms pass; on timeout it is asked once more, so a condition met in
// the last pass still counts. The test is elapsed > timeoutMs, so exactly timeoutMs still loops.
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return done();
        }
        ProcessEvents(5);
    }
    return true;
}

namespace {

// RGB32 gives one 32-bit 0xffRRGGBB word per pixel; the mask drops the top byte, e.g. opaque red
// 0xFFFF0000 becomes 0x00FF0000. Rows are copied one by one so the vector packs them without the
// image's line padding.
void StoreGrab(const QImage& grabbed, Grab& grab) {
    const QImage image = grabbed.convertToFormat(QImage::Format_RGB32);
    grab.width = image.width();
    grab.height = image.height();
    // The width is cast to size_t before the multiply so that a large area does not overflow int.
    grab.pixels.resize(static_cast<std::size_t>(grab.width) * grab.height);
    for (int y = 0; y < grab.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < grab.width; ++x) {
            grab.pixels[static_cast<std::size_t>(y) * grab.width + x] = row[x] & 0xFFFFFF;
        }
    }
}

}  // namespace

bool GrabClient(Window window, Grab& grab) {
    ModelWidget* widget = WidgetOf(window);
    if (widget == nullptr) {
        return false;
    }
    // widget->grab renders the widget itself into a pixmap, so other windows covering it do not
    // show in the result.
    const QRect client(widget->ClientOrigin(), widget->Image().size());
    StoreGrab(widget->grab(client).toImage(), grab);
    return true;
}

bool GrabClientFromScreen(Window window, Grab& grab) {
    ModelWidget* widget = WidgetOf(window);
    QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
    if (screen == nullptr) {
        return false;
    }
    // The client origin is mapped to screen coordinates; grabWindow with window id 0 reads that
    // rectangle of the whole screen, so whatever lies on top there is what comes back.
    const QPoint at = widget->mapToGlobal(widget->ClientOrigin());
    const QSize size = widget->Image().size();
    StoreGrab(screen->grabWindow(0, at.x(), at.y(), size.width(), size.height()).toImage(), grab);
    return true;
}

bool HasWidget(Window window) {
    return WidgetOf(window) != nullptr;
}

bool IsActive(Window window) {
    ModelWidget* widget = WidgetOf(window);
    return widget != nullptr && widget->isActiveWindow();
}

bool WidgetVisible(Window window) {
    ModelWidget* widget = WidgetOf(window);
    return widget != nullptr && widget->isVisible();
}

std::string ShownTitle(Window window) {
    ModelWidget* widget = WidgetOf(window);
    if (widget == nullptr) {
        return std::string();
    }
    // The window's own title is what the desktop gets, after Qt's placeholder handling.
    QWindow* handle = widget->window()->windowHandle();
    // Before the widget's native window is made, windowHandle() is null and the widget's own title
    // is used.
    return (handle != nullptr ? handle->title() : widget->windowTitle()).toStdString();
}

void WindowManagerPlaces(Window window, int x, int y, int width, int height) {
    if (ModelWidget* widget = WidgetOf(window)) {
        // Sets the widget's geometry directly, as a window manager's placement would arrive,
        // without a request from the program.
        widget->setGeometry(x, y, width, height);
    }
}

void WindowManagerMinimises(Window window) {
    if (ModelWidget* widget = WidgetOf(window)) {
        // The minimised bit is added to the current state, so a maximised window stays maximised
        // underneath.
        widget->setWindowState(widget->windowState() | Qt::WindowMinimized);
    }
}

void WindowManagerRestores(Window window) {
    if (ModelWidget* widget = WidgetOf(window)) {
        // Both bits are cleared, so restoring a minimised maximised window leaves it in the normal
        // state.
        widget->setWindowState(widget->windowState() &
                               ~(Qt::WindowMinimized | Qt::WindowMaximized));
    }
}

void WindowManagerCloses(Window window) {
    if (ModelWidget* widget = WidgetOf(window)) {
        // close() delivers a close event as the close box does; the widget's handler decides
        // whether it really closes.
        widget->close();
    }
}

namespace {

QScrollBar* BarOf(Window window, bool vertical) {
    ModelWidget* widget = WidgetOf(window);
    if (widget == nullptr) {
        return nullptr;
    }
    // Only direct children are searched, so scroll bars inside a control's own widgets, such as a
    // multi-line edit, are never taken; the first bar of the orientation wins.
    for (QScrollBar* bar : widget->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly)) {
        if ((bar->orientation() == Qt::Vertical) == vertical) {
            return bar;
        }
    }
    return nullptr;
}

}  // namespace

ShownScrollBar ScrollBarOf(Window window, bool vertical) {
    ShownScrollBar shown;
    if (QScrollBar* bar = BarOf(window, vertical)) {
        shown.visible = bar->isVisible();
        shown.minimum = bar->minimum();
        shown.maximum = bar->maximum();
        shown.page = bar->pageStep();
        shown.value = bar->value();
    }
    // Without a bar every field keeps its default: not visible, range and value 0.
    return shown;
}

void PageScrollBar(Window window, bool vertical) {
    if (QScrollBar* bar = BarOf(window, vertical)) {
        // The same action as clicking the trough past the thumb: value grows by pageStep, clamped
        // to the maximum, and actionTriggered is emitted.
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    }
}

void DragScrollBar(Window window, bool vertical, int position) {
    if (QScrollBar* bar = BarOf(window, vertical)) {
        // Holding the thumb down makes the position change arrive as a drag; letting go emits
        // sliderReleased, which also commits the value when tracking is off.
        bar->setSliderDown(true);
        bar->setSliderPosition(position);  // emits sliderMoved while the thumb is held
        bar->setSliderDown(false);
    }
}

int MessageBoxDefaultButton() {
    QMessageBox* box = OpenBox();
    if (box == nullptr || box->defaultButton() == nullptr) {
        return 0;
    }
    // MessageBoxAnswerOf turns the Qt standard button into an ID; a box without a default button
    // also gives 0.
    return MessageBoxAnswerOf(box->standardButton(box->defaultButton()));
}

bool ClickMessageBoxButton(int button) {
    QMessageBox* box = OpenBox();
    if (box == nullptr) {
        return false;
    }
    // IDOK and any value not listed map to Ok; e.g. IDNO looks for the No button and returns false
    // if the box has none.
    QMessageBox::StandardButton which = QMessageBox::Ok;
    switch (button) {
        case IDCANCEL:
            which = QMessageBox::Cancel;
            break;
        case IDYES:
            which = QMessageBox::Yes;
            break;
        case IDNO:
            which = QMessageBox::No;
            break;
        default:
            break;
    }
    QAbstractButton* target = box->button(which);
    if (target == nullptr) {
        return false;
    }
    target->click();
    return true;
}

std::string MessageBoxText() {
    QMessageBox* box = OpenBox();
    // Caption and text joined by '|', e.g. caption "Save" and text "Quit?" give "Save|Quit?".
    return box != nullptr ? (box->windowTitle() + QLatin1Char('|') + box->text()).toStdString()
                          : std::string();
}

void QueuePointerMove(Window window, int x, int y) {
    // The values are captured by copy because the lambda runs later on Qt's thread; the window is
    // looked up only then, so one gone in between is skipped.
    QMetaObject::invokeMethod(
        qApp,
        [window, x, y] {
            if (ModelWidget* widget = WidgetOf(window)) {
                // (x, y) is relative to the client area, so ClientOrigin shifts it into widget
                // coordinates before the global position is derived.
                const QPointF at = QPointF(widget->ClientOrigin()) + QPointF(x, y);
                QMouseEvent event(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton,
                                  Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(widget, &event);
            }
        },
        Qt::QueuedConnection);
}

void QueueKey(Window window, bool down, std::uint32_t keycode, std::uint32_t keysym,
              const std::string& text) {
    // Qt's codes for the printable ASCII keys are the characters, letters in capitals.
    const int qtKey = keysym >= 0x20 && keysym < 0x7F ? std::toupper(static_cast<int>(keysym))
                                                      : static_cast<int>(Qt::Key_unknown);
    // The X key code goes as the native scan code and the keysym as the native virtual key, with
    // no native modifiers; e.g. keysym 0x61 ('a') becomes Qt code 0x41, Qt::Key_A.
    QMetaObject::invokeMethod(
        qApp,
        [window, down, keycode, keysym, qtKey, text] {
            if (ModelWidget* widget = WidgetOf(window)) {
                QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, Qt::NoModifier,
                                keycode, keysym, 0, QString::fromStdString(text));
                QCoreApplication::sendEvent(widget, &event);
            }
        },
        Qt::QueuedConnection);
}

void PressF8(Window window) {
    ModelWidget* widget = WidgetOf(window);
    QtPresenter* presenter = QtPresenter::Instance();
    if (widget == nullptr || presenter == nullptr) {
        return;
    }
    // While a menu is open it has the keyboard.
    constexpr quint32 kF8Keycode = 74;
    constexpr quint32 kF8Keysym = 0xFFC5;
    // The target is chosen again for the release: if the press opened the system menu, the release
    // goes to the menu, as a real keyboard's would.
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QObject* target = presenter->SystemMenu() != nullptr
                              ? static_cast<QObject*>(presenter->SystemMenu())
                              : static_cast<QObject*>(widget);
        // The named F8 constants travel as the native scan code and virtual key.
        QKeyEvent event(type, Qt::Key_F8, Qt::NoModifier, kF8Keycode, kF8Keysym, 0);
        QCoreApplication::sendEvent(target, &event);
    }
}

bool SystemMenuOpen() {
    QtPresenter* presenter = QtPresenter::Instance();
    // The menu object can exist while hidden, so its visibility is what counts.
    return presenter != nullptr && presenter->SystemMenu() != nullptr &&
           presenter->SystemMenu()->isVisible();
}

std::vector<std::string> SystemMenuItems() {
    std::vector<std::string> items;
    QtPresenter* presenter = QtPresenter::Instance();
    if (presenter == nullptr || presenter->SystemMenu() == nullptr) {
        return items;
    }
    for (QAction* action : presenter->SystemMenu()->actions()) {
        // E.g. a checked enabled item "Top" gives "Top[x]", a disabled "Move" gives "Move(gray)".
        std::string text = action->isSeparator() ? "-" : action->text().toStdString();
        text += action->isChecked() ? "[x]" : "";
        text += action->isEnabled() || action->isSeparator() ? "" : "(gray)";
        items.push_back(text);
    }
    return items;
}

bool ChooseSystemMenuItem(std::uint32_t command) {
    QtPresenter* presenter = QtPresenter::Instance();
    // False with no presenter, no system menu, or no enabled item for the command.
    return presenter != nullptr && Choose(presenter->SystemMenu(), command);
}

bool ChoosePopupMenuItem(std::uint32_t command) {
    return Choose(OpenPopupMenu(), command);
}

bool ClosePopupMenu() {
    QMenu* menu = OpenPopupMenu();
    if (menu == nullptr) {
        return false;
    }
    // Closing without triggering anything is the user dismissing the popup.
    menu->close();
    return true;
}

// ----- Standard controls and dialogs -----

namespace {

ControlView* ControlViewOf(Window window) {
    ModelWidget* widget = WidgetOf(window);
    return widget != nullptr ? widget->Control() : nullptr;
}

void ReadWidget(const ControlView& view, ShownControl& shown) {
    QWidget* w = view.Widget();
    // The static_casts rely on WidgetShape naming the widget's real class; only the fields of that
    // shape are set, the rest keep their defaults.
    switch (view.WidgetShape()) {
        case ControlView::Shape::kLabel:
            shown.widget = "label";
            shown.text = static_cast<QLabel*>(w)->text().toStdString();
            break;
        case ControlView::Shape::kPushButton:
            shown.widget = "button";
            shown.text = static_cast<QPushButton*>(w)->text().toStdString();
            shown.isDefault = static_cast<QPushButton*>(w)->isDefault();
            break;
        case ControlView::Shape::kCheckBox:
            shown.widget = "checkbox";
            shown.text = static_cast<QCheckBox*>(w)->text().toStdString();
            shown.checked = static_cast<QCheckBox*>(w)->isChecked();
            break;
        case ControlView::Shape::kLineEdit: {
            auto* edit = static_cast<QLineEdit*>(w);
            shown.widget = "edit";
            shown.text = edit->text().toStdString();
            shown.password = edit->echoMode() != QLineEdit::Normal;
            shown.readOnly = edit->isReadOnly();
            break;
        }
        case ControlView::Shape::kTextEdit: {
            auto* edit = static_cast<QPlainTextEdit*>(w);
            shown.widget = "multiline";
            shown.text = edit->toPlainText().toStdString();
            shown.readOnly = edit->isReadOnly();
            const QScrollBar* bar = edit->verticalScrollBar();
            // With an empty range scrolls is false while atEnd is true, since value, minimum and
            // maximum are then equal.
            shown.scrolls = bar->maximum() > bar->minimum();
            shown.atEnd = bar->value() == bar->maximum();
            break;
        }
        case ControlView::Shape::kProgress: {
            auto* progress = static_cast<QProgressBar*>(w);
            shown.widget = "progress";
            shown.minimum = progress->minimum();
            shown.maximum = progress->maximum();
            shown.value = progress->value();
            break;
        }
    }
}

Qt::Key QtKeyOf(Key key) {
    switch (key) {
        case Key::kReturn:
            return Qt::Key_Return;
        case Key::kEscape:
            return Qt::Key_Escape;
        case Key::kTab:
            return Qt::Key_Tab;
        case Key::kBacktab:
            return Qt::Key_Backtab;
        case Key::kBackspace:
            return Qt::Key_Backspace;
        case Key::kSpace:
            return Qt::Key_Space;
    }
    // Reached only for a value outside the enum's listed keys.
    return Qt::Key_unknown;
}

// The keys' X key codes, so that the key messages carry their scan codes.
quint32 NativeCodeOf(Key key) {
    // Backtab is Shift with the Tab key, so both carry Tab's code.
    switch (key) {
        case Key::kReturn:
            return 36;
        case Key::kEscape:
            return 9;
        case Key::kTab:
        case Key::kBacktab:
            return 23;
        case Key::kBackspace:
            return 22;
        case Key::kSpace:
            return 65;
    }
    return 0;
}

void SendKey(QWidget* target, int qtKey, Qt::KeyboardModifiers modifiers, const QString& text,
             quint32 nativeCode = 0) {
    // The X state the desktop reports with the key: Shift held is its Shift bit.
    const quint32 nativeModifiers = (modifiers & Qt::ShiftModifier) ? 1 : 0;
    // Press and release go to the same target with the same text and codes; the native virtual key
    // is 0.
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, qtKey, modifiers, nativeCode, 0, nativeModifiers, text);
        QCoreApplication::sendEvent(target, &event);
    }
}

}  // namespace

ShownControl ControlOf(Window control) {
    ShownControl shown;
    ControlView* view = ControlViewOf(control);
    if (view == nullptr) {
        return shown;
    }
    shown.exists = true;
    ReadWidget(*view, shown);
    QWidget* w = view->Widget();
    shown.enabled = w->isEnabled();
    shown.visible = w->isVisible();
    // Focused means the top level's focus widget is this very widget, not one of its children.
    shown.focused = w->window()->focusWidget() == w;
    // QFontInfo reports the font actually matched, which may differ from the one asked for.
    const QFontInfo info(w->font());
    shown.fontFamily = info.family().toStdString();
    shown.fontPixelSize = info.pixelSize();
    shown.fontWeight = info.weight();
    return shown;
}

bool TypeInto(Window control, const std::string& utf8) {
    ControlView* view = ControlViewOf(control);
    if (view == nullptr) {
        return false;
    }
    // The string is walked in UTF-16 units, so a character outside the Basic Multilingual Plane
    // goes as two key events.
    for (const QChar c : QString::fromStdString(utf8)) {
        if (c == QLatin1Char('\b')) {
            SendKey(view->Widget(), Qt::Key_Backspace, Qt::NoModifier, QString(c), 22);
            continue;
        }
        // Letters go by their capital's code and Shift follows the case: 'a' sends Key_A alone,
        // 'A' sends Key_A with Shift; digits and space keep their code, anything else goes as an
        // unknown key with its text.
        const char32_t u = c.toUpper().unicode();
        const int key = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ' '
                            ? static_cast<int>(u)
                            : Qt::Key_unknown;
        SendKey(view->Widget(), key, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
    }
    // True whether or not the widget accepted the keys.
    return true;
}

bool ClickControl(Window control) {
    ControlView* view = ControlViewOf(control);
    if (view == nullptr) {
        return false;
    }
    QWidget* w = view->Widget();
    // Events go straight to the widget at its centre, so a widget covering it cannot intercept
    // them.
    const QPointF at = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
    return true;
}

namespace {

QWidget* KeyboardTarget(Window window) {
    ModelWidget* widget = WidgetOf(window);
    if (widget == nullptr) {
        return nullptr;
    }
    QWidget* focus = widget->window()->focusWidget();
    if (focus != nullptr) {
        return focus;
    }
    // With nothing focused, a focus proxy is preferred over the widget itself.
    return widget->focusProxy() != nullptr ? widget->focusProxy() : widget;
}

}  // namespace

bool PressKey(Window window, Key key) {
    QWidget* target = KeyboardTarget(window);
    if (target == nullptr) {
        return false;
    }
    const Qt::KeyboardModifiers modifiers =
        key == Key::kBacktab ? Qt::ShiftModifier : Qt::NoModifier;
    // Backtab types no text; the other keys carry the character a terminal-style handler expects.
    const QString text = key == Key::kReturn      ? QStringLiteral("\r")
                         : key == Key::kEscape    ? QStringLiteral("\x1b")
                         : key == Key::kTab       ? QStringLiteral("\t")
                         : key == Key::kSpace     ? QStringLiteral(" ")
                         : key == Key::kBackspace ? QStringLiteral("\b")
                                                  : QString();
    constexpr quint32 kShiftKeycode = 50;
    // Backtab is wrapped in a Shift press and release so that handlers tracking the Shift key see
    // it held, as on a real keyboard.
    if (key == Key::kBacktab) {
        QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, kShiftKeycode, 0, 0);
        QCoreApplication::sendEvent(target, &shift);
    }
    SendKey(target, QtKeyOf(key), modifiers, text, NativeCodeOf(key));
    if (key == Key::kBacktab) {
        // At release Shift is still down, so the modifiers and native state both report it.
        QKeyEvent shift(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, kShiftKeycode, 0, 1);
        QCoreApplication::sendEvent(target, &shift);
    }
    return true;
}

Window FocusedIn(Window window) {
    ModelWidget* widget = WidgetOf(window);
    QWidget* focus = widget != nullptr ? widget->window()->focusWidget() : nullptr;
    // Walks up from the focus widget to the nearest ModelWidget, so focus in an inner widget of a
    // control reports that control's window.
    for (QWidget* w = focus; w != nullptr; w = w->parentWidget()) {
        if (auto* model = qobject_cast<ModelWidget*>(w)) {
            return model->ModelWindow();
        }
    }
    return kNoWindow;
}

ShownDialog DialogOf(Window dialog) {
    ShownDialog shown;
    ModelWidget* widget = WidgetOf(dialog);
    if (widget == nullptr) {
        return shown;
    }
    shown.visible = widget->isVisible();
    shown.modal = widget->windowModality() != Qt::NonModal;
    // Equal minimum and maximum sizes mean the frame cannot be resized.
    shown.fixedSize = widget->minimumSize() == widget->maximumSize();
    shown.maximiseBox = (widget->windowFlags() & Qt::WindowMaximizeButtonHint) != 0;
    const QWindow* transient =
        widget->windowHandle() != nullptr ? widget->windowHandle()->transientParent() : nullptr;
    // The owner is the top-level ModelWidget whose native window is this dialog's transient
    // parent; with none it stays kNoWindow.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* owner = qobject_cast<ModelWidget*>(top);
        if (owner != nullptr && transient != nullptr && owner->windowHandle() == transient) {
            shown.owner = owner->ModelWindow();
        }
    }
    return shown;
}

MappedFont MapFont(const FontSpec& spec) {
    // ResolveFont turns the description into a QFont; QFontInfo and QFontMetrics then report what
    // the desktop actually matched.
    const QFont font = ResolveFont(spec);
    const QFontInfo info(font);
    return MappedFont{info.family().toStdString(), info.pixelSize(), info.weight(),
                      QFontMetrics(font).height()};
}

bool FontInstalled(const std::string& family) {
    // The match ignores case, so "dejavu sans" finds "DejaVu Sans".
    return QFontDatabase::families().contains(QString::fromStdString(family), Qt::CaseInsensitive);
}

void SetDesktopClipboard(const std::string& utf8) {
    // Only the Clipboard mode is used, never the X selection.
    QGuiApplication::clipboard()->setText(QString::fromStdString(utf8), QClipboard::Clipboard);
}

std::string DesktopClipboard() {
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString();
}

int TrayIconCount() {
    QtPresenter* presenter = QtPresenter::Instance();
    return presenter != nullptr ? static_cast<int>(presenter->TrayIcons().size()) : 0;
}

bool ClickTrayIcon(int index, TrayClick click) {
    QSystemTrayIcon* icon = TrayIcon(index);
    if (icon == nullptr) {
        return false;
    }
    const QSystemTrayIcon::ActivationReason reason =
        click == TrayClick::kLeft    ? QSystemTrayIcon::Trigger
        : click == TrayClick::kRight ? QSystemTrayIcon::Context
                                     : QSystemTrayIcon::DoubleClick;
    // The signal is emitted directly instead of a real click, so the presenter's handler sees the
    // reason a click of that kind would give: left is Trigger, right Context, any other value
    // DoubleClick.
    emit icon->activated(reason);
    return true;
}

std::string TrayToolTip(int index) {
    QSystemTrayIcon* icon = TrayIcon(index);
    // Empty for an index with no icon.
    return icon != nullptr ? icon->toolTip().toStdString() : std::string();
}

}  // namespace platform::qt::testing
