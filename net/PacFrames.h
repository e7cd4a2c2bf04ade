// The frames between the viewer and its PAC engine process (the program qorview-pac,
// net/PacProgram.cpp): one request on the engine's standard input, the script's text
// and the size of the answer buffer; one answer on its standard output, the engine's
// code and the answer's text. Lengths are big-endian 32-bit words.
//
// The engine process runs a script from the network, so the viewer reads its answer as
// it reads any peer's: bounded, every field checked, anything malformed a failure.
//
// Threads: plain functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest script text a request may carry (scripts are fetched with a far smaller
// limit), and the largest answer buffer the engine process fills.
constexpr std::uint32_t kMaxPacText = 16 * 1024 * 1024;
constexpr std::uint32_t kMaxPacAnswerSize = 64 * 1024;
constexpr std::size_t kPacHeaderSize = 8;

// The request: the text's length, the answer buffer's size, the text.
std::string EncodePacRequest(const std::string& text, std::uint32_t answerSize);
// A request's header; false when a field is out of bounds (no text may follow then).
bool DecodePacRequestHeader(const std::uint8_t* header, std::uint32_t& textLength,
                            std::uint32_t& answerSize);

// The answer: the code (a two's-complement word), the text's length, the text (only
// with kPacOk).
std::string EncodePacAnswer(int code, const char* answer);
// The whole of what the engine process wrote, decoded into `result` (`size` bytes, the
// text with its zero byte): the engine's code, or kPacFailed for anything malformed
// (`result` is then empty).
int DecodePacAnswer(const std::string& bytes, char* result, int size);
