// A time limit on a stretch of blocking work that cannot time itself out: when the
// limit passes before Stop, an action runs on the deadline's own thread (the session
// shuts its socket down, which makes the blocked read or write on the GUI thread
// return at once, whatever transport lies under the socket).
//
// Threads: constructed, stopped and destroyed by one thread (the GUI thread during a
// session's start); the action runs on the deadline's thread, at most once, and has
// finished when Stop returns. mutex guards stopped; expired is read without it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class HandshakeDeadline {
public:
    // Starts counting at once; limits below 1 ms count as 1 ms. Throws std::system_error
    // when no thread can be started.
    HandshakeDeadline(int milliseconds, std::function<void()> onExpiry);
    // Stops the deadline if the owner has not.
    ~HandshakeDeadline();
    HandshakeDeadline(const HandshakeDeadline&) = delete;
    HandshakeDeadline& operator=(const HandshakeDeadline&) = delete;

    // Ends the wait; true when the limit had passed and the action ran. May be called
    // more than once.
    bool Stop();
    int Milliseconds() const { return milliseconds; }

private:
    void Run();

    const int milliseconds;
    std::function<void()> onExpiry;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    std::atomic<bool> expired{false};
    std::thread thread;
};
