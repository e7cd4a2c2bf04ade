/*
 * Builds the base64 text and the NTLM version 1 messages that proxy authentication sends, with
 * OpenSSL doing the encoding, DES and MD4. A password becomes a 21-byte hash through
 * NtlmLmResponse or NtlmNtResponse; each of the hash's three 7-byte slices is spread into a DES
 * key by DesKeyFrom7 and encrypts the proxy's challenge into 8 of the 24 response bytes.
 * NtlmType3Message writes a 64-byte header of little-endian fields with Put16 and Put32, then
 * appends domain, user and both responses. Buffers that held a password, hash or key are wiped
 * with OPENSSL_cleanse before return.
 */
#include "net/ProxyAuth.h"

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/md4.h>

#include <cctype>
#include <cstring>

namespace proxyauth {

namespace {

// The alphabet without "=", which Base64Decode checks apart.
bool IsBase64Char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Seven key bytes spread over eight, each with odd parity in its low bit.
void DesKeyFrom7(const std::uint8_t in[7], DES_cblock& key) {
    // Each key byte takes seven fresh bits in its top bits and leaves the low bit to the parity
    // call: seven 0xFF bytes give eight 0xFE bytes, which already have odd parity.
    key[0] = in[0];
    key[1] = static_cast<std::uint8_t>((in[0] << 7) | (in[1] >> 1));
    key[2] = static_cast<std::uint8_t>((in[1] << 6) | (in[2] >> 2));
    key[3] = static_cast<std::uint8_t>((in[2] << 5) | (in[3] >> 3));
    key[4] = static_cast<std::uint8_t>((in[3] << 4) | (in[4] >> 4));
    key[5] = static_cast<std::uint8_t>((in[4] << 3) | (in[5] >> 5));
    key[6] = static_cast<std::uint8_t>((in[5] << 2) | (in[6] >> 6));
    key[7] = static_cast<std::uint8_t>(in[6] << 1);
    DES_set_odd_parity(&key);
}

void DesEncrypt7(const std::uint8_t key7[7], const std::uint8_t plain[8], std::uint8_t out[8]) {
    DES_cblock key;
    DesKeyFrom7(key7, key);
    DES_key_schedule schedule;
    // A key made from a password can be a weak DES key; the unchecked call builds the schedule for
    // it anyway.
    DES_set_key_unchecked(&key, &schedule);
    DES_cblock in;
    DES_cblock result;
    std::memcpy(in, plain, 8);
    DES_ecb_encrypt(&in, &result, &schedule, DES_ENCRYPT);
    std::memcpy(out, result, 8);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(&schedule, sizeof schedule);
}

// The 21 hash bytes as three DES keys, each encrypting the challenge.
void ResponseFromHash(const std::uint8_t hash[21], const std::uint8_t challenge[8],
                      std::uint8_t response[kNtlmResponseSize]) {
    // Hash bytes 0-6, 7-13 and 14-20 fill response bytes 0-7, 8-15 and 16-23.
    for (int i = 0; i < 3; ++i) {
        DesEncrypt7(hash + 7 * i, challenge, response + 8 * i);
    }
}

// Only the low 16 bits are written; the values passed here stay below 256.
void Put16(std::uint8_t* at, std::size_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
    }
}

const std::uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

}  // namespace

std::string Base64Encode(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return std::string();
    }
    // Four characters for every three bytes, rounded up, plus one for the terminating zero that
    // EVP_EncodeBlock writes: 5 bytes need 8 + 1.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    // EVP_EncodeBlock takes an int count; callers stay far below that.
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(size));
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

bool Base64Decode(const std::string& text, std::vector<std::uint8_t>& out) {
    out.clear();
    const std::size_t size = text.size();
    // EVP_DecodeBlock skips white space and ignores padding, so the text is checked here
    // first: whatever passes is exactly one encoding of the bytes returned.
    if (size == 0 || size % 4 != 0 || size > (1u << 24)) {
        return false;
    }
    std::size_t padding = 0;
    // size is at least 4 here, so text[size - 2] exists; an "=" before the last two fails the
    // alphabet check below.
    if (text[size - 1] == '=') {
        padding = text[size - 2] == '=' ? 2 : 1;
    }
    for (std::size_t i = 0; i < size - padding; ++i) {
        if (!IsBase64Char(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    std::vector<std::uint8_t> decoded(size / 4 * 3 + 1);
    int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(size));
    // n counts the zero bytes that stand for padding: 8 characters ending in "==" give n = 6, of
    // which 4 are data.
    if (n < 0 || static_cast<std::size_t>(n) < padding) {
        return false;
    }
    decoded.resize(static_cast<std::size_t>(n) - padding);
    out.swap(decoded);
    return true;
}

std::vector<std::uint8_t> NtlmType1Message() {
    std::vector<std::uint8_t> m(kNtlmType1Size, 0);
    std::memcpy(m.data(), kSignature, 8);
    // Message type 1 at offset 8 and flags at 12, little-endian; the zero-filled vector leaves
    // both string lengths at 0.
    Put32(&m[8], 1);
    Put32(&m[12], 0x00000202);
    Put16(&m[20], kNtlmType1Size);  // empty domain, placed at the end
    Put16(&m[28], kNtlmType1Size);  // empty host, likewise
    return m;
}

void NtlmLmResponse(const std::string& password, const std::uint8_t challenge[8],
                    std::uint8_t response[kNtlmResponseSize]) {
    static const std::uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    // Uppercased, and cut or zero-padded to 14 bytes: characters past the fourteenth play no part.
    std::uint8_t upper[14] = {};
    for (std::size_t i = 0; i < 14 && i < password.size(); ++i) {
        upper[i] = static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(password[i])));
    }
    // The two DES blocks fill bytes 0-15; bytes 16-20 stay zero for the third key.
    std::uint8_t hash[21] = {};
    DesEncrypt7(upper, kMagic, hash);
    DesEncrypt7(upper + 7, kMagic, hash + 8);
    ResponseFromHash(hash, challenge, response);
    OPENSSL_cleanse(upper, sizeof upper);
    OPENSSL_cleanse(hash, sizeof hash);
}

void NtlmNtResponse(const std::string& password, const std::uint8_t challenge[8],
                    std::uint8_t response[kNtlmResponseSize]) {
    // Each 8-bit character widened to 16 bits as it is, with no code-page conversion.
    std::vector<std::uint8_t> wide(password.size() * 2, 0);
    for (std::size_t i = 0; i < password.size(); ++i) {
        wide[2 * i] = static_cast<std::uint8_t>(password[i]);
    }
    std::uint8_t hash[21] = {};
    // MD4 writes 16 bytes, the last 5 stay zero; "ab" is hashed as 'a', 0, 'b', 0.
    MD4(wide.data(), wide.size(), hash);
    ResponseFromHash(hash, challenge, response);
    OPENSSL_cleanse(wide.data(), wide.size());
    OPENSSL_cleanse(hash, sizeof hash);
}

void NtlmSplitUser(const std::string& text, std::string& domain, std::string& user) {
    // A backslash anywhere is preferred: "a/b\\c" gives domain "a/b" and user "c".
    std::size_t separator = text.find('\\');
    if (separator == std::string::npos) {
        separator = text.find('/');
    }
    if (separator == std::string::npos) {
        domain.clear();
        user = text;
        return;
    }
    domain = text.substr(0, separator);
    user = text.substr(separator + 1);
}

bool NtlmType3Message(const std::string& userText, const std::string& password,
                      const std::uint8_t challenge[8], std::vector<std::uint8_t>& out) {
    std::string domain;
    std::string user;
    NtlmSplitUser(userText, domain, user);
    const std::size_t d = domain.size();
    const std::size_t u = user.size();
    // The first two tests keep the sum below from overflowing; together they allow at most 191
    // bytes of domain and user.
    if (d >= kNtlmType3MaxSize || u >= kNtlmType3MaxSize ||
        kNtlmType3HeaderSize + d + u >= kNtlmType3MaxSize) {
        out.clear();
        return false;
    }
    // Example: domain 10 and user 20 bytes put the data end at 94, the LM response at 94 and the
    // NT response at 118.
    const std::size_t dataEnd = kNtlmType3HeaderSize + d + u;
    std::vector<std::uint8_t> m(kNtlmType3HeaderSize, 0);
    std::memcpy(m.data(), kSignature, 8);
    Put32(&m[8], 3);
    // Each string's field holds length, maximum length and offset: LM at 12, NT at 20, domain at
    // 28, user at 36, then the workstation's offset at 48.
    Put16(&m[12], kNtlmResponseSize);
    Put16(&m[14], kNtlmResponseSize);
    Put16(&m[16], dataEnd);
    Put16(&m[20], kNtlmResponseSize);
    Put16(&m[22], kNtlmResponseSize);
    Put16(&m[24], dataEnd + kNtlmResponseSize);
    Put16(&m[28], d);
    Put16(&m[30], d);
    Put16(&m[32], kNtlmType3HeaderSize);
    Put16(&m[36], u);
    Put16(&m[38], u);
    Put16(&m[40], kNtlmType3HeaderSize + d);
    Put16(&m[48], dataEnd);  // empty workstation
    Put32(&m[60], kNtlmType3Flags);
    m.insert(m.end(), domain.begin(), domain.end());
    m.insert(m.end(), user.begin(), user.end());

    // A response goes in only while the message is still short of 232 bytes, so that
    // the whole never passes 256; the length field says what was really written.
    constexpr std::size_t kRoomLimit = 232;
    std::uint8_t response[kNtlmResponseSize];
    // With the example above the size is 94, then 118 and finally 142; with 170 bytes of domain
    // and user the size is 234 and neither response is added.
    if (m.size() < kRoomLimit) {
        NtlmLmResponse(password, challenge, response);
        m.insert(m.end(), response, response + kNtlmResponseSize);
    }
    if (m.size() < kRoomLimit) {
        NtlmNtResponse(password, challenge, response);
        m.insert(m.end(), response, response + kNtlmResponseSize);
    }
    OPENSSL_cleanse(response, sizeof response);
    // The size actually built goes into the field at offset 56.
    Put16(&m[56], m.size());
    out.swap(m);
    return true;
}

}  // namespace proxyauth
