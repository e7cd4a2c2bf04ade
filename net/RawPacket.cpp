/*
 * Owns malloc'ed byte blocks as packets and keeps them in a locked FIFO list. CopyOf copies the
 * caller's bytes into a fresh block that the packet frees when it is destroyed. Push and Pop move
 * packets into and out of the queue under its lock, and each one updates the atomic count so that
 * IsEmpty can be asked without the lock.
 */
#include "net/RawPacket.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Sizes above INT_MAX are reported as INT_MAX, because the queue's methods return int.
int Clamped(std::size_t value) {
    return value > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

}  // namespace

RawPacket::RawPacket(void* block, int length) : length(length), data(static_cast<char*>(block)) {
    // A throwing constructor never runs the destructor, so the block must be freed here or it
    // would leak.
    if (length < 0) {
        std::free(block);
        throw std::invalid_argument("RawPacket length is negative");
    }
}

std::unique_ptr<RawPacket> RawPacket::CopyOf(const void* bytes, int length) {
    if (length < 0 || (length > 0 && bytes == nullptr)) {
        throw std::invalid_argument("RawPacket copy of a bad block");
    }
    // One byte at least, so that an empty packet still owns a real block.
    void* block = std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    if (length > 0) {
        std::memcpy(block, bytes, static_cast<std::size_t>(length));
    }
    return std::make_unique<RawPacket>(block, length);
}

RawPacket::~RawPacket() {
    std::free(data);
}

RawPacketQueue::RawPacketQueue() = default;

RawPacketQueue::~RawPacketQueue() {
    platform::CriticalSectionGuard guard(lock);
    packets.clear();
    count = 0;
}

int RawPacketQueue::Push(std::unique_ptr<RawPacket> packet) {
    platform::CriticalSectionGuard guard(lock);
    if (packet != nullptr) {
        packets.push_back(std::move(packet));
        count = packets.size();
    }
    return Clamped(packets.size());
}

int RawPacketQueue::Pop(std::unique_ptr<RawPacket>& packet) {
    platform::CriticalSectionGuard guard(lock);
    // Reset first, so the caller ends up with null on an empty queue, and any packet it still held
    // is freed.
    packet.reset();
    if (!packets.empty()) {
        packet = std::move(packets.front());
        packets.pop_front();
        count = packets.size();
    }
    return Clamped(packets.size());
}
