// The clipboard and the clipboard-viewer chain: who has the clipboard open, who owns it,
// what changed while it was open, and the chain's head with its members' next viewers.
//
// Locking: the open state has its own mutex (waited on by OpenClipboard); the chain lives
// in the window model under the model lock. Neither lock is held while the presenter is
// asked for the clipboard's data or while a message is sent.
#include "platform/Clipboard.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Sync.h"
#include "platform/WindowModel.h"

namespace platform {

namespace {

// How long OpenClipboard waits for another thread to close the clipboard.
constexpr int kOpenWaitMs = 1000;

struct ClipboardState {
    std::mutex mutex;
    std::condition_variable closed;
    std::uint32_t openThread = 0;  // 0: closed
    int openDepth = 0;
    Window openWindow = kNoWindow;
    Window owner = kNoWindow;
    bool changed = false;  // emptied or given text since it was opened
};

// Never destroyed: threads that outlive main() may still use the clipboard.
ClipboardState& State() {
    static ClipboardState* state = new ClipboardState;
    return *state;
}

bool OpenedByCaller(const ClipboardState& state) {
    return state.openThread != 0 && state.openThread == CurrentThreadId();
}

// WM_DRAWCLIPBOARD to the chain's head, if there is one.
void TellViewers() {
    detail::Model& model = detail::TheModel();
    Window head;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        head = model.clipboardViewer;
    }
    if (head != kNoWindow) {
        SendNotifyMessage(head, WM_DRAWCLIPBOARD, 0, 0);
    }
}

}  // namespace

namespace detail {

Window LeaveClipboardChainLocked(Model& model, Window window, Window& next) {
    auto it = model.clipboardNext.find(window);
    if (it == model.clipboardNext.end()) {
        return kNoWindow;
    }
    next = it->second;
    model.clipboardNext.erase(it);
    for (auto& member : model.clipboardNext) {
        if (member.second == window) {
            member.second = next;
        }
    }
    if (model.clipboardViewer == window) {
        model.clipboardViewer = next;
        return kNoWindow;  // the new head's own next viewer is still right
    }
    return model.clipboardViewer;
}

}  // namespace detail

using namespace detail;

// ----- Open, change, close ------------------------------------------------------------

bool OpenClipboard(Window owner) {
    if (owner != kNoWindow && !IsWindow(owner)) {
        return false;
    }
    ClipboardState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (OpenedByCaller(state)) {
        ++state.openDepth;
        state.openWindow = owner;
        return true;
    }
    if (!state.closed.wait_for(lock, std::chrono::milliseconds(kOpenWaitMs),
                               [&state] { return state.openThread == 0; })) {
        return false;
    }
    state.openThread = CurrentThreadId();
    state.openDepth = 1;
    state.openWindow = owner;
    state.changed = false;
    return true;
}

bool EmptyClipboard() {
    ClipboardState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!OpenedByCaller(state)) {
            return false;
        }
        state.owner = state.openWindow;
        state.changed = true;
    }
    // Only the opening thread changes the data, so it may do so outside the lock.
    return CurrentPresenterShared()->EmptyClipboard();
}

bool SetClipboardText(const std::string& text) {
    ClipboardState& state = State();
    bool opened;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        opened = OpenedByCaller(state);
        state.changed = state.changed || opened;
    }
    if (opened) {
        // Outside the lock, as in EmptyClipboard: a presenter may wait for its own thread,
        // which may be reporting a change of the desktop's meanwhile.
        return CurrentPresenterShared()->SetClipboardText(text);
    }
    // A change of its own, as another program makes it.
    if (!OpenClipboard(kNoWindow)) {
        return false;
    }
    bool ok = EmptyClipboard() && CurrentPresenterShared()->SetClipboardText(text);
    return CloseClipboard() && ok;
}

bool CloseClipboard() {
    ClipboardState& state = State();
    bool changed;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!OpenedByCaller(state)) {
            return false;
        }
        if (--state.openDepth > 0) {
            return true;
        }
        changed = state.changed;
        state.openThread = 0;
        state.openWindow = kNoWindow;
        state.changed = false;
    }
    state.closed.notify_one();
    if (changed) {
        TellViewers();
    }
    return true;
}

Window GetClipboardOwner() {
    ClipboardState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.owner;
}

bool GetClipboardData(std::string& text) {
    std::shared_ptr<Presenter> presenter = CurrentPresenterShared();
    if (!presenter->ClipboardHasText()) {
        text.clear();
        return false;
    }
    text = presenter->GetClipboardText();
    return true;
}

std::string GetClipboardText() {
    std::string text;
    GetClipboardData(text);
    return text;
}

void NotifyClipboardChanged() {
    {
        ClipboardState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.owner = kNoWindow;
    }
    TellViewers();
}

// ----- The viewer chain ------------------------------------------------------------------

Window SetClipboardViewer(Window window) {
    Model& model = TheModel();
    Window previous;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        if (FindRecord(model, window) == nullptr) {
            return kNoWindow;
        }
        auto member = model.clipboardNext.find(window);
        if (member != model.clipboardNext.end()) {
            return member->second;
        }
        previous = model.clipboardViewer;
        model.clipboardViewer = window;
        model.clipboardNext[window] = previous;
    }
    SendNotifyMessage(window, WM_DRAWCLIPBOARD, 0, 0);
    return previous;
}

bool ChangeClipboardChain(Window remove, Window next) {
    Model& model = TheModel();
    Window head;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        if (model.clipboardNext.count(remove) == 0) {
            return false;
        }
        // The caller's word on its next viewer counts, as its own record is the chain.
        model.clipboardNext[remove] = next;
        Window recorded = kNoWindow;
        head = LeaveClipboardChainLocked(model, remove, recorded);
    }
    if (head != kNoWindow) {
        SendMessage(head, WM_CHANGECBCHAIN, static_cast<WParam>(remove), static_cast<LParam>(next));
    }
    return true;
}

Window GetClipboardViewer() {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.clipboardViewer;
}

}  // namespace platform
