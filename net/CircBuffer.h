// The byte ring between the tunnel's reader thread, which puts what the HTTP tunnel
// receives, and the session's reads, which take it out and block while it is empty;
// and FIFOException, what a put that cannot be done throws.
//
// Threads: one producer and any number of consumers. `lock` (recursive) guards every
// field and the resets of `dataEvent`; the wait in Take happens after `lock` is left,
// so a Put can always proceed. `dataEvent` is manual-reset and only reset under `lock`
// by a take that found the open buffer empty, and every Put signals it under `lock`:
// a put between that take and its wait leaves the event signalled, so no wake-up is
// lost.
#pragma once

#include <exception>
#include <memory>

#include "platform/Sync.h"

class FIFOException : public std::exception {
public:
    // More bytes than the whole ring: "Buffer insufficiente."
    static constexpr int kTooLarge = 1;
    // More bytes than the free space: "Buffer pieno."
    static constexpr int kFull = 2;
    // A negative count, or no bytes for a positive count (a caller's fault, not the
    // ring's state); its message is the one for unknown kinds.
    static constexpr int kBadArgument = 3;

    explicit FIFOException(int kind);
    ~FIFOException() override;
    const char* what() const noexcept override { return message; }

    int kind;
    const char* message;
};

class CircBuffer {
public:
    // Throws std::invalid_argument for a capacity below 1.
    explicit CircBuffer(int capacity);
    virtual ~CircBuffer();
    CircBuffer(const CircBuffer&) = delete;
    CircBuffer& operator=(const CircBuffer&) = delete;

    // Empties and reopens the buffer. Does not touch the event: a waiting taker still
    // waits for the next Put or Close.
    void Reset();

    // With `takeLock` false the caller already holds `lock` (only this class can).
    int FreeSpace(bool takeLock = true);
    int Fill(bool takeLock = true);

    // Stores all `n` bytes or nothing; returns the free space left. Throws
    // FIFOException kTooLarge, kFull or kBadArgument, and the buffer is then unchanged.
    int Put(const char* bytes, int n);

    // Copies up to `n` bytes into `destination` (removing them unless `peek`) and sets
    // `n` to the count copied. Returns the bytes still stored while open, 0 once
    // closed. A take that finds the open buffer empty returns n = 0 only after the next
    // Put or Close; the caller then calls again for the data. A take that got bytes, a
    // take on a closed buffer and a take of `n` <= 0 (n := 0) never wait.
    int Take(char* destination, int& n, bool peek = false);

    // Takers stop waiting, now and from now on; Put and Take still work.
    void Close();

    int Capacity() const { return capacity; }
    bool IsOpen();
    // Positions, for checks of the ring's arithmetic.
    int ReadPos();
    int WritePos();

private:
    const int capacity;
    std::unique_ptr<char[]> data;
    int readPos = 0;
    // May equal `capacity`; the next put then continues at 0.
    int writePos = 0;
    int fill = 0;
    int open = 1;
    platform::Event dataEvent{true, false};
    platform::CriticalSection lock;
};
