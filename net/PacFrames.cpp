/*
 * Builds and checks the frames between the viewer and its PAC engine process. Each frame opens
 * with an 8-byte header of two big-endian words: a request carries the text's length and the
 * answer buffer's size, then the text. An answer carries the engine's code and the text's length,
 * then text only when the code is kPacOk.
 */
#include "net/PacFrames.h"

#include <cstring>

#include "net/PacEngine.h"
#include "platform/ByteReader.h"

std::string EncodePacRequest(const std::string& text, std::uint32_t answerSize) {
    std::string frame(kPacHeaderSize, '\0');
    auto* header = reinterpret_cast<std::uint8_t*>(frame.data());
    platform::StoreBE32(header, static_cast<std::uint32_t>(text.size()));
    platform::StoreBE32(header + 4, answerSize);
    return frame + text;
}

bool DecodePacRequestHeader(const std::uint8_t* header, std::uint32_t& textLength,
                            std::uint32_t& answerSize) {
    textLength = platform::LoadBE32(header);
    answerSize = platform::LoadBE32(header + 4);
    // A zero answer size is refused because the buffer must hold at least the zero byte.
    return textLength <= kMaxPacText && answerSize > 0 && answerSize <= kMaxPacAnswerSize;
}

std::string EncodePacAnswer(int code, const char* answer) {
    // Any code but kPacOk gets a length of zero, so an error frame carries no text even when
    // `answer` is given.
    const std::size_t length = code == kPacOk && answer != nullptr ? std::strlen(answer) : 0;
    std::string frame(kPacHeaderSize, '\0');
    auto* header = reinterpret_cast<std::uint8_t*>(frame.data());
    // A negative code goes out as its two's-complement word: -23 becomes 0xFFFFFFE9, and
    // DecodePacAnswer casts it back to -23.
    platform::StoreBE32(header, static_cast<std::uint32_t>(code));
    platform::StoreBE32(header + 4, static_cast<std::uint32_t>(length));
    frame.append(answer != nullptr ? answer : "", length);
    return frame;
}

int DecodePacAnswer(const std::string& bytes, char* result, int size) {
    if (result == nullptr || size <= 0) {
        return kPacFailed;
    }
    result[0] = '\0';
    try {
        platform::BufferReader reader(bytes.data(), bytes.size());
        const int code = static_cast<int>(reader.U32());
        const std::uint32_t length = reader.U32();
        const bool known = code == kPacOk || code == kPacNoRuntime || code == kPacNoContext ||
                           code == kPacTooLong || code == kPacFailed;
        // The text is the rest of the frame, exactly, and only an answer has one.
        if (!known || static_cast<std::uint64_t>(length) + kPacHeaderSize != bytes.size() ||
            (code != kPacOk && length != 0)) {
            return kPacFailed;
        }
        if (code != kPacOk) {
            return code;
        }
        // The text needs one more byte for its zero: with `size` 10, a length of 9 fits and a
        // length of 10 is kPacTooLong.
        if (static_cast<std::uint64_t>(length) >= static_cast<std::uint64_t>(size)) {
            return kPacTooLong;
        }
        reader.ReadExact(result, length);
        result[length] = '\0';
        return kPacOk;
    } catch (const platform::DataError&) {
        // Every failure leaves `result` empty, as the header promises.
        result[0] = '\0';
        return kPacFailed;
    }
}
