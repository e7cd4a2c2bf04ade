#include "platform/HeadlessPresenter.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

HeadlessPresenter::HeadlessPresenter() = default;

void HeadlessPresenter::Run() {
    stopped_.Wait();
}

void HeadlessPresenter::Stop() {
    stopped_.Set();
}

void HeadlessPresenter::ShowMessageBox(const MessageBoxRequest& request,
                                       std::function<void(int)> answer) {
    // One write call, so that a box never interleaves with another thread's output.
    const std::string line = request.caption + ": " + request.text + "\n";
    ssize_t n;
    do {
        n = ::write(STDERR_FILENO, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    int button;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        boxes_.push_back(request);
        if (!answers_.empty()) {
            button = answers_.front();
            answers_.pop_front();
        } else {
            button = DefaultMessageBoxAnswer(request.flags);
        }
    }
    answer(button);
}

void HeadlessPresenter::ShowPopupMenu(Menu, Window, int, int,
                                      std::function<void(std::uint32_t)> choose) {
    choose(0);
}

void HeadlessPresenter::Beep(std::uint32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    beeps_.push_back(type);
}

bool HeadlessPresenter::AddTrayIcon(const NotifyIconData& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    return tray_.emplace(std::make_pair(data.window, data.id), data).second;
}

bool HeadlessPresenter::ModifyTrayIcon(const NotifyIconData& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tray_.find({data.window, data.id});
    if (it == tray_.end()) {
        return false;
    }
    it->second = data;
    return true;
}

bool HeadlessPresenter::RemoveTrayIcon(Window window, std::uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return tray_.erase({window, id}) > 0;
}

bool HeadlessPresenter::SetClipboardText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    clipboard_ = text;
    clipboardHasText_ = true;
    return true;
}

bool HeadlessPresenter::EmptyClipboard() {
    std::lock_guard<std::mutex> lock(mutex_);
    clipboard_.clear();
    clipboardHasText_ = false;
    return true;
}

bool HeadlessPresenter::ClipboardHasText() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clipboardHasText_;
}

std::string HeadlessPresenter::GetClipboardText() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clipboard_;
}

Rect HeadlessPresenter::ScreenRect() {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_;
}

Rect HeadlessPresenter::WorkArea() {
    std::lock_guard<std::mutex> lock(mutex_);
    return workArea_;
}

bool HeadlessPresenter::IsPaletteDisplay() {
    std::lock_guard<std::mutex> lock(mutex_);
    return palette_;
}

void HeadlessPresenter::QueueAnswer(int button) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(button);
}

std::vector<MessageBoxRequest> HeadlessPresenter::MessageBoxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
}

std::vector<std::uint32_t> HeadlessPresenter::Beeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return beeps_;
}

std::map<std::pair<Window, std::uint32_t>, NotifyIconData> HeadlessPresenter::TrayIcons() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tray_;
}

void HeadlessPresenter::SetWorkArea(const Rect& rect) {
    std::lock_guard<std::mutex> lock(mutex_);
    workArea_ = rect;
}

void HeadlessPresenter::SetPaletteDisplay(bool palette) {
    std::lock_guard<std::mutex> lock(mutex_);
    palette_ = palette;
}

}  // namespace platform
