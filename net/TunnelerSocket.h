// The HTTP tunnel in the shape of a socket (connect, send, read, close, last error),
// with an optional reader thread that keeps a long-polling receive outstanding and
// parks what arrives in a ring, and an optional writer thread that batches the
// session's small writes (200 bytes or 500 ms) into one send request.
//
// Threads: the session's threads call Read, ReadExact, Send, ShutdownReads and Close;
// the reader thread calls tunneler->Receive and fills its ring; the writer thread
// drains its queue and calls tunneler->Send. `stateLock` guards each thread object's
// state, `queueLock` the writer's queue, byte count and flush event; the ring has its
// own lock. No lock is held while an HTTP request runs. Configuration (the setters,
// SetThreadFlags) happens before Connect, on one thread.
//
// Progress goes to the debugger output (platform/Debug.h), never to the log file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "net/CircBuffer.h"
#include "net/HTTPTunneler.h"
#include "net/RawPacket.h"
#include "platform/Sync.h"

class TunnelerThread {
public:
    static constexpr int kCreated = 0;
    static constexpr int kRunning = 1;
    static constexpr int kStopRequested = 2;
    static constexpr int kFinished = 3;

    TunnelerThread(int type, HTTPTunneler* tunneler, int interval);
    // Derived classes stop and join their worker before this runs.
    virtual ~TunnelerThread();
    TunnelerThread(const TunnelerThread&) = delete;
    TunnelerThread& operator=(const TunnelerThread&) = delete;

    virtual int Start();
    virtual void Stop();
    virtual void Run() = 0;
    // Never changes a state of kFinished.
    void SetState(int s);
    int GetState();
    // True once Stop was called (a failure inside the thread does not count).
    bool StopRequested() const { return stopRequested.load(); }
    // Waits for the worker to end (it must have been told to). Any thread but the worker.
    void Join();

protected:
    // "Reader" or "Writer".
    const char* TypeName() const;

    int type;                // 1 reader, 2 writer
    HTTPTunneler* tunneler;  // not owned
    int interval;            // milliseconds
    std::thread worker;

private:
    int state = kCreated;
    platform::CriticalSection stateLock;
    std::atomic<bool> stopRequested{false};
};

class TSocketWriter : public TunnelerThread {
public:
    static constexpr int kFlushThreshold = 200;
    static constexpr int kFlushIntervalMs = 500;

    explicit TSocketWriter(HTTPTunneler* tunneler);
    ~TSocketWriter() override;  // stops and joins the worker
    int Start() override;
    // Also wakes the worker, which sends what is still queued before it ends.
    void Stop() override;
    void Run() override;
    // Queues a copy; the bytes are never sent on the caller's thread. Returns length,
    // -10053 once the writer is no longer running (checked under the queue lock, so
    // accepted bytes always reach the last flush), or -10055 (no buffer space) when the
    // copy cannot be made.
    int Put(const char* data, int length);

private:
    // Sends everything queued as one block; false when the send failed.
    bool Flush();

    RawPacketQueue queue;
    platform::CriticalSection queueLock;  // queue contents together with `queued`
    platform::Event flushEvent{false, false};
    int flushThreshold = kFlushThreshold;
    // Bytes put since the last drain; 64 bits so a stalled writer cannot wrap it.
    std::int64_t queued = 0;
};

class TSocketReader : public TunnelerThread {
public:
    static constexpr int kPassIntervalMs = 100;

    TSocketReader(int readerId, HTTPTunneler* tunneler);
    ~TSocketReader() override;  // stops and joins the worker
    int Start() override;
    void Run() override;
    // Bytes delivered (at most size). Once Stop was called: 0 at once. When the reader
    // ended by itself (the tunnel failed or closed), the bytes still in the ring are
    // delivered first, then 0.
    int Read(char* buffer, int size, int flags);
    // Ends every wait of Read, now and from now on.
    void CloseRing() { ring->Close(); }
    int RingCapacity() const { return ring->Capacity(); }
    int RingFill() { return ring->Fill(); }

private:
    std::unique_ptr<CircBuffer> ring;
    int readerId;
};

class TunnelerSocket {
public:
    explicit TunnelerSocket(int readerId);
    // Closes a tunnel whose threads still run, then deletes reader, writer, tunneler.
    virtual ~TunnelerSocket();
    TunnelerSocket(const TunnelerSocket&) = delete;
    TunnelerSocket& operator=(const TunnelerSocket&) = delete;

    // The same signatures as the plain socket's, so that a class deriving from both
    // routes each operation to one implementation.
    //
    // 0 when the tunnel session is open (and the threads of threadFlags run); else the
    // failure of the open request or -1 when a thread could not be started.
    virtual int Connect(const char* host, std::uint16_t port);
    // Sends what the writer still holds, closes the tunnel session, stops the threads and
    // returns once both have finished, within a fixed few seconds whatever the server
    // does: the writer's last send gets about a second, then every request still in
    // flight is aborted and one close request (never a second for the same session, not
    // even from the destructor) gets the rest of the time.
    virtual void Close();
    // length, or a negative failure (-10053 once the writer has stopped).
    virtual int Send(const char* data, int length);
    virtual int Read(char* buffer, int size, int flags);
    virtual void ClearError();
    // The calling thread's tunnel error as a negative socket error; also made the
    // thread's system last error (negated).
    virtual int GetLastError();
    virtual std::string GetErrorText();
    virtual void SetTarget(const std::string& host, int port);
    virtual void SetTunnelServer(const std::string& host, int port);
    virtual void SetTunnelProxy(const std::string& host, int port);
    virtual int GetPeerName(std::string& address);
    virtual int GetSockName(std::string& address);
    virtual void SetNoEndpoint(bool flag);
    virtual void SetRer(bool flag);
    virtual void SetProxyKind(int kind);
    virtual void SetInfo(const std::string& text);
    virtual void SetSto(int value);

    void SetThreadFlags(int mask, bool on);
    int ThreadFlags() const { return threadFlags; }
    // Calls TunnelerSocket::Read until `length` bytes are done; false when a read
    // delivers nothing.
    bool ReadExact(char* buffer, int length, int* count);
    // Makes every read, blocked or later, return 0: stops the reader thread and wakes
    // its waiters; without one, tells the tunneler not to repeat its long poll.
    void ShutdownReads();
    HTTPTunneler& Tunneler() { return *tunneler; }
    // The worker objects, for observation (null when not started).
    TSocketReader* Reader() { return reader.get(); }
    TSocketWriter* Writer() { return writer.get(); }

protected:
    std::unique_ptr<HTTPTunneler> tunneler;
    std::unique_ptr<TSocketReader> reader;
    std::unique_ptr<TSocketWriter> writer;
    int readerId;
    int threadFlags = 0;

private:
    // The body of Close, safe to call from the destructor.
    void CloseTunnel();
};
