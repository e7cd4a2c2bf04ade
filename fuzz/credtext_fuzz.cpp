// Arbitrary credential texts deciphered as the program deciphers them (the proxy
// credentials of -opt1 and the registry, the session password, the admin tool's
// --decode), and arbitrary user names and passwords enciphered and deciphered again.
// No text may read or write outside the cipher areas, and what is enciphered must
// decipher to exactly what was given.
//
// Input: byte 0 picks the passphrase (the installation's one or the empty one); the
// rest is a credential text, and also, split at its first zero byte, a user name and a
// password.
#include <cstdint>
#include <cstring>
#include <string>

#include "connect/BlowfishPasswordEncryptor.h"
#include "fuzz/FuzzEnv.h"

using qvfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string passphrase = (data[0] & 1) != 0 ? "" : "fuzz-passphrase";
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string user;
    std::string password;
    DecodeCredentials(input, passphrase, user, password);
    // A text of the longest length fills the whole area; the zero after it still ends it.
    Check(user.size() + password.size() <= BlowfishPasswordEncryptor::kAreaSize);

    BlowfishPasswordEncryptor encryptor(passphrase);
    if (encryptor.Decrypt(input.c_str())) {
        Check(::strnlen(encryptor.PlainText(), BlowfishPasswordEncryptor::kAreaSize + 1) <=
              static_cast<std::size_t>(BlowfishPasswordEncryptor::kAreaSize));
    } else {
        Check(::strlen(input.c_str()) > BlowfishPasswordEncryptor::kMaxCredentialText);
    }

    const std::size_t zero = input.find('\0');
    const std::string givenUser = input.substr(0, zero);
    const std::string givenPassword = zero == std::string::npos ? "" : input.substr(zero + 1);
    std::string text;
    if (EncodeCredentials(givenUser, givenPassword, passphrase, text)) {
        DecodeCredentials(text, passphrase, user, password);
        Check(user == givenUser && password == givenPassword);
    }
    return 0;
}
