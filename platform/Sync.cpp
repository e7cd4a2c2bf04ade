/*
 * Events are a flag under a mutex plus a condition variable: Set raises it and wakes waiters, and
 * Wait blocks until it is up.
 */
#include "platform/Sync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform {

Event::Event(bool manualReset, bool initiallySet) : manualReset_(manualReset), set_(initiallySet) {}

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    // An auto-reset event wakes one waiter, since the first to return clears the flag; a
    // manual-reset event wakes all.
    if (manualReset_) {
        cond_.notify_all();
    } else {
        cond_.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool Event::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs < 0) {
        cond_.wait(lock, [this] { return set_; });
    } else if (!cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return set_; })) {
        return false;
    }
    // Clearing under the same lock means each Set lets at most one auto-reset Wait through.
    if (!manualReset_) {
        set_ = false;
    }
    return true;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

void Sleep(int milliseconds) {
    // Zero or negative durations return at once.
    if (milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

std::uint32_t CurrentThreadId() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

}  // namespace platform
