// The one bounded big-endian reader for bytes received from a server: every read is
// checked against the bytes that are there, and a short read throws, so a message
// body is never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rfb/Exceptions.h"

class WireReader {
public:
    WireReader(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}

    std::uint8_t U8() { return *Take(1); }
    std::uint16_t U16() {
        const std::uint8_t* p = Take(2);
        return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    }
    std::uint32_t U32() {
        const std::uint8_t* p = Take(4);
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
               (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    }
    const std::uint8_t* Bytes(std::size_t n) { return Take(n); }
    std::size_t Remaining() const { return size_ - pos_; }

private:
    const std::uint8_t* Take(std::size_t n) {
        if (n > size_ - pos_) {
            throw WarningException("Short message from server.");
        }
        const std::uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

inline void PutU32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}
