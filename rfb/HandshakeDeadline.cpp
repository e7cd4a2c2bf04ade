#include "rfb/HandshakeDeadline.h"

#include <chrono>
#include <utility>

HandshakeDeadline::HandshakeDeadline(int limitMs, std::function<void()> action)
    : milliseconds(limitMs > 0 ? limitMs : 1), onExpiry(std::move(action)) {
    thread = std::thread([this] { Run(); });
}

HandshakeDeadline::~HandshakeDeadline() {
    Stop();
}

bool HandshakeDeadline::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
    }
    wake.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    return expired.load();
}

void HandshakeDeadline::Run() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (wake.wait_until(lock, until, [this] { return stopped; })) {
            return;
        }
        expired = true;
    }
    // Outside the lock: the action may take a while (a tunnel's shutdown), and Stop
    // must still be able to say it is coming.
    if (onExpiry) {
        onExpiry();
    }
}
