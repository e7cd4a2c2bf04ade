// The packet queue between the session's writes and the tunnel's writer thread: the
// session pushes each write as an owned block, the writer pops them all and sends
// them as one.
//
// Threads: RawPacket is not shared while in use. RawPacketQueue is pushed by session
// threads and drained by the writer thread; `lock` (recursive) guards the list. The
// drainer holds it across a whole drain with Lock()/Unlock() so the drained blocks
// form one contiguous sequence.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>

#include "platform/Sync.h"

class RawPacket {
public:
    // Takes ownership of `block`, a block from malloc (it is released with free). A
    // negative length throws std::invalid_argument after freeing the block.
    RawPacket(void* block, int length);
    // A packet holding a copy of `length` bytes (std::invalid_argument for a negative
    // length or null bytes with a positive length; std::bad_alloc when out of memory).
    static std::unique_ptr<RawPacket> CopyOf(const void* bytes, int length);
    virtual ~RawPacket();
    RawPacket(const RawPacket&) = delete;
    RawPacket& operator=(const RawPacket&) = delete;

    int Length() const { return length; }
    const char* Data() const { return data; }

private:
    int length;
    char* data;
};

class RawPacketQueue {
public:
    RawPacketQueue();
    // Deletes every packet still queued.
    virtual ~RawPacketQueue();
    RawPacketQueue(const RawPacketQueue&) = delete;
    RawPacketQueue& operator=(const RawPacketQueue&) = delete;

    // Appends at the tail; returns the number of packets queued afterwards. A null
    // packet is not queued.
    int Push(std::unique_ptr<RawPacket> packet);
    // Removes the head into `packet` (null when the queue was empty); returns the
    // number of packets left.
    int Pop(std::unique_ptr<RawPacket>& packet);
    // Takes no lock: a hint for the drainer, exact only while it holds Lock().
    bool IsEmpty() const { return count.load() == 0; }
    void Lock() { lock.Enter(); }
    void Unlock() { lock.Leave(); }

private:
    std::list<std::unique_ptr<RawPacket>> packets;
    // Mirrors packets.size() so IsEmpty can be asked without the lock.
    std::atomic<std::size_t> count{0};
    platform::CriticalSection lock;
};
