// Waiting primitives the program's threads share: events (manual and auto reset),
// recursive critical sections with a scoped guard, sleeps and kernel thread ids.
// All of them may be used from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// An event in the Windows sense: Set() releases waiters; a manual-reset event stays
// signalled until Reset(), an auto-reset event releases one waiter and clears itself.
class Event {
public:
    explicit Event(bool manualReset, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits until signalled; timeoutMs < 0 waits forever. Returns false on time-out.
    bool Wait(int timeoutMs = -1);
    bool IsSet() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    const bool manualReset_;
    bool set_;
};

// A recursive lock: the owning thread may enter it again.
class CriticalSection {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CriticalSectionGuard() { cs_.Leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CriticalSection& cs_;
};

void Sleep(int milliseconds);

// The kernel's id of the calling thread (what logs print).
std::uint32_t CurrentThreadId();

}  // namespace platform
