/*
 * Implements the bounded reads: Skip and the integer reads all go through ReadExact, and
 * BufferReader serves ReadExact from memory by handing out in-place spans with Bytes, which throws
 * ShortRead rather than read past size_.
 */
#include "platform/ByteReader.h"

#include <algorithm>

namespace platform {

void ByteReader::Skip(std::uint64_t n) {
    std::uint8_t scratch[16384];
    while (n > 0) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
        ReadExact(scratch, piece);
        n -= piece;
    }
}

std::uint8_t ByteReader::U8() {
    std::uint8_t b;
    ReadExact(&b, 1);
    return b;
}

std::uint16_t ByteReader::U16() {
    std::uint8_t b[2];
    ReadExact(b, 2);
    return LoadBE16(b);
}

std::uint32_t ByteReader::U32() {
    std::uint8_t b[4];
    ReadExact(b, 4);
    return LoadBE32(b);
}

void BufferReader::ReadExact(void* buffer, std::size_t n) {
    const std::uint8_t* p = Bytes(n);
    if (n > 0) {
        std::memcpy(buffer, p, n);
    }
}

const std::uint8_t* BufferReader::Bytes(std::size_t n) {
    // Comparing n with size_ - pos_ cannot overflow as pos_ + n could; on failure pos_ moves to
    // the end, so later non-empty reads fail too.
    if (n > size_ - pos_) {
        pos_ = size_;
        throw ShortRead();
    }
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
}

}  // namespace platform
