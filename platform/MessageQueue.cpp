// Per-thread queues: posting, sending across threads, retrieval with its priorities
// (sent, posted, quit, paint, timer), dispatch, registered messages, timers, the modal
// wait that message boxes and popup menus use, and the end of a thread's queue.
#include "platform/MessageQueue.h"

#include <algorithm>

#include "platform/KeyboardLayout.h"
#include "platform/Sync.h"
#include "platform/WindowModel.h"

namespace platform {
namespace detail {

namespace {

// The queue's windows and everything below them, parents before their children.
std::vector<Window> WindowsOf(Model& model, const std::shared_ptr<Queue>& queue) {
    std::vector<Window> found;
    for (auto& entry : model.windows) {
        if (entry.second->owner == queue) {
            found.push_back(entry.first);
        }
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        WindowRecord* rec = FindRecord(model, found[i]);
        if (rec != nullptr) {
            for (Window child : rec->children) {
                found.push_back(child);
            }
        }
    }
    return found;
}

// Ends the thread's queue when the thread ends: senders waiting on it are released
// with 0 and the thread's windows leave the model (their procedures cannot run any more).
void RetireQueue(const std::shared_ptr<Queue>& queue) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    queue->alive = false;
    auto it = model.queues.find(queue->threadId);
    if (it != model.queues.end() && it->second == queue) {
        model.queues.erase(it);
    }
    for (auto& sent : queue->sent) {
        sent->done = true;
        if (sent->sender) {
            sent->sender->wake.notify_all();
        }
    }
    queue->sent.clear();
    queue->posted.clear();
    queue->timers.clear();
    queue->needsPaint.clear();

    for (Window w : WindowsOf(model, queue)) {
        if (FindRecord(model, w) == nullptr) {
            continue;
        }
        // No message can run any more: the chain's records skip the window, and a
        // viewer before it keeps a next viewer that answers nothing.
        Window next = kNoWindow;
        LeaveClipboardChainLocked(model, w, next);
        RemoveWindowLocked(model, w);
    }
}

struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder() {
        if (queue) {
            RetireQueue(queue);
        }
    }
};

thread_local QueueHolder tQueue;

enum class PumpResult { kMessage, kStopped, kNone };

// Runs one message that another thread sent to this one. Called and returns with lock held.
void RunSent(std::unique_lock<std::mutex>& lock, const std::shared_ptr<SentMessage>& sent) {
    lock.unlock();
    LResult result = CallWindowProcedure(sent->message.window, sent->message.message,
                                         sent->message.wParam, sent->message.lParam);
    lock.lock();
    sent->result = result;
    sent->done = true;
    if (sent->sender) {
        sent->sender->wake.notify_all();
    }
}

// WM_PAINT for the first window of the queue that still has something to paint; windows
// whose update region went empty (hidden since they were invalidated) leave the list, and
// so do windows the presenter stopped showing (their damage stays in the update region).
// The message stays until the window is validated.
bool NextPaint(Model& model, Queue& queue, Message* out) {
    if (queue.needsPaint.empty()) {
        return false;
    }
    const std::shared_ptr<Presenter> presenter = CurrentPresenterShared();
    for (auto it = queue.needsPaint.begin(); it != queue.needsPaint.end();) {
        WindowRecord* rec = FindRecord(model, *it);
        if (rec != nullptr) {
            ClipRegion(rec->update, VisibleClient(model, *rec));
        }
        if (rec == nullptr || rec->update.empty() || !presenter->ShowsPixels(*it)) {
            it = queue.needsPaint.erase(it);
            continue;
        }
        *out = Message{*it, WM_PAINT, 0, 0};
        return true;
    }
    return false;
}

// WM_TIMER for the timer due first, when it is due; otherwise nextDue is set to when it
// will be (left as it is without timers).
bool NextTimer(Queue& queue, Message* out, bool remove, Clock::time_point& nextDue) {
    auto due = queue.timers.end();
    for (auto it = queue.timers.begin(); it != queue.timers.end(); ++it) {
        if (due == queue.timers.end() || it->second.due < due->second.due) {
            due = it;
        }
    }
    if (due == queue.timers.end()) {
        return false;
    }
    Clock::time_point now = Clock::now();
    if (due->second.due <= now) {
        *out = Message{due->first.first, WM_TIMER, due->first.second, 0};
        if (remove) {
            // Missed ticks are not made up: one WM_TIMER per wait.
            due->second.due = now + std::chrono::milliseconds(due->second.intervalMs);
        }
        return true;
    }
    nextDue = due->second.due;
    return false;
}

// The heart of GetMessage, PeekMessage and the waits: sent messages are always run
// first; with sentOnly nothing else is looked at. lock holds the model mutex.
PumpResult Pump(Model& model, std::unique_lock<std::mutex>& lock, Queue& queue, Message* out,
                bool remove, bool wait, bool sentOnly, const std::function<bool()>& stop) {
    for (;;) {
        if (stop && stop()) {
            return PumpResult::kStopped;
        }
        if (!queue.sent.empty()) {
            std::shared_ptr<SentMessage> sent = queue.sent.front();
            queue.sent.pop_front();
            RunSent(lock, sent);
            continue;
        }
        Clock::time_point nextDue = Clock::time_point::max();
        if (!sentOnly) {
            if (!queue.posted.empty()) {
                *out = queue.posted.front();
                if (remove) {
                    queue.posted.pop_front();
                }
                return PumpResult::kMessage;
            }
            if (queue.quit) {
                *out = Message{kNoWindow, WM_QUIT, static_cast<WParam>(queue.quitCode), 0};
                if (remove) {
                    queue.quit = false;
                }
                return PumpResult::kMessage;
            }
            if (NextPaint(model, queue, out) || NextTimer(queue, out, remove, nextDue)) {
                return PumpResult::kMessage;
            }
        }
        if (!wait) {
            return PumpResult::kNone;
        }
        if (nextDue == Clock::time_point::max()) {
            queue.wake.wait(lock);
        } else {
            queue.wake.wait_until(lock, nextDue);
        }
    }
}

}  // namespace

std::shared_ptr<Queue> CurrentQueue() {
    if (tQueue.queue) {
        return tQueue.queue;
    }
    auto queue = std::make_shared<Queue>();
    queue->threadId = CurrentThreadId();
    Model& model = TheModel();
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        model.queues[queue->threadId] = queue;
    }
    tQueue.queue = queue;
    return queue;
}

void ModalWait(const std::shared_ptr<Queue>& queue, const std::function<bool()>& done) {
    Model& model = TheModel();
    std::unique_lock<std::mutex> lock(model.mutex);
    bool quitSeen = false;
    int quitCode = 0;
    for (;;) {
        Message msg;
        PumpResult r = Pump(model, lock, *queue, &msg, true, true, quitSeen, done);
        if (r == PumpResult::kStopped) {
            break;
        }
        if (msg.message == WM_QUIT) {
            // The loop that called us must still see it.
            quitSeen = true;
            quitCode = static_cast<int>(msg.wParam);
            continue;
        }
        lock.unlock();
        KeyMessageRetrieved(msg);
        TranslateMessage(msg);
        DispatchMessage(msg);
        lock.lock();
    }
    if (quitSeen) {
        queue->quit = true;
        queue->quitCode = quitCode;
    }
}

}  // namespace detail

using namespace detail;

// ----- Registered messages -----------------------------------------------------------

MessageId RegisterWindowMessage(const std::string& name) {
    if (name.empty()) {
        return 0;
    }
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    const std::string key = Lower(name);
    auto it = model.registered.find(key);
    if (it != model.registered.end()) {
        return it->second;
    }
    if (model.nextRegistered > 0xFFFF) {
        return 0;  // the range is used up
    }
    MessageId id = model.nextRegistered++;
    model.registered[key] = id;
    model.registeredNames[id] = name;
    return id;
}

std::string RegisteredMessageName(MessageId message) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    auto it = model.registeredNames.find(message);
    return it == model.registeredNames.end() ? std::string() : it->second;
}

// ----- Posting and sending -----------------------------------------------------------

bool PostMessage(Window window, MessageId message, WParam wParam, LParam lParam) {
    if (window == kNoWindow) {
        // As a thread message to the caller.
        return PostThreadMessage(CurrentThreadId(), message, wParam, lParam);
    }
    Model& model = TheModel();
    std::string endpointPath;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        auto ep = model.endpoints.find(window);
        if (ep != model.endpoints.end()) {
            endpointPath = ep->second.path;
            auto n = model.registeredNames.find(message);
            name = n != model.registeredNames.end() ? n->second : std::to_string(message);
        } else {
            WindowRecord* rec = FindRecord(model, window);
            if (rec == nullptr || !rec->owner->alive) {
                return false;
            }
            rec->owner->posted.push_back(Message{window, message, wParam, lParam});
            rec->owner->wake.notify_all();
            return true;
        }
    }
    return PostToEndpoint(endpointPath, name, wParam, lParam);
}

bool PostThreadMessage(std::uint32_t threadId, MessageId message, WParam wParam, LParam lParam) {
    if (threadId == CurrentThreadId()) {
        CurrentQueue();  // a thread may post to itself before it ever read its queue
    }
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    auto it = model.queues.find(threadId);
    if (it == model.queues.end() || !it->second->alive) {
        return false;
    }
    it->second->posted.push_back(Message{kNoWindow, message, wParam, lParam});
    it->second->wake.notify_all();
    return true;
}

void PostQuitMessage(int exitCode) {
    std::shared_ptr<Queue> queue = CurrentQueue();
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    queue->quit = true;
    queue->quitCode = exitCode;
    queue->wake.notify_all();
}

LResult SendMessage(Window window, MessageId message, WParam wParam, LParam lParam) {
    Model& model = TheModel();
    std::shared_ptr<Queue> target;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr) {
            return 0;
        }
        target = rec->owner;
    }
    std::shared_ptr<Queue> self = CurrentQueue();
    if (target == self) {
        return CallWindowProcedure(window, message, wParam, lParam);
    }
    auto sent = std::make_shared<SentMessage>();
    sent->message = Message{window, message, wParam, lParam};
    sent->sender = self;
    std::unique_lock<std::mutex> lock(model.mutex);
    if (!target->alive) {
        return 0;
    }
    target->sent.push_back(sent);
    target->wake.notify_all();
    // While we wait, messages sent to us are run, so two threads sending to each
    // other do not deadlock.
    Message unused;
    Pump(model, lock, *self, &unused, false, true, true, [&sent] { return sent->done; });
    return sent->result;
}

bool SendNotifyMessage(Window window, MessageId message, WParam wParam, LParam lParam) {
    Model& model = TheModel();
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr || !rec->owner->alive) {
            return false;
        }
        if (rec->owner->threadId != CurrentThreadId()) {
            auto sent = std::make_shared<SentMessage>();
            sent->message = Message{window, message, wParam, lParam};
            rec->owner->sent.push_back(sent);  // no sender: nobody waits for the result
            rec->owner->wake.notify_all();
            return true;
        }
    }
    CallWindowProcedure(window, message, wParam, lParam);
    return true;
}

// ----- Retrieval and dispatch ----------------------------------------------------------

bool GetMessage(Message& msg) {
    std::shared_ptr<Queue> queue = CurrentQueue();
    Model& model = TheModel();
    std::unique_lock<std::mutex> lock(model.mutex);
    Pump(model, lock, *queue, &msg, true, true, false, nullptr);
    lock.unlock();
    KeyMessageRetrieved(msg);
    return msg.message != WM_QUIT;
}

bool PeekMessage(Message& msg, bool remove) {
    std::shared_ptr<Queue> queue = CurrentQueue();
    Model& model = TheModel();
    std::unique_lock<std::mutex> lock(model.mutex);
    if (Pump(model, lock, *queue, &msg, remove, false, false, nullptr) != PumpResult::kMessage) {
        return false;
    }
    lock.unlock();
    if (remove) {
        KeyMessageRetrieved(msg);
    }
    return true;
}

LResult DispatchMessage(const Message& msg) {
    if (msg.window == kNoWindow) {
        return 0;  // thread messages have no procedure
    }
    std::shared_ptr<Queue> self = CurrentQueue();
    Model& model = TheModel();
    std::uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, msg.window);
        if (rec == nullptr || rec->owner != self) {
            return 0;
        }
        serial = rec->paintSerial;
    }
    LResult result = CallWindowProcedure(msg.window, msg.message, msg.wParam, msg.lParam);
    if (msg.message == WM_PAINT) {
        // A procedure that neither painted nor invalidated again would otherwise get
        // the same paint message for ever.
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, msg.window);
        if (rec != nullptr && rec->paintSerial == serial) {
            ValidateLocked(*rec);
        }
    }
    return result;
}

int RunMessageLoop() {
    Message msg;
    while (GetMessage(msg)) {
        TranslateMessage(msg);
        DispatchMessage(msg);
    }
    return static_cast<int>(msg.wParam);
}

// ----- Timers -----------------------------------------------------------------------

bool SetTimer(Window window, std::uintptr_t id, int intervalMs) {
    // The shortest interval the program may ask for; less would only spin.
    constexpr int kMinimumIntervalMs = 10;
    intervalMs = std::max(intervalMs, kMinimumIntervalMs);
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr || rec->destroying) {
        return false;
    }
    Timer& timer = rec->owner->timers[{window, id}];
    timer.intervalMs = intervalMs;
    timer.due = Clock::now() + std::chrono::milliseconds(intervalMs);
    rec->owner->wake.notify_all();
    return true;
}

bool KillTimer(Window window, std::uintptr_t id) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return false;
    }
    return rec->owner->timers.erase({window, id}) > 0;
}

}  // namespace platform
