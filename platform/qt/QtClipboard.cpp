// The desktop's clipboard (QClipboard::Clipboard, text only). The program's text is
// Latin-1 and the desktop's UTF-8, converted here. Reads answer from a cache that Qt's
// thread keeps; writes go to Qt's thread. Our own writes are not reported back.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include "platform/qt/QtPresenter.h"
#include "platform/qt/TextConversion.h"

namespace platform::qt {

namespace {

// The longest clipboard text kept from the desktop: the session's own bound on
// clipboard text, so that nothing the session would drop is held here.
constexpr std::size_t kMaxClipboardText = std::size_t{64} << 20;

QClipboard* DesktopClipboard() {
    return QGuiApplication::clipboard();
}

}  // namespace

void QtPresenter::InitClipboard() {
    QClipboard* clipboard = DesktopClipboard();
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    {
        std::lock_guard<std::mutex> lock(clipboardMutex_);
        clipboardHasText_ = data != nullptr && data->hasText();
        clipboardText_ = clipboardHasText_
                             ? Latin1FromUtf8(data->text().toStdString(), kMaxClipboardText)
                             : std::string();
    }
    connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) {
            OnDesktopClipboardChanged();
        }
    });
}

void QtPresenter::OnDesktopClipboardChanged() {
    QClipboard* clipboard = DesktopClipboard();
    if (writingClipboard_ || clipboard->ownsClipboard()) {
        return;  // our own write (some platforms tell of it later, as owner)
    }
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    const bool hasText = data != nullptr && data->hasText();
    std::string text =
        hasText ? Latin1FromUtf8(data->text().toStdString(), kMaxClipboardText) : std::string();
    {
        std::lock_guard<std::mutex> lock(clipboardMutex_);
        // The X server tells of an emptying of ours only after it happened, and by then
        // Qt may no longer be the owner (the text that follows it is not set yet): what the
        // clipboard holds is then what we wrote, and nothing changed for the program.
        if (hasText == clipboardHasText_ && text == clipboardText_) {
            return;
        }
        clipboardText_ = std::move(text);
        clipboardHasText_ = hasText;
    }
    input::ClipboardChanged();
}

bool QtPresenter::WriteDesktopClipboard(const std::string& latin1, bool hasText) {
    {
        std::lock_guard<std::mutex> lock(clipboardMutex_);
        clipboardText_ = hasText ? latin1.substr(0, kMaxClipboardText) : std::string();
        clipboardHasText_ = hasText;
    }
    const QString text = hasText ? QString::fromStdString(Utf8FromLatin1(latin1)) : QString();
    return Call<bool>(
        [this, text, hasText] {
            writingClipboard_ = true;
            if (hasText) {
                DesktopClipboard()->setText(text, QClipboard::Clipboard);
            } else {
                DesktopClipboard()->clear(QClipboard::Clipboard);
            }
            writingClipboard_ = false;
            return true;
        },
        false);
}

bool QtPresenter::SetClipboardText(const std::string& text) {
    return WriteDesktopClipboard(text, true);
}

bool QtPresenter::EmptyClipboard() {
    return WriteDesktopClipboard(std::string(), false);
}

std::string QtPresenter::GetClipboardText() {
    std::lock_guard<std::mutex> lock(clipboardMutex_);
    return clipboardText_;
}

bool QtPresenter::ClipboardHasText() {
    std::lock_guard<std::mutex> lock(clipboardMutex_);
    return clipboardHasText_;
}

}  // namespace platform::qt
