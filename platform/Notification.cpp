// The bell, tones and the tray icon: all are the presenter's to carry out. The platform
// remembers each shown icon's callback message, so a click the presenter reports reaches
// the window the way the program asked for.
#include "platform/Notification.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/Presenter.h"

namespace platform {

namespace {

// Never destroyed: a click may still be reported while the process ends.
struct TrayCallbacks {
    std::mutex mutex;
    std::map<std::pair<Window, std::uint32_t>, MessageId> messages;
};

TrayCallbacks& Callbacks() {
    static TrayCallbacks* callbacks = new TrayCallbacks;
    return *callbacks;
}

void RememberCallback(NotifyIconMessage message, const NotifyIconData& data) {
    TrayCallbacks& callbacks = Callbacks();
    std::lock_guard<std::mutex> lock(callbacks.mutex);
    if (message == NIM_DELETE) {
        callbacks.messages.erase({data.window, data.id});
    } else {
        callbacks.messages[{data.window, data.id}] = data.callbackMessage;
    }
}

}  // namespace

namespace detail {

MessageId TrayCallbackMessage(Window window, std::uint32_t id) {
    TrayCallbacks& callbacks = Callbacks();
    std::lock_guard<std::mutex> lock(callbacks.mutex);
    auto it = callbacks.messages.find({window, id});
    return it == callbacks.messages.end() ? 0 : it->second;
}

}  // namespace detail

bool MessageBeep(std::uint32_t type) {
    CurrentPresenterShared()->Beep(type);
    return true;
}

bool Beep(int frequencyHz, int durationMs) {
    if (frequencyHz <= 0 || durationMs < 0) {
        return false;
    }
    CurrentPresenterShared()->Tone(frequencyHz, durationMs);
    return true;
}

bool ShellNotifyIcon(NotifyIconMessage message, const NotifyIconData& data) {
    std::shared_ptr<Presenter> presenter = CurrentPresenterShared();
    bool ok;
    switch (message) {
        case NIM_ADD:
            ok = presenter->AddTrayIcon(data);
            break;
        case NIM_MODIFY:
            ok = presenter->ModifyTrayIcon(data);
            break;
        case NIM_DELETE:
            ok = presenter->RemoveTrayIcon(data.window, data.id);
            break;
        default:
            return false;
    }
    if (ok) {
        RememberCallback(message, data);
    }
    return ok;
}

}  // namespace platform
