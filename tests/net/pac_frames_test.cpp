// The answer of the PAC engine's process: whatever it writes (it runs a script from the
// network), the viewer takes only a well-formed answer that fits its buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/PacEngine.h"
#include "net/PacFrames.h"

namespace {

// The first four bytes, taken from the real encoder, carry the code; the length and the text after
// them are written by hand, so they can disagree with each other.
std::string Frame(int code, const std::string& lengthAndText) {
    std::string header = EncodePacAnswer(code, nullptr).substr(0, 4);
    return header + lengthAndText;
}

// Four bytes, most significant first, so 6 gives 00 00 00 06 and 0xFFFFFFFF gives four 0xff bytes.
std::string Length(std::uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
}

TEST(PacFramesTest, AnswersAreTakenOnlyWhenWellFormed) {
    struct Case {
        const char* name;
        std::string bytes;
        // The size given to the decoder counts the terminating zero, so "abc" fits in 4 and "abcd"
        // needs 5.
        int size;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"an answer", EncodePacAnswer(kPacOk, "PROXY p:8080"), 64, kPacOk, "PROXY p:8080"},
        {"an empty answer", EncodePacAnswer(kPacOk, ""), 64, kPacOk, ""},
        {"the longest that fits", EncodePacAnswer(kPacOk, "abc"), 4, kPacOk, "abc"},
        {"one byte too long", EncodePacAnswer(kPacOk, "abcd"), 4, kPacTooLong, ""},
        {"the engine's failure", EncodePacAnswer(kPacFailed, "ignored"), 64, kPacFailed, ""},
        {"the engine's own too long", EncodePacAnswer(kPacTooLong, nullptr), 64, kPacTooLong, ""},
        {"nothing", "", 64, kPacFailed, ""},
        {"half a header", std::string("\0\0\0\0\0", 5), 64, kPacFailed, ""},
        {"an unknown code", Frame(7, Length(0)), 64, kPacFailed, ""},
        {"a failure with text", Frame(kPacFailed, Length(2) + "ab"), 64, kPacFailed, ""},
        {"text shorter than said", Frame(kPacOk, Length(5) + "abc"), 64, kPacFailed, ""},
        {"text longer than said", Frame(kPacOk, Length(2) + "abc"), 64, kPacFailed, ""},
        {"a length of 2^32-1", Frame(kPacOk, Length(0xFFFFFFFFu) + "abc"), 64, kPacFailed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight 'Z' bytes past the given size act as a guard: the last check below fails if the
        // decoder writes beyond size.
        std::string buffer(static_cast<std::size_t>(c.size) + 8, 'Z');
        EXPECT_EQ(DecodePacAnswer(c.bytes, buffer.data(), c.size), c.code);
        // Each refused answer must still leave an empty string in the buffer, even when the engine
        // sent text along with its code.
        EXPECT_STREQ(buffer.c_str(), c.text);
        EXPECT_EQ(buffer.substr(static_cast<std::size_t>(c.size)), std::string(8, 'Z'));
    }
}

TEST(PacFramesTest, RequestsOutsideTheLimitsAreRefused) {
    // A request is a fixed header holding the text's length and the answer size, followed by the
    // script text itself.
    const std::string request = EncodePacRequest("var a;", 256);
    std::uint32_t textLength = 0;
    std::uint32_t answerSize = 0;
    ASSERT_TRUE(DecodePacRequestHeader(reinterpret_cast<const std::uint8_t*>(request.data()),
                                       textLength, answerSize));
    EXPECT_EQ(textLength, 6u);
    EXPECT_EQ(answerSize, 256u);
    EXPECT_EQ(request.substr(kPacHeaderSize), "var a;");
    // Each header is two big-endian lengths: text one byte past kMaxPacText, an answer size of
    // zero, and an answer size one past kMaxPacAnswerSize.
    const std::string headers[] = {Length(kMaxPacText + 1) + Length(256), Length(6) + Length(0),
                                   Length(6) + Length(kMaxPacAnswerSize + 1)};
    for (const std::string& header : headers) {
        EXPECT_FALSE(DecodePacRequestHeader(reinterpret_cast<const std::uint8_t*>(header.data()),
                                            textLength, answerSize));
    }
}

}  // namespace
