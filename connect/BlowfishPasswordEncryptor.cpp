#include "connect/BlowfishPasswordEncryptor.h"

#include <openssl/blowfish.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/Registry.h"

namespace {

constexpr char kSeparator = '\xA7';
constexpr int kBlock = 8;
constexpr int kKeySize = 16;

// Blowfish works on two 32-bit halves; the text puts them in big-endian order.
void CipherBlock(const BF_KEY& key, const unsigned char* in, unsigned char* out, bool encrypt) {
    BF_LONG halves[2];
    for (int h = 0; h < 2; ++h) {
        const unsigned char* p = in + 4 * h;
        halves[h] = (static_cast<BF_LONG>(p[0]) << 24) | (static_cast<BF_LONG>(p[1]) << 16) |
                    (static_cast<BF_LONG>(p[2]) << 8) | static_cast<BF_LONG>(p[3]);
    }
    if (encrypt) {
        BF_encrypt(halves, &key);
    } else {
        BF_decrypt(halves, &key);
    }
    for (int h = 0; h < 2; ++h) {
        unsigned char* p = out + 4 * h;
        p[0] = static_cast<unsigned char>(halves[h] >> 24);
        p[1] = static_cast<unsigned char>(halves[h] >> 16);
        p[2] = static_cast<unsigned char>(halves[h] >> 8);
        p[3] = static_cast<unsigned char>(halves[h]);
    }
    OPENSSL_cleanse(halves, sizeof halves);
}

// Anything that is not a hexadecimal digit counts as 0: a damaged text decodes to
// meaningless bytes that then fail at the proxy.
unsigned HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return 0;
}

void Split(const char* plain, std::string& user, std::string& password) {
    // The user ends at the first separator; the password is everything after it, so
    // a password that itself holds the separator byte (as UTF-8 "§" does) survives.
    const char* separator = std::strchr(plain, kSeparator);
    if (separator == nullptr) {
        user = plain;
        password.clear();
    } else {
        user.assign(plain, static_cast<size_t>(separator - plain));
        password = separator + 1;
    }
}

}  // namespace

BlowfishPasswordEncryptor::BlowfishPasswordEncryptor(const std::string& passphrase)
    : passphrase(passphrase) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    ClearAreas();
}

BlowfishPasswordEncryptor::~BlowfishPasswordEncryptor() {
    OPENSSL_cleanse(plainArea, sizeof plainArea);
    OPENSSL_cleanse(cipherArea, sizeof cipherArea);
    if (!passphrase.empty()) {
        OPENSSL_cleanse(&passphrase[0], passphrase.size());
    }
}

const char* BlowfishPasswordEncryptor::CipherText() const {
    return cipherArea;
}

const char* BlowfishPasswordEncryptor::PlainText() const {
    return plainArea;
}

void BlowfishPasswordEncryptor::ClearAreas() {
    OPENSSL_cleanse(plainArea, sizeof plainArea);
    std::memset(cipherArea, 0, sizeof cipherArea);
}

void BlowfishPasswordEncryptor::BuildKey(unsigned char key[kKeySize]) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(passphrase.data(), passphrase.size(), digest, &size, EVP_md5(), nullptr);
    for (int i = 0; i < kKeySize; ++i) {
        key[i] = static_cast<unsigned char>(digest[i] % 94 + 32);
    }
    OPENSSL_cleanse(digest, sizeof digest);
}

bool BlowfishPasswordEncryptor::Encrypt(const char* text) {
    ClearAreas();
    if (text == nullptr) {
        return false;
    }
    size_t length = strnlen(text, kMaxPlainText + 1);
    if (length > static_cast<size_t>(kMaxPlainText)) {
        return false;
    }
    // Always at least one zero byte after the text: a whole block more when the
    // length is already a multiple of the block.
    int n = static_cast<int>(length / kBlock + 1) * kBlock;
    std::memcpy(plainArea, text, length);

    unsigned char keyBytes[kKeySize];
    BuildKey(keyBytes);
    BF_KEY key;
    BF_set_key(&key, kKeySize, keyBytes);

    // glibc's RAND_MAX is far above 32767, so the letter is taken modulo 6 rather
    // than scaled.
    cipherArea[0] = static_cast<char>('a' + std::rand() % 6);
    unsigned char block[kBlock];
    for (int offset = 0; offset < n; offset += kBlock) {
        CipherBlock(key, reinterpret_cast<const unsigned char*>(plainArea) + offset, block, true);
        for (int i = 0; i < kBlock; ++i) {
            std::snprintf(cipherArea + 1 + 2 * (offset + i), 3, "%02x", block[i]);
        }
    }
    OPENSSL_cleanse(&key, sizeof key);
    OPENSSL_cleanse(keyBytes, sizeof keyBytes);
    return true;
}

bool BlowfishPasswordEncryptor::Decrypt(const char* text) {
    ClearAreas();
    if (text == nullptr) {
        return false;
    }
    size_t length = strnlen(text, kMaxCredentialText + 1);
    if (length > static_cast<size_t>(kMaxCredentialText)) {
        return false;
    }
    // Only complete digit pairs after the letter: an even length leaves a lone digit
    // at the end, which is dropped rather than paired with the terminator.
    int n = length > 0 ? static_cast<int>((length - 1) / 2) : 0;
    unsigned char cipher[kAreaSize];
    for (int i = 0; i < n; ++i) {
        cipher[i] =
            static_cast<unsigned char>(HexDigit(text[2 * i + 1]) << 4 | HexDigit(text[2 * i + 2]));
    }

    unsigned char keyBytes[kKeySize];
    BuildKey(keyBytes);
    BF_KEY key;
    BF_set_key(&key, kKeySize, keyBytes);
    int whole = n / kBlock * kBlock;
    for (int offset = 0; offset < whole; offset += kBlock) {
        CipherBlock(key, cipher + offset, reinterpret_cast<unsigned char*>(plainArea) + offset,
                    false);
    }
    OPENSSL_cleanse(&key, sizeof key);
    OPENSSL_cleanse(keyBytes, sizeof keyBytes);
    return true;
}

std::string CredentialPassphrase() {
    std::string value;
    if (!platform::RegQueryString(platform::Hive::LocalMachine, "Software\\Varlo\\Tessaron",
                                  "CredentialPassphrase", value)) {
        value.clear();
    }
    return value;
}

void DecodeCredentials(const std::string& credentialText, std::string& user,
                       std::string& password) {
    std::string passphrase = CredentialPassphrase();
    if (passphrase.empty()) {
        // Without the installation's passphrase the text can only decode to noise.
        user.clear();
        password.clear();
        return;
    }
    DecodeCredentials(credentialText, passphrase, user, password);
    OPENSSL_cleanse(&passphrase[0], passphrase.size());
}

void DecodeCredentials(const std::string& credentialText, const std::string& passphrase,
                       std::string& user, std::string& password) {
    BlowfishPasswordEncryptor encryptor(passphrase);
    // An embedded zero ends the text as it would for the C string it came from.
    encryptor.Decrypt(credentialText.c_str());
    Split(encryptor.PlainText(), user, password);
}

bool EncodeCredentials(const std::string& user, const std::string& password,
                       const std::string& passphrase, std::string& credentialText) {
    credentialText.clear();
    // A zero would cut the text, a separator in the user would move the split: either
    // would decode to something else than was given.
    if (user.find('\0') != std::string::npos || password.find('\0') != std::string::npos ||
        user.find(kSeparator) != std::string::npos) {
        return false;
    }
    std::string plain = user + kSeparator + password;
    BlowfishPasswordEncryptor encryptor(passphrase);
    bool ok = encryptor.Encrypt(plain.c_str());
    OPENSSL_cleanse(&plain[0], plain.size());
    if (ok) {
        credentialText = encryptor.CipherText();
    }
    return ok;
}
