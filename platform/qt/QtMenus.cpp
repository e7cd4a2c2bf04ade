// Menus and boxes of the Qt presenter: the system menu opened with F8, popup menus and
// message boxes. The answers owed to waiting callers are given exactly once.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include "platform/WindowInfo.h"
#include "platform/qt/ModelWidget.h"
#include "platform/qt/QtKeys.h"
#include "platform/qt/QtPresenter.h"
#include "platform/qt/QtText.h"

namespace platform::qt {

namespace {

// Submenus deeper than this are not followed (a menu that contains itself).
constexpr int kMaxMenuDepth = 8;

using Chosen = std::function<void(std::uint32_t)>;

// Builds the Qt entries for each item in order. Separators become separators. Popups become
// submenus, filled recursively from GetMenuItems of the popup's id, with depth counting each
// level. Every other item becomes an action whose trigger passes its item id to chosen. Both
// MF_GRAYED and MF_DISABLED give a disabled entry.
void FillMenu(QMenu* menu, const std::vector<MenuItem>& items, const Chosen& chosen, int depth) {
    for (const MenuItem& item : items) {
        if ((item.flags & MF_SEPARATOR) != 0) {
            menu->addSeparator();
            continue;
        }
        const bool enabled = (item.flags & (MF_GRAYED | MF_DISABLED)) == 0;
        if ((item.flags & MF_POPUP) != 0) {
            QMenu* sub = menu->addMenu(ShownLine(item.text));
            sub->setEnabled(enabled);
            if (depth < kMaxMenuDepth) {
                // The popup's id is used as its Menu. Past kMaxMenuDepth the submenu is still
                // added, just left empty, so a menu that lists itself ends after eight nested
                // levels.
                FillMenu(sub, GetMenuItems(static_cast<Menu>(item.id)), chosen, depth + 1);
            }
            continue;
        }
        QAction* action = menu->addAction(ShownLine(item.text));
        action->setEnabled(enabled);
        if ((item.flags & MF_CHECKED) != 0) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        // A default item is shown bold and also becomes the menu's default action.
        if ((item.flags & MFS_DEFAULT) != 0) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            menu->setDefaultAction(action);
        }
        const auto command = static_cast<std::uint32_t>(item.id);
        action->setData(QVariant::fromValue(command));
        // The menu is the connection's context, so the connection ends when the menu is deleted;
        // chosen is copied into each action's lambda.
        QObject::connect(action, &QAction::triggered, menu, [chosen, command] { chosen(command); });
    }
}

QMessageBox::Icon BoxIcon(std::uint32_t flags) {
    // The icon is read from the 0xF0 bits; a value matching none of the four cases gives a box
    // with no icon.
    switch (flags & 0xF0) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONWARNING:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

// Cancel, Yes and No give their own ids; every other button, Ok included, answers IDOK.
int MessageBoxAnswerOf(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            return IDOK;
    }
}

// ----- The system menu -----

void QtPresenter::OnKey(ModelWidget* widget, QKeyEvent* event) {
    // For F8, only a first non-repeated press does anything (it opens the menu); its release and
    // repeats are swallowed. Every other key is translated and queued for the widget's own window.
    if (event->key() == Qt::Key_F8) {
        // F8 belongs to the system menu; it reaches the program only when pressed twice.
        if (event->type() == QEvent::KeyPress && !event->isAutoRepeat()) {
            OpenSystemMenu(widget);
        }
        return;
    }
    input::Key(widget->ModelWindow(), TranslateKey(*event));
}

// Opens the menu of the key widget's top level. It returns quietly when that top level is not a
// ModelWidget, its info can't be read, or it has no system menu.
void QtPresenter::OpenSystemMenu(ModelWidget* widget) {
    auto* top = qobject_cast<ModelWidget*>(widget->window());
    WindowInfo info;
    // The menu is made on first use, after the widget last heard of the window.
    if (top == nullptr || !GetWindowInfo(top->ModelWindow(), info) || info.systemMenu == kNoMenu) {
        return;
    }
    // A menu still open is closed first, so only one system menu is up at a time.
    if (systemMenu_) {
        systemMenu_->close();
    }
    auto* menu = new QMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const Window window = top->ModelWindow();
    FillMenu(
        menu, GetMenuItems(info.systemMenu),
        [window](std::uint32_t command) { input::SystemCommand(window, command); }, 0);
    // The presenter filters the menu's events so that a second F8 pressed while the menu is open
    // reaches eventFilter.
    menu->installEventFilter(this);
    systemMenu_ = menu;
    systemMenuWindow_ = window;
    systemMenuKeyWindow_ = widget->ModelWindow();
    // At the client top-left of the window that had the key: the drawing window, which
    // keeps the focus while a session is shown.
    menu->popup(widget->mapToGlobal(widget->ClientOrigin()));
}

// Takes only F8 presses and releases aimed at the current system menu; everything else goes to the
// default filter. Returning true keeps F8 from the menu itself, and only a non-repeated press is
// passed on.
bool QtPresenter::eventFilter(QObject* watched, QEvent* event) {
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    if (!key || watched != systemMenu_.data() ||
        static_cast<QKeyEvent*>(event)->key() != Qt::Key_F8) {
        return QObject::eventFilter(watched, event);
    }
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyPress && !keyEvent->isAutoRepeat()) {
        OnSystemMenuKey(keyEvent, systemMenuKeyWindow_);
    }
    return true;
}

// F8 pressed again while the menu is open: the menu goes, and the program gets one F8.
void QtPresenter::OnSystemMenuKey(QKeyEvent* event, Window window) {
    systemMenu_->close();
    KeyInput press = TranslateKey(*event);
    press.virtualKey = kVkF8;
    press.message = WM_KEYDOWN;
    // As in Win32 key messages, clearing bits 30 and 31 marks a fresh press; the release sets
    // both.
    press.keyData &= ~static_cast<LParam>((1u << 30) | (1u << 31));
    KeyInput release = press;
    release.message = WM_KEYUP;
    release.keyData |= static_cast<LParam>((1u << 30) | (1u << 31));
    // The release carries no text, so the character is produced only once.
    release.text.clear();
    input::Key(window, press);
    input::Key(window, release);
}

// ----- Popup menus -----

void QtPresenter::ShowPopupMenu(const std::vector<MenuItem>& items, Window owner, int x, int y,
                                std::function<void(std::uint32_t)> choose) {
    // The answer wraps choose with fallback 0, so a menu closed without a choice answers 0. If Run
    // has already returned, 0 is given at once on the caller's thread.
    auto answer = std::make_shared<OwedAnswer>(
        [choose = std::move(choose)](std::int64_t command) {
            choose(static_cast<std::uint32_t>(command));
        },
        0);
    Owe(answer);
    if (finished_) {
        return answer->GiveFallback();
    }
    // The lambda keeps copies of the items and a share of the answer until Qt's thread shows the
    // menu.
    Post([this, items, owner, x, y, answer] { ShowMenu(items, owner, QPoint(x, y), answer); });
}

// The owner is unused; at is handed to popup as a global position.
void QtPresenter::ShowMenu(const std::vector<MenuItem>& items, Window, QPoint at,
                           const std::shared_ptr<OwedAnswer>& answer) {
    auto* menu = new QMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    FillMenu(
        menu, items, [answer](std::uint32_t command) { answer->Give(command); }, 0);
    // A chosen item is triggered after the menu hides: nothing chosen is settled once
    // that has had its turn.
    connect(menu, &QMenu::aboutToHide, menu,
            [answer] { QTimer::singleShot(0, [answer] { answer->GiveFallback(); }); });
    menu->popup(at);
}

// ----- Message boxes -----

void QtPresenter::ShowMessageBox(const MessageBoxRequest& request,
                                 std::function<void(int)> answer) {
    // The fallback is DefaultMessageBoxAnswer of the box's flags, given if the presenter stops
    // first.
    auto owed = std::make_shared<OwedAnswer>(
        [answer = std::move(answer)](std::int64_t button) { answer(static_cast<int>(button)); },
        DefaultMessageBoxAnswer(request.flags));
    Owe(owed);
    if (finished_) {
        return owed->GiveFallback();
    }
    Post([this, request, owed] { ShowBox(request, owed); });
}

// The box is parented to the owner's top level when that widget exists, is application-modal, and
// is shown without blocking; the answer arrives through finished.
void QtPresenter::ShowBox(const MessageBoxRequest& request,
                          const std::shared_ptr<OwedAnswer>& answer) {
    ModelWidget* owner = WidgetOf(request.owner);
    auto* box = new QMessageBox(owner != nullptr ? owner->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    if ((request.flags & MB_TOPMOST) != 0) {
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    box->setWindowTitle(ShownTitle(request.caption));
    // Plain text, so markup in the program's text is shown as written.
    box->setTextFormat(Qt::PlainText);
    box->setText(ShownText(request.text));
    box->setIcon(BoxIcon(request.flags));
    // MB_DEFBUTTON2 makes the second button the default; with the OK-only set the flag has no
    // effect.
    const bool second = (request.flags & MB_DEFBUTTON2) != 0;
    // The low four bits choose the buttons; any value other than the two cases gives OK alone.
    switch (request.flags & 0xF) {
        case MB_OKCANCEL:
            box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box->setDefaultButton(second ? QMessageBox::Cancel : QMessageBox::Ok);
            break;
        case MB_YESNO:
            box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box->setDefaultButton(second ? QMessageBox::No : QMessageBox::Yes);
            break;
        default:
            box->setStandardButtons(QMessageBox::Ok);
            box->setDefaultButton(QMessageBox::Ok);
            break;
    }
    connect(box, &QMessageBox::finished, box, [box, answer] {
        QAbstractButton* clicked = box->clickedButton();
        // With no button recorded as clicked, the caller gets the fallback.
        if (clicked != nullptr) {
            answer->Give(MessageBoxAnswerOf(box->standardButton(clicked)));
        } else {
            answer->GiveFallback();
        }
    });
    box->show();
}

}  // namespace platform::qt
