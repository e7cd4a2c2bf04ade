// The one bounded big-endian reader for bytes that come from a peer: the session's
// messages and every rectangle decoder read through it, and a read that cannot be
// satisfied throws instead of returning short, so nothing is ever read past the data.
// Also the big-endian loads and stores that parse or build a block already in memory
// (hot loops read a whole block through the reader, then take fields with these).
//
// Threads: a reader belongs to the thread that reads with it; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace platform {

// Bytes from a peer that cannot be followed: the exchange they belong to ends.
class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A read past the end of the bytes there are.
class ShortRead : public DataError {
public:
    ShortRead() : DataError("Short read") {}
};

// Fields of a block in memory; the block's bytes must be there (read through a reader).
inline std::uint16_t LoadBE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t LoadBE32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline std::uint64_t LoadBE64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void StoreBE16(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 8);
    out[1] = static_cast<std::uint8_t>(v);
}

inline void StoreBE32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

// A source of bytes: a socket (the session's) or memory.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Reads exactly n bytes or throws (never returns short).
    virtual void ReadExact(void* buffer, std::size_t n) = 0;
    // Reads and drops n bytes in bounded pieces.
    void Skip(std::uint64_t n);
    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
};

// Reads from memory; throws ShortRead at the end.
class BufferReader : public ByteReader {
public:
    BufferReader(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    void ReadExact(void* buffer, std::size_t n) override;
    // The next n bytes in place, without a copy.
    const std::uint8_t* Bytes(std::size_t n);
    std::size_t Remaining() const { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace platform
