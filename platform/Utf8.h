// UTF-8, the desktop's encoding of text: one encoder and one strict decoder for the
// places where text crosses between the desktop (UTF-8) and the program (Latin-1 bytes,
// keysyms, code points).
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Appends the code point as UTF-8; values past U+10FFFF append nothing.
void AppendUtf8(std::string& out, std::uint32_t codePoint);
// Decodes the one well-formed sequence at text[i]: its length, or 0 when the bytes there
// are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t DecodeUtf8At(const std::string& text, std::size_t i, std::uint32_t& codePoint);

}  // namespace platform
