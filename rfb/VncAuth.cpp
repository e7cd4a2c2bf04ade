/*
 * Computes the 16-byte VNC Authentication response. Each of the password's first 8 bytes is
 * bit-reversed by Mirror to form a DES key, and each 8-byte half of the challenge is encrypted
 * separately in ECB mode. The key and its schedule are wiped afterwards.
 */
#include "rfb/VncAuth.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

namespace {
// Reverses the bit order of one byte, so 0x01 becomes 0x80.
std::uint8_t Mirror(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & (1u << i)) {
            r |= static_cast<std::uint8_t>(0x80u >> i);
        }
    }
    return r;
}
}  // namespace

void VncAuthResponse(const std::uint8_t challenge[16], const std::string& password,
                     std::uint8_t response[16]) {
    DES_cblock key;
    std::memset(key, 0, sizeof key);
    for (size_t i = 0; i < 8 && i < password.size(); ++i) {
        key[i] = Mirror(static_cast<std::uint8_t>(password[i]));
    }
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    for (int half = 0; half < 2; ++half) {
        DES_cblock in, out;
        std::memcpy(in, challenge + 8 * half, 8);
        DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
        std::memcpy(response + 8 * half, out, 8);
    }
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(&schedule, sizeof schedule);
}
