// The pieces of HTTP proxy authentication that do not touch a socket: base64 as the
// proxy headers carry it, and the NTLM version 1 messages and responses that
// ExtVSocket::ProxyConnect sends.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace proxyauth {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string Base64Encode(const std::string& text) {
    return Base64Encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
// Strict decoding: the length must be a multiple of four, every character from the
// alphabet, "=" only as the last one or two. False (and `out` empty) otherwise.
bool Base64Decode(const std::string& text, std::vector<std::uint8_t>& out);

constexpr std::size_t kNtlmType1Size = 32;
constexpr std::size_t kNtlmType3HeaderSize = 64;
constexpr std::size_t kNtlmType3MaxSize = 256;
constexpr std::size_t kNtlmResponseSize = 24;
// Flags of the type-3 message: OEM strings, NTLM, always sign. The 8-bit user and
// domain are sent as they are, so the message must not claim Unicode strings.
constexpr std::uint32_t kNtlmType3Flags = 0x00008202;

// The 32-byte negotiate message: OEM and NTLM, no host or domain.
std::vector<std::uint8_t> NtlmType1Message();

// The 24-byte LMv1 and NTv1 responses of a password to an 8-byte challenge.
void NtlmLmResponse(const std::string& password, const std::uint8_t challenge[8],
                    std::uint8_t response[kNtlmResponseSize]);
void NtlmNtResponse(const std::string& password, const std::uint8_t challenge[8],
                    std::uint8_t response[kNtlmResponseSize]);

// Splits "domain\user" (or, without a backslash, "domain/user") at the first
// separator; without one the domain is empty.
void NtlmSplitUser(const std::string& text, std::string& domain, std::string& user);

// The authenticate message for `userText` (split as above). False when domain and
// user do not fit in the 256-byte message.
bool NtlmType3Message(const std::string& userText, const std::string& password,
                      const std::uint8_t challenge[8], std::vector<std::uint8_t>& out);

}  // namespace proxyauth
