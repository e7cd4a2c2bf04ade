// The clipboard's text crossing between the program (Latin-1) and the desktop (UTF-8).
#include <gtest/gtest.h>

#include <string>

#include "platform/qt/TextConversion.h"

namespace {

using platform::qt::Latin1FromUtf8;
using platform::qt::Utf8FromLatin1;

TEST(TextConversion, Latin1BecomesUtf8AndComesBackWhole) {
    std::string every;
    for (int b = 0; b < 256; ++b) {
        every.push_back(static_cast<char>(b));
    }
    const std::string utf8 = Utf8FromLatin1(every);
    // Bytes 0 to 127 stay one byte each and bytes 128 to 255 become two bytes each, so the 256
    // inputs give 128 + 256 = 384 bytes.
    EXPECT_EQ(utf8.size(), 128u + 2u * 128u);
    EXPECT_EQ(Utf8FromLatin1("caf\xE9"), "caf\xC3\xA9");
    // The limit of 1 << 20 is far above the 256 characters, so nothing is cut and every byte value
    // must come back unchanged.
    EXPECT_EQ(Latin1FromUtf8(utf8, 1 << 20), every);
}

TEST(TextConversion, WhatLatin1CannotHoldBecomesAQuestionMark) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string latin1;
    };
    // Each byte that cannot start or continue a valid sequence gives its own '?', so an overlong
    // or out-of-range sequence yields one '?' per byte.
    const Case cases[] = {
        {"euro sign (3 bytes)", "5\xE2\x82\xAC", "5?"},
        {"emoji (4 bytes)",
         "a\xF0\x9F\x98\x80"
         "b",
         "a?b"},
        {"stray continuation byte",
         "a\x80"
         "b",
         "a?b"},
        {"truncated sequence at the end", "a\xC3", "a?"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"encoded surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"invalid lead byte",
         "\xFF"
         "x",
         "?x"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Latin1FromUtf8(c.utf8, 1 << 20), c.latin1) << c.name;
    }
}

TEST(TextConversion, TheDesktopsTextIsCutAtTheLimit) {
    EXPECT_EQ(Latin1FromUtf8(std::string(100, 'x'), 10), std::string(10, 'x'));
    // The limit counts Latin-1 characters, not input bytes: six UTF-8 bytes holding three
    // characters with limit 2 give two.
    EXPECT_EQ(Latin1FromUtf8("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xE9\xE9");
}

}  // namespace
