// The bell and the tray icon: both are the presenter's to carry out.
#include "platform/Notification.h"

#include <memory>

#include "platform/Presenter.h"

namespace platform {

bool MessageBeep(std::uint32_t type) {
    CurrentPresenterShared()->Beep(type);
    return true;
}

bool ShellNotifyIcon(NotifyIconMessage message, const NotifyIconData& data) {
    std::shared_ptr<Presenter> presenter = CurrentPresenterShared();
    switch (message) {
        case NIM_ADD:
            return presenter->AddTrayIcon(data);
        case NIM_MODIFY:
            return presenter->ModifyTrayIcon(data);
        case NIM_DELETE:
            return presenter->RemoveTrayIcon(data.window, data.id);
        default:
            return false;
    }
}

}  // namespace platform
