// The tunnel's byte ring and packet queue: the ring's arithmetic at its edges, its two
// refusals, peeking, the waits of an empty take, and threads that must never lose a
// wake-up; the queue's order, counts and ownership under concurrent pushers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/CircBuffer.h"
#include "net/RawPacket.h"

namespace {

using namespace std::chrono_literals;

// Letters cycling from 'a', shifted by seed: Pattern(12, 5) starts at 'f', and Pattern(n, k)
// equals the n bytes of a longer Pattern from position k on.
std::string Pattern(int n, int seed = 0) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s.push_back(static_cast<char>('a' + (i + seed) % 26));
    }
    return s;
}

// Take writes back into n how many bytes it copied; the string is cut to that count.
std::string TakeString(CircBuffer& ring, int n, bool peek = false) {
    std::string out(static_cast<size_t>(n), '\0');
    ring.Take(out.data(), n, peek);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Returns the kind of a refused put, or 0 when the ring took the bytes.
int PutKind(CircBuffer& ring, const std::string& bytes, int n) {
    try {
        ring.Put(bytes.data(), n);
    } catch (const FIFOException& e) {
        return e.kind;
    }
    return 0;
}

TEST(CircBuffer, AFullPutAndAFullTakeMeetAtTheEdges) {
    CircBuffer ring(16);
    // Put returns the free space left: 16 bytes into a ring of 16 leave 0.
    EXPECT_EQ(ring.Put(Pattern(16).data(), 16), 0);
    // A full put leaves the write position at 16, one past the last slot; it goes back to 0 only
    // on the next put.
    EXPECT_EQ(ring.WritePos(), 16);
    EXPECT_EQ(ring.FreeSpace(), 0);
    int n = 16;
    std::string out(16, '\0');
    EXPECT_EQ(ring.Take(out.data(), n), 0);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(out, Pattern(16));
    // The read position, unlike the write position, is already back at 0 after reading the last
    // slot.
    EXPECT_EQ(ring.ReadPos(), 0);
    EXPECT_EQ(ring.Fill(), 0);
    // The write position at the end continues at 0.
    EXPECT_EQ(ring.Put("xyz", 3), 13);
    EXPECT_EQ(ring.WritePos(), 3);
    EXPECT_EQ(TakeString(ring, 3), "xyz");
}

TEST(CircBuffer, RefusedPutsThrowTheirKindAndChangeNothing) {
    CircBuffer ring(16);
    const std::string big = Pattern(17);
    // 17 bytes can never fit a ring of 16, so this is kTooLarge even when the ring is empty.
    EXPECT_EQ(PutKind(ring, big, 17), FIFOException::kTooLarge);
    EXPECT_STREQ(FIFOException(1).message, "Buffer insufficiente.");

    ring.Put(big.data(), 7);
    // 10 bytes would fit the ring's 16 but not the 9 left after 7 stored, so this is kFull and
    // nothing is written.
    EXPECT_EQ(PutKind(ring, big, 10), FIFOException::kFull);
    EXPECT_STREQ(FIFOException(2).message, "Buffer pieno.");
    EXPECT_EQ(ring.Fill(), 7);
    EXPECT_EQ(ring.WritePos(), 7);

    EXPECT_EQ(PutKind(ring, big, -1), FIFOException::kBadArgument);
    // The smallest int is refused like -1, with no overflow in the check.
    EXPECT_EQ(PutKind(ring, big, -2147483647 - 1), FIFOException::kBadArgument);
    // kBadArgument has no text of its own and shares the message of an unknown kind 0.
    EXPECT_STREQ(FIFOException(FIFOException::kBadArgument).message, "Eccezione FIFO sconosciuta");
    EXPECT_STREQ(FIFOException(0).message, "Eccezione FIFO sconosciuta");
    EXPECT_EQ(ring.Fill(), 7);
    // A take of 16 returns only the 7 stored bytes.
    EXPECT_EQ(TakeString(ring, 16), big.substr(0, 7));

    EXPECT_THROW(CircBuffer(0), std::invalid_argument);
    EXPECT_THROW(CircBuffer(-5), std::invalid_argument);
}

TEST(CircBuffer, WrappedBytesComeOutInOrderAndPeekingLeavesThem) {
    CircBuffer ring(16);
    // After 12 in and 10 out, the read position is 10, the write position 12 and the fill 2.
    ring.Put(Pattern(12).data(), 12);
    EXPECT_EQ(TakeString(ring, 10), Pattern(10));
    const std::string wrapped = Pattern(12, 5);
    // 4 bytes fill slots 12 to 15 and 8 go to slots 0 to 7; 16 minus 14 stored leaves 2 free, and
    // the write position is 8.
    EXPECT_EQ(ring.Put(wrapped.data(), 12), 2);
    EXPECT_EQ(ring.WritePos(), 8);

    // A peek reads across the end but leaves the read position and the fill as they were.
    EXPECT_EQ(TakeString(ring, 14, true), Pattern(12).substr(10) + wrapped);
    EXPECT_EQ(ring.ReadPos(), 10);
    EXPECT_EQ(ring.Fill(), 14);

    EXPECT_EQ(TakeString(ring, 5), Pattern(12).substr(10) + wrapped.substr(0, 3));
    // 5 bytes from position 10 leave the read position at 15.
    EXPECT_EQ(ring.ReadPos(), 15);
    // A take that crosses the end from inside the last slot.
    EXPECT_EQ(TakeString(ring, 9), wrapped.substr(3));
    EXPECT_EQ(ring.ReadPos(), 8);
    EXPECT_EQ(ring.Fill(), 0);
}

TEST(CircBuffer, AnEmptyTakeWaitsForThePutThenReturnsNothing) {
    CircBuffer ring(32);
    std::atomic<bool> returned{false};
    int taken = -1;
    auto taker = std::async(std::launch::async, [&] {
        char out[8];
        int n = sizeof out;
        // On an empty ring Take blocks until a Put, then returns with n set to 0 without taking
        // those bytes.
        int left = ring.Take(out, n);
        taken = n;
        returned = true;
        return left;
    });
    // 100 ms in which the taker must still be waiting.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned.load());
    ring.Put("abc", 3);
    ASSERT_EQ(taker.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(taker.get(), 0);
    EXPECT_EQ(taken, 0);
    // The bytes whose arrival woke the taker are still there for the next take.
    EXPECT_EQ(TakeString(ring, 8), "abc");
}

TEST(CircBuffer, CloseReleasesAWaiterAndLaterTakesNeverWait) {
    CircBuffer ring(32);
    auto taker = std::async(std::launch::async, [&] {
        char out[8];
        int n = sizeof out;
        return ring.Take(out, n);
    });
    std::this_thread::sleep_for(50ms);
    // Close wakes the blocked taker, which returns 0.
    ring.Close();
    ASSERT_EQ(taker.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(taker.get(), 0);

    // Closed: still stores and hands out bytes, reports 0 left, and never blocks.
    ring.Put("hello", 5);
    int n = 2;
    char out[8];
    // An open ring returns the bytes still stored after a take, as the zero-length take below
    // shows; a closed one reports 0 even with 3 bytes left.
    EXPECT_EQ(ring.Take(out, n), 0);
    EXPECT_EQ(n, 2);
    n = 8;
    EXPECT_EQ(ring.Take(out, n), 0);
    EXPECT_EQ(n, 3);
    n = 8;
    // Closed and empty: returns at once with n set to 0 instead of waiting.
    EXPECT_EQ(ring.Take(out, n), 0);
    EXPECT_EQ(n, 0);
}

TEST(CircBuffer, ATakeOfNothingNeverWaitsEvenWithBytesStored) {
    CircBuffer ring(8);
    ring.Put("ab", 2);
    char out[4];
    int n = 0;
    // A take of nothing returns the 2 stored bytes at once without waiting.
    EXPECT_EQ(ring.Take(out, n), 2);
    n = -3;
    // A negative count is treated as nothing and written back as 0.
    EXPECT_EQ(ring.Take(out, n), 2);
    EXPECT_EQ(n, 0);
    // The event must still be signalled for the stored bytes.
    EXPECT_EQ(TakeString(ring, 4), "ab");
}

// Runs `body` on its own thread and fails (closing the ring to free it) when it has not
// finished in time: a lost wake-up shows as this time-out, not as a hung test.
void FinishesWithin(CircBuffer& ring, std::chrono::seconds limit, std::future<void> body) {
    if (body.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "a taker is still waiting: a wake-up was lost";
        // Closing the ring releases the stuck taker, so the get below returns instead of hanging.
        ring.Close();
    }
    // Rethrows anything the body threw.
    body.get();
}

TEST(CircBuffer, ProducerAndConsumerLoseNoWakeUp) {
    CircBuffer ring(64);
    const int total = 200000;
    std::string received;
    auto consumer = std::async(std::launch::async, [&] {
        // 37 bytes against a ring of 64, so takes and puts split at ever-changing offsets and
        // cross the end often.
        char out[37];
        // IsOpen lets the consumer leave when the producer closes the ring after an unexpected
        // refusal.
        while (static_cast<int>(received.size()) < total && ring.IsOpen()) {
            int n = sizeof out;
            ring.Take(out, n);
            received.append(out, static_cast<size_t>(n));
        }
    });
    std::mt19937 random(7);
    int sent = 0;
    while (sent < total) {
        // Chunks of 1 to 40 bytes from a fixed seed, so every run sends the same sequence.
        int chunk = std::min(total - sent, static_cast<int>(random() % 40) + 1);
        std::string bytes = Pattern(chunk, sent);
        try {
            ring.Put(bytes.data(), chunk);
            sent += chunk;
        } catch (const FIFOException& e) {
            // kFull means the consumer has not caught up: the same chunk is retried, since sent
            // grows only on success.
            if (e.kind != FIFOException::kFull) {
                ADD_FAILURE() << "put refused with kind " << e.kind;
                ring.Close();
                break;
            }
            std::this_thread::yield();
        }
    }
    FinishesWithin(ring, 20s, std::move(consumer));
    // Every byte must arrive exactly once and in order.
    EXPECT_EQ(received, Pattern(total));
}

TEST(CircBuffer, ATakerThatGotBytesReturnsWhileAnotherEmptiesTheEvent) {
    // Takers race for each single byte; the winner must come back at once even when a
    // loser resets the event between the winner's take and its wait.
    CircBuffer ring(4);
    const int rounds = 10000;
    std::atomic<int> delivered{0};
    std::atomic<bool> stop{false};
    auto taker = [&] {
        char byte;
        while (!stop) {
            int n = 1;
            ring.Take(&byte, n);
            // Only the thread that got the byte sees n equal to 1; the others return with 0.
            if (n == 1) {
                ++delivered;
            }
        }
    };
    std::vector<std::thread> takers;
    for (int i = 0; i < 4; ++i) {
        takers.emplace_back(taker);
    }
    bool lost = false;
    for (int i = 0; i < rounds && !lost; ++i) {
        // The next byte goes in only after this one was delivered, so the ring never holds more
        // than one byte.
        ring.Put("x", 1);
        auto deadline = std::chrono::steady_clock::now() + 2s;
        // While delivered is not above i, the byte of round i has not been handed out yet.
        while (delivered.load() <= i) {
            if (std::chrono::steady_clock::now() > deadline) {
                lost = true;
                break;
            }
            std::this_thread::yield();
        }
    }
    stop = true;
    // Close wakes the takers still waiting, so the joins below return.
    ring.Close();
    for (auto& t : takers) {
        t.join();
    }
    EXPECT_FALSE(lost) << "a taker held its byte until the next put";
    // When a byte was lost the count is compared with itself, so only the first failure is
    // reported.
    EXPECT_EQ(delivered.load(), lost ? delivered.load() : rounds);
}

TEST(RawPacketQueue, PopsInPushOrderWithCountsAndEmptyPopsGiveNull) {
    RawPacketQueue queue;
    std::unique_ptr<RawPacket> packet;
    // An empty pop gives a null packet and reports 0 packets left.
    EXPECT_EQ(queue.Pop(packet), 0);
    EXPECT_EQ(packet, nullptr);
    EXPECT_TRUE(queue.IsEmpty());

    // Push returns the number of packets queued after it.
    EXPECT_EQ(queue.Push(RawPacket::CopyOf("one", 3)), 1);
    // A packet of zero bytes is queued like any other.
    EXPECT_EQ(queue.Push(RawPacket::CopyOf("", 0)), 2);
    // A null packet is not queued; the count stays 2.
    EXPECT_EQ(queue.Push(nullptr), 2);
    EXPECT_EQ(queue.Push(RawPacket::CopyOf("three", 5)), 3);
    EXPECT_FALSE(queue.IsEmpty());

    // Pop returns the packets left after it.
    EXPECT_EQ(queue.Pop(packet), 2);
    EXPECT_EQ(std::string(packet->Data(), packet->Length()), "one");
    EXPECT_EQ(queue.Pop(packet), 1);
    EXPECT_EQ(packet->Length(), 0);
    EXPECT_EQ(queue.Pop(packet), 0);
    EXPECT_EQ(std::string(packet->Data(), packet->Length()), "three");
    EXPECT_TRUE(queue.IsEmpty());

    // Left in the queue: freed by its destructor (the leak checker would see otherwise).
    queue.Push(RawPacket::CopyOf("left", 4));
    // A negative length is refused both by CopyOf and by the constructor.
    EXPECT_THROW(RawPacket::CopyOf("x", -1), std::invalid_argument);
    EXPECT_THROW(RawPacket(std::malloc(4), -1), std::invalid_argument);
}

TEST(RawPacketQueue, ADrainUnderTheLockKeepsEachPushersOrder) {
    RawPacketQueue queue;
    const int pushers = 4;
    const int each = 2000;
    std::vector<std::thread> threads;
    for (int p = 0; p < pushers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < each; ++i) {
                // Each packet carries its pusher and its sequence number within that pusher.
                int tag[2] = {p, i};
                queue.Push(RawPacket::CopyOf(tag, sizeof tag));
            }
        });
    }
    // The next sequence number expected from each pusher, starting at 0.
    std::map<int, int> next;
    int drained = 0;
    // A deadline keeps a lost packet from hanging the test.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (drained < pushers * each && std::chrono::steady_clock::now() < deadline) {
        // A quick check outside the lock, so the loop yields instead of locking while nothing is
        // queued.
        if (queue.IsEmpty()) {
            std::this_thread::yield();
            continue;
        }
        // All pops between Lock and Unlock drain whatever is queued in one batch.
        queue.Lock();
        std::unique_ptr<RawPacket> packet;
        // Pops and then tests; an empty queue gives a null packet and ends the batch.
        while (queue.Pop(packet), packet != nullptr) {
            int tag[2];
            if (packet->Length() != static_cast<int>(sizeof tag)) {
                ADD_FAILURE() << "packet of " << packet->Length() << " bytes";
                continue;
            }
            std::memcpy(tag, packet->Data(), sizeof tag);
            // Each pusher's packets must come out 0, 1, 2 and so on, whatever the interleaving
            // between pushers.
            EXPECT_EQ(tag[1], next[tag[0]]++);
            ++drained;
        }
        queue.Unlock();
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(drained, pushers * each);
}

}  // namespace
