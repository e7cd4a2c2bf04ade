/*
 * Stands in for a screen in tests. It records what the platform asks of it (message boxes, popup
 * menus, cursors, beeps, tones, tray icons, clipboard, opened dialogs) under one mutex_, and
 * answers from queues a test fills, falling back to defaults when a queue is empty. Each paint is
 * logged per window, keeping only the newest kPaintedKept. While KeepPixels is on, paints are also
 * composed into a per-window image that follows scrolls. Each opened dialog runs the next queued
 * script of edits, clicks and keys, or Escape when none is queued.
 */
#include "platform/HeadlessPresenter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Dialog.h"
#include "platform/Keyboard.h"
#include "platform/Paint.h"
#include "platform/PresenterInput.h"
#include "platform/WindowClass.h"

namespace platform {

namespace {

// Paints a window went through without a test reading them: only the latest are kept.
constexpr std::size_t kPaintedKept = 256;

// Moves the front element into value. On an empty queue it answers false and leaves value as it
// was, so callers set their default first.
template <typename T>
bool TakeFront(std::deque<T>& queue, T& value) {
    if (queue.empty()) {
        return false;
    }
    value = queue.front();
    queue.pop_front();
    return true;
}

}  // namespace

HeadlessPresenter::HeadlessPresenter() = default;

// Waits on stopped_, which only Stop sets.
void HeadlessPresenter::Run() {
    stopped_.Wait();
}

void HeadlessPresenter::Stop() {
    stopped_.Set();
}

// Forgets both the paint log and the composed image of the window.
void HeadlessPresenter::WindowDestroyed(Window window) {
    std::lock_guard<std::mutex> lock(mutex_);
    painted_.erase(window);
    shown_.erase(window);
}

bool HeadlessPresenter::ShowsPixels(Window) {
    std::lock_guard<std::mutex> lock(mutex_);
    return keepPixels_;
}

// Each paint is either composed into the shown image or stripped of its pixels. It is then logged,
// with the oldest entry dropped once kPaintedKept are held.
void HeadlessPresenter::WindowPainted(Window window, PaintedPixels pixels) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keepPixels_) {
        ComposeLocked(window, pixels);
    } else {
        // Painted before KeepPixels went off: only the record of it stays.
        for (PaintedPixels::Piece& piece : pixels.pieces) {
            // Swapping with an empty vector frees the memory, where clear would keep the capacity.
            std::vector<std::uint32_t>().swap(piece.pixels);
        }
    }
    std::vector<PaintedPixels>& log = painted_[window];
    if (log.size() >= kPaintedKept) {
        log.erase(log.begin());
    }
    log.push_back(std::move(pixels));
}

// Called with mutex_ held. A change of client size resets the image to all zeros, with negative
// sizes taken as 0: 100x50 then 120x50 reallocates 6000 zero pixels. A piece is skipped when it
// leaves the client area, is empty, or holds a pixel count other than width times height.
void HeadlessPresenter::ComposeLocked(Window window, const PaintedPixels& pixels) {
    Image& image = shown_[window];
    if (image.width != pixels.clientWidth || image.height != pixels.clientHeight) {
        image.width = std::max(pixels.clientWidth, 0);
        image.height = std::max(pixels.clientHeight, 0);
        image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
    }
    for (const PaintedPixels::Piece& piece : pixels.pieces) {
        const Rect& r = piece.rect;
        if (r.left < 0 || r.top < 0 || r.right > image.width || r.bottom > image.height ||
            r.Empty() || piece.pixels.size() != static_cast<std::size_t>(r.Width()) * r.Height()) {
            continue;  // not a piece of this client area
        }
        // Row y of the image takes piece row y - top at column left. For rect (2,3)-(5,5), width
        // 3, image row 4 gets piece pixels 3..5 at index 4 * width + 2.
        for (int y = r.top; y < r.bottom; ++y) {
            const auto* from =
                piece.pixels.data() + static_cast<std::size_t>(y - r.top) * r.Width();
            std::copy(from, from + r.Width(),
                      image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width + r.left);
        }
    }
}

// Pixel (x, y) takes the old pixel at (x - dx, y - dy). With dy = -10, row y gets old row y + 10,
// so the content moves up and the bottom 10 rows have no source.
void HeadlessPresenter::WindowScrolled(Window window, int dx, int dy) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = shown_.find(window);
    if (it == shown_.end()) {
        return;
    }
    // The shown content moves as the owner's surface did; what is uncovered keeps its old
    // pixels until the owner paints it.
    Image& image = it->second;
    // Reading from a copy is needed because an in-place shift would read pixels already
    // overwritten.
    const std::vector<std::uint32_t> before = image.pixels;
    for (int y = 0; y < image.height; ++y) {
        const int sy = y - dy;
        if (sy < 0 || sy >= image.height) {
            continue;
        }
        for (int x = 0; x < image.width; ++x) {
            const int sx = x - dx;
            if (sx >= 0 && sx < image.width) {
                image.pixels[static_cast<std::size_t>(y) * image.width + x] =
                    before[static_cast<std::size_t>(sy) * image.width + sx];
            }
        }
    }
}

// Writes the caption and text to standard error, retrying when interrupted. The request is
// recorded and the answer is the next one QueueAnswer supplied, or DefaultMessageBoxAnswer of the
// flags. The callback runs after mutex_ is released.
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
        if (!TakeFront(answers_, button)) {
            button = DefaultMessageBoxAnswer(request.flags);
        }
    }
    answer(button);
}

// Records the items and position and chooses the next queued command, or 0 when none is queued.
// choose is called outside the lock.
void HeadlessPresenter::ShowPopupMenu(const std::vector<MenuItem>& items, Window, int x, int y,
                                      std::function<void(std::uint32_t)> choose) {
    std::uint32_t command = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        menus_.push_back(items);
        menuPositions_.emplace_back(x, y);
        TakeFront(menuChoices_, command);
    }
    choose(command);
}

void HeadlessPresenter::ShowCursor(int cursor) {
    std::lock_guard<std::mutex> lock(mutex_);
    cursors_.push_back(cursor);
}

void HeadlessPresenter::Beep(std::uint32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    beeps_.push_back(type);
}

void HeadlessPresenter::Tone(int frequencyHz, int durationMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    tones_.push_back(PlayedTone{frequencyHz, durationMs});
}

// False when an icon with the same window and id exists; the existing one is kept.
bool HeadlessPresenter::AddTrayIcon(const NotifyIconData& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    return tray_.emplace(std::make_pair(data.window, data.id), data).second;
}

// Replaces a known icon whole; an unknown window and id pair gives false.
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

// Always succeeds; a set text counts as text even when empty, until EmptyClipboard.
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

DesktopMetrics HeadlessPresenter::Metrics() {
    std::lock_guard<std::mutex> lock(mutex_);
    return metrics_;
}

void HeadlessPresenter::QueueAnswer(int button) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(button);
}

std::vector<MessageBoxRequest> HeadlessPresenter::MessageBoxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
}

void HeadlessPresenter::QueueMenuChoice(std::uint32_t command) {
    std::lock_guard<std::mutex> lock(mutex_);
    menuChoices_.push_back(command);
}

std::vector<std::vector<MenuItem>> HeadlessPresenter::PopupMenus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return menus_;
}

std::vector<std::pair<int, int>> HeadlessPresenter::PopupPositions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return menuPositions_;
}

std::vector<std::uint32_t> HeadlessPresenter::Beeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return beeps_;
}

std::vector<HeadlessPresenter::PlayedTone> HeadlessPresenter::Tones() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tones_;
}

std::vector<int> HeadlessPresenter::Cursors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cursors_;
}

std::map<std::pair<Window, std::uint32_t>, NotifyIconData> HeadlessPresenter::TrayIcons() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tray_;
}

// Hands over the window's log and leaves it empty, so each paint is returned once.
std::vector<PaintedPixels> HeadlessPresenter::TakePainted(Window window) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PaintedPixels> out;
    auto it = painted_.find(window);
    if (it != painted_.end()) {
        out.swap(it->second);
    }
    return out;
}

// Turning the pixels off drops every composed image. Turning them on asks for a repaint after
// mutex_ is released, so that any WindowPainted it leads to can lock it.
void HeadlessPresenter::KeepPixels(bool keep) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keepPixels_ == keep) {
            return;
        }
        keepPixels_ = keep;
        if (!keep) {
            shown_.clear();
            return;
        }
    }
    // Nothing was painted while no pixels were kept.
    RepaintForPresenter(kNoWindow);
}

// Returns a copy, or an empty Image for a window with nothing composed.
HeadlessPresenter::Image HeadlessPresenter::Shown(Window window) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = shown_.find(window);
    return it == shown_.end() ? Image{} : it->second;
}

// A clipboard change from outside the program. input::ClipboardChanged is told after the lock is
// released.
void HeadlessPresenter::DesktopSetsClipboard(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clipboard_ = text;
        clipboardHasText_ = true;
    }
    input::ClipboardChanged();
}

void HeadlessPresenter::SetMetrics(const DesktopMetrics& metrics) {
    std::lock_guard<std::mutex> lock(mutex_);
    metrics_ = metrics;
}

// Changes only the work area, keeping the other metrics.
void HeadlessPresenter::SetWorkArea(const Rect& rect) {
    std::lock_guard<std::mutex> lock(mutex_);
    metrics_.workArea = rect;
}

void HeadlessPresenter::SetPaletteDisplay(bool palette) {
    std::lock_guard<std::mutex> lock(mutex_);
    metrics_.palette = palette;
}

}  // namespace platform

namespace platform {

// A positive height is the cell height, a negative one the character height plus a fifth for
// leading, and zero gives 13. The cell is capped at 4096; the -4096 test also keeps the negation
// from overflowing. Character width is 6/13 of the cell rounded, at least 1, plus 1 from weight
// 600. Height -8 gives cell 9 and width (54 + 6) / 13 = 4, so "abc" measures 12 by 9.
TextExtent HeadlessPresenter::MeasureText(const FontSpec& font, const std::string& text) {
    int cell = 13;
    if (font.height > 0) {
        cell = font.height;
    } else if (font.height < 0) {
        const int h = font.height < -4096 ? 4096 : -font.height;
        cell = h + h / 5;
    }
    cell = cell > 4096 ? 4096 : cell;
    const int charWidth = std::max(1, (6 * cell + 6) / 13) + (font.weight >= 600 ? 1 : 0);
    const long long width = static_cast<long long>(charWidth) * static_cast<long long>(text.size());
    // Caps the width at 1000000 so the long long product fits an int.
    return TextExtent{width > 1000000 ? 1000000 : static_cast<int>(width), cell};
}

// Records the caption and plays the next queued script in order on the calling thread. Without a
// script, Escape is sent, which the dialog manager turns into IDCANCEL.
void HeadlessPresenter::DialogOpened(Window dialog) {
    // Asked without locks: the platform may be called before this presenter's is taken.
    const std::string caption = GetWindowText(dialog);
    std::vector<DialogAction> script;
    bool scripted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dialogs_.push_back(caption);
        scripted = TakeFront(dialogScripts_, script);
    }
    if (!scripted) {
        script.push_back(DialogAction::Key(VK_ESCAPE));
    }
    for (const DialogAction& action : script) {
        switch (action.kind) {
            case DialogAction::Kind::kSetText:
                input::ControlEdited(GetDlgItem(dialog, action.item), action.text);
                break;
            case DialogAction::Kind::kClick:
                input::ControlClicked(GetDlgItem(dialog, action.item));
                break;
            // A press and then a release with WM_KEYUP, both sent to the dialog itself.
            case DialogAction::Kind::kKey: {
                KeyInput key;
                key.virtualKey = action.key;
                key.keyData = MakeKeyData(true, 0, false);
                input::Key(dialog, key);
                key.message = WM_KEYUP;
                key.keyData = MakeKeyData(false, 0, false);
                input::Key(dialog, key);
                break;
            }
        }
    }
}

// Builds an action that gives item the text, reported as an edit of that control.
HeadlessPresenter::DialogAction HeadlessPresenter::DialogAction::SetText(int item,
                                                                         std::string text) {
    DialogAction action;
    action.kind = Kind::kSetText;
    action.item = item;
    action.text = std::move(text);
    return action;
}

HeadlessPresenter::DialogAction HeadlessPresenter::DialogAction::Click(int item) {
    DialogAction action;
    action.kind = Kind::kClick;
    action.item = item;
    return action;
}

HeadlessPresenter::DialogAction HeadlessPresenter::DialogAction::Key(std::uint32_t virtualKey) {
    DialogAction action;
    action.kind = Kind::kKey;
    action.key = virtualKey;
    return action;
}

// Scripts are used first in, first out, one per dialog opened.
void HeadlessPresenter::QueueDialogScript(std::vector<DialogAction> actions) {
    std::lock_guard<std::mutex> lock(mutex_);
    dialogScripts_.push_back(std::move(actions));
}

std::vector<std::string> HeadlessPresenter::DialogsOpened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dialogs_;
}

}  // namespace platform
