#include "platform/qt/TextConversion.h"

#include <cstdint>

namespace platform::qt {

std::string Utf8FromLatin1(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size() + latin1.size() / 8);
    for (const char c : latin1) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

namespace {

// Decodes one well-formed UTF-8 sequence at text[i]; returns its length, 0 if the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t DecodeOne(const std::string& text, std::size_t i, std::uint32_t& codePoint) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - i < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (at(i + k) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    codePoint = value;
    return length;
}

}  // namespace

std::string Latin1FromUtf8(const std::string& utf8, std::size_t maxBytes) {
    std::string out;
    out.reserve(utf8.size() < maxBytes ? utf8.size() : maxBytes);
    std::size_t i = 0;
    while (i < utf8.size() && out.size() < maxBytes) {
        std::uint32_t codePoint = 0;
        const std::size_t length = DecodeOne(utf8, i, codePoint);
        if (length == 0) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.push_back(codePoint <= 0xFF ? static_cast<char>(codePoint) : '?');
        i += length;
    }
    return out;
}

}  // namespace platform::qt
