// The plumbing our loopback test peers share: a listener on 127.0.0.1 with an accept thread
// and one thread per connection, a Stop() that wakes every wait and joins every thread, the
// socket I/O of a connection thread (reads and sends bounded in time that also end at
// Stop()), and the per-connection records a test reads back.
//
// Threads: a LoopbackServer is created and stopped by its owner (any thread but its own);
// its accept thread calls the owner's accept function, whose work then runs on a thread of
// its own. `mutex_` guards the thread list; `stopMutex_` serialises Stop() callers. A
// LoopbackSocket belongs to one connection thread, except that a reading and a sending
// thread may use it at once. ConnectionRecords may be used from any thread; its own mutex
// guards the records.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

class LoopbackServer {
public:
    // Given each accepted socket (non-blocking, TCP_NODELAY) and its accept order from 0, on
    // the accept thread; returns the work to run on the connection's own thread, which then
    // owns the socket. Work that cannot get a thread is dropped, and with it what it holds.
    using Accept = std::function<std::function<void()>(int fd, std::size_t index)>;
    // Told, on the accept thread, that connection `index` got no thread.
    using NoThread = std::function<void(std::size_t index)>;

    // Binds 127.0.0.1 at `port` (0 picks a free one). Throws std::runtime_error, naming
    // `owner`, when it cannot listen.
    explicit LoopbackServer(const std::string& owner, std::uint16_t port = 0);
    // Stops; an owner whose connections use its own members must Stop() before they go.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // Starts the accept thread. Called once, when the owner is ready to serve.
    void Start(Accept accept, NoThread noThread = {});

    // Readable from the start of Stop() on: a poll that includes it wakes then.
    int StopFd() const { return stopPipe_[0]; }
    bool Stopping() const { return stopping_; }

    // Closes the listener and joins the accept thread and every connection thread.
    // Idempotent. Not to be called from a connection thread.
    void Stop();

private:
    void AcceptLoop();

    std::uint16_t port_ = 0;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    Accept accept_;
    NoThread noThread_;
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::mutex stopMutex_;
};

// The socket of one accepted connection. Every wait ends at its deadline, or as soon as the
// server's Stop() begins.
class LoopbackSocket {
public:
    using Clock = std::chrono::steady_clock;
    enum class Io { kOk, kClosed, kTimeout, kStopped };
    // Each piece of bytes as it arrives, before it is kept; it may change them in place.
    using Piece = std::function<void(char* bytes, std::size_t size)>;

    // Takes `fd` over.
    LoopbackSocket(const LoopbackServer& server, int fd) : server_(server), fd_(fd) {}
    ~LoopbackSocket() { Close(); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int Fd() const { return fd_; }
    void Close();
    // Now plus ms; below 0 a day, which stands for no limit (the wait still ends at Stop()).
    static Clock::time_point After(int ms);

    // Waits for `events` on `fd` (this socket's or another one of the connection's).
    // kClosed only when poll itself fails.
    Io Wait(int fd, short events, Clock::time_point deadline) const;
    // One read of at most `size` bytes once readable: kOk with got > 0, or kClosed at the
    // end of the stream or on an error.
    Io ReadSome(char* buf, std::size_t size, std::size_t& got, Clock::time_point deadline);
    // Appends exactly n bytes to `out` within timeoutMs; what did arrive stays there.
    Io ReadExact(std::size_t n, std::string& out, int timeoutMs, const Piece& piece = {});
    // Reads until the client closes (kClosed), the time is up or Stop().
    Io Drain(int timeoutMs, const Piece& piece = {});
    // Sends the bytes to `fd` within timeoutMs; `sent` counts what went, even on failure.
    // kClosed when the peer is gone.
    Io SendAll(int fd, const char* data, std::size_t size, int timeoutMs,
               std::size_t* sent = nullptr);
    Io Send(const char* data, std::size_t size, int timeoutMs, std::size_t* sent = nullptr) {
        return SendAll(fd_, data, size, timeoutMs, sent);
    }
    // Shuts our sending side and drains until the client closes, so that it reads a clean
    // end of stream rather than a reset.
    Io HangUp(int lingerMs, const Piece& piece = {});
    // Copies bytes both ways between the client and `target` (below 0: back to the client)
    // until either side closes, a send stalls past sendTimeoutMs, or Stop().
    void Relay(int target, int sendTimeoutMs);

private:
    const LoopbackServer& server_;
    int fd_;
};

// The records of a server's connections, one a connection in accept order, each with an
// `index` member; waiters wake on every change.
template <typename Record>
class ConnectionRecords {
public:
    // Adds the record of the next connection and returns its index.
    std::size_t Add() {
        std::size_t index = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            index = records_.size();
            records_.emplace_back();
            records_.back().index = index;
        }
        changed_.notify_all();
        return index;
    }

    template <typename F>
    void Update(std::size_t index, F&& change) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (index < records_.size()) {
                change(records_[index]);
            }
        }
        changed_.notify_all();
    }

    std::vector<Record> Snapshot() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

    std::size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_.size();
    }

    // Waits until at least `count` records satisfy `done`.
    template <typename P>
    bool WaitFor(std::size_t count, int timeoutMs, P done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            std::size_t n = 0;
            for (const Record& r : records_) {
                n += done(r) ? 1 : 0;
            }
            return n >= count;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Record> records_;
};

}  // namespace qvtest
