/*
 * Fixed-capacity ring of bytes under one critical section, with an event that wakes a taker
 * waiting for data. Put stores all bytes or throws FIFOException, then sets the event. Take copies
 * up to the asked count, optionally without consuming, and waits once when the buffer is empty and
 * open. Close clears the open flag and sets the event, so a waiting taker returns.
 */
#include "net/CircBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/Debug.h"

namespace {

const char* FifoMessage(int kind) {
    switch (kind) {
        case FIFOException::kTooLarge:
            return "Buffer insufficiente.";
        case FIFOException::kFull:
            return "Buffer pieno.";
        default:
            return "Eccezione FIFO sconosciuta";
    }
}

}  // namespace

FIFOException::FIFOException(int kind) : kind(kind), message(FifoMessage(kind)) {}

FIFOException::~FIFOException() = default;

CircBuffer::CircBuffer(int capacity) : capacity(capacity) {
    if (capacity < 1) {
        throw std::invalid_argument("CircBuffer capacity must be positive");
    }
    data = std::make_unique<char[]>(static_cast<size_t>(capacity));
    Reset();
}

CircBuffer::~CircBuffer() = default;

void CircBuffer::Reset() {
    platform::CriticalSectionGuard guard(lock);
    readPos = 0;
    writePos = 0;
    fill = 0;
    open = 1;
    std::memset(data.get(), 0, static_cast<size_t>(std::min(capacity, 4)));
}

int CircBuffer::FreeSpace(bool takeLock) {
    if (!takeLock) {
        return capacity - fill;
    }
    platform::CriticalSectionGuard guard(lock);
    return capacity - fill;
}

int CircBuffer::Fill(bool takeLock) {
    if (!takeLock) {
        return fill;
    }
    platform::CriticalSectionGuard guard(lock);
    return fill;
}

int CircBuffer::Put(const char* bytes, int n) {
    if (n < 0 || (n > 0 && bytes == nullptr)) {
        throw FIFOException(FIFOException::kBadArgument);
    }
    // All or nothing: a block larger than the buffer throws kTooLarge, one larger than the free
    // space throws kFull, and either way nothing is stored.
    if (n > capacity) {
        throw FIFOException(FIFOException::kTooLarge);
    }
    platform::CriticalSectionGuard guard(lock);
    if (n > capacity - fill) {
        throw FIFOException(FIFOException::kFull);
    }
    // Differences, not sums: nothing here can pass INT_MAX whatever the capacity.
    int room = capacity - writePos;
    // writePos may equal capacity after an exact fill; room is then 0 and the else branch starts
    // at 0. For example, capacity 10, writePos 8, n 5: 2 bytes go to 8..9 and 3 to 0..2, and
    // writePos becomes 3.
    if (n <= room) {
        std::memcpy(data.get() + writePos, bytes, static_cast<size_t>(n));
        writePos += n;
    } else {
        std::memcpy(data.get() + writePos, bytes, static_cast<size_t>(room));
        std::memcpy(data.get(), bytes + room, static_cast<size_t>(n - room));
        writePos = n - room;
    }
    fill += n;
    int free = capacity - fill;
    dataEvent.Set();
    return free;
}

// n is the requested count on entry and the taken count on return. The result is the stored count
// after the take, or 0 once closed.
int CircBuffer::Take(char* destination, int& n, bool peek) {
    int wanted = n;
    n = 0;
    int remembered = 0;
    bool wait = false;
    {
        platform::CriticalSectionGuard guard(lock);
        // Nothing asked for: resetting the event here could strand a waiter while
        // bytes are stored, so return at once.
        if (wanted <= 0 || destination == nullptr) {
            return open != 0 ? fill : 0;
        }
        // For example, capacity 10, readPos 8, fill 5, wanted 4: k is 4, first is 2 from 8..9,
        // then two bytes from 0..1. readPos becomes 4 - 2 = 2 and fill 1; a peek leaves both
        // alone.
        int k = std::min(wanted, fill);
        int first = std::min(k, capacity - readPos);
        std::memcpy(destination, data.get() + readPos, static_cast<size_t>(first));
        std::memcpy(destination + first, data.get(), static_cast<size_t>(k - first));
        if (!peek) {
            readPos = k < capacity - readPos ? readPos + k : k - (capacity - readPos);
            fill -= k;
        }
        n = k;
        if (k > 0) {
            char text[48];
            std::snprintf(text, sizeof text, "Ho letto %d bytes\n", k);
            platform::OutputDebugString(text);
        } else if (open != 0) {
            // Only an empty take of an open buffer waits: a take that got bytes must
            // not, since another taker may have reset the event in the meantime, and a
            // closed buffer must never block.
            dataEvent.Reset();
            wait = true;
        }
        remembered = fill;
    }
    // The wait runs outside the lock so Put and Close can get in. The taker then returns with n 0
    // and must take again.
    if (wait) {
        dataEvent.Wait();
    }
    platform::CriticalSectionGuard guard(lock);
    // A Close during the wait gives 0. A closed buffer still hands out stored bytes through n.
    return open != 0 ? remembered : 0;
}

void CircBuffer::Close() {
    platform::CriticalSectionGuard guard(lock);
    open = 0;
    dataEvent.Set();
}

bool CircBuffer::IsOpen() {
    platform::CriticalSectionGuard guard(lock);
    return open != 0;
}

int CircBuffer::ReadPos() {
    platform::CriticalSectionGuard guard(lock);
    return readPos;
}

int CircBuffer::WritePos() {
    platform::CriticalSectionGuard guard(lock);
    return writePos;
}
