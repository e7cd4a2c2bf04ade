/*
 * Converts text between the program's Latin-1 bytes and the desktop's UTF-8. One direction is
 * lossless; the other direction replaces what Latin-1 cannot hold with '?' and stops at a byte
 * limit.
 */
#include "platform/qt/TextConversion.h"

#include <cstdint>

#include "platform/Utf8.h"

namespace platform::qt {

std::string Utf8FromLatin1(const std::string& latin1) {
    std::string out;
    // Bytes from 0x80 upward take two UTF-8 bytes, so the extra eighth reserved is only a first
    // guess for the growth.
    out.reserve(latin1.size() + latin1.size() / 8);
    for (const char c : latin1) {
        AppendUtf8(out, static_cast<unsigned char>(c));
    }
    return out;
}

std::string Latin1FromUtf8(const std::string& utf8, std::size_t maxBytes) {
    std::string out;
    out.reserve(utf8.size() < maxBytes ? utf8.size() : maxBytes);
    std::size_t i = 0;
    while (i < utf8.size() && out.size() < maxBytes) {
        std::uint32_t codePoint = 0;
        // A length of 0 means the bytes at i are not well-formed. A single '?' replaces one byte,
        // and decoding resumes at the next byte.
        const std::size_t length = DecodeUtf8At(utf8, i, codePoint);
        if (length == 0) {
            out.push_back('?');
            ++i;
            continue;
        }
        // Example: "é" (C3 A9) becomes the single byte 0xE9, and "€" (E2 82 AC) becomes '?'. Each
        // step adds one byte, so the output stops exactly at maxBytes.
        out.push_back(codePoint <= 0xFF ? static_cast<char>(codePoint) : '?');
        i += length;
    }
    return out;
}

}  // namespace platform::qt
