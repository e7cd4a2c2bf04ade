// The credential text: fixed vectors, a cross-check against OpenSSL's own ECB call,
// round trips, the size bounds, hostile texts and the passphrase setting.
#include <gtest/gtest.h>
#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "connect/BlowfishPasswordEncryptor.h"
#include "platform/Registry.h"
#include "tests/support/TempDir.h"

namespace {

// Every vector and round trip below is built on this passphrase; the known hex decodes only with
// it.
const std::string kPassphrase = "Qv-Test-01";
// "proxyuser" 0xA7 "secret" under kPassphrase, enciphered with the openssl command
// line tool (bf-ecb, key = MD5 bytes b -> b % 94 + 32, no padding).
const std::string kKnownHex = "7acb6fdbb76d7399d4756ee5a0852503f85a85cc36bc6732";

// The cipher bytes that the credential text of `plain` must carry, made with
// BF_ecb_encrypt directly.
std::string ReferenceHex(const std::string& passphrase, const std::string& plain) {
    // Derives the key the way the format describes. It takes the 16 MD5 bytes of the passphrase
    // and maps each with b % 94 + 32 into the range 32 to 125. It then runs Blowfish in ECB over
    // 8-byte blocks and writes the result as lowercase hex.
    unsigned char digest[16];
    unsigned int size = 0;
    EVP_Digest(passphrase.data(), passphrase.size(), digest, &size, EVP_md5(), nullptr);
    unsigned char keyBytes[16];
    for (int i = 0; i < 16; ++i) {
        keyBytes[i] = static_cast<unsigned char>(digest[i] % 94 + 32);
    }
    BF_KEY key;
    BF_set_key(&key, 16, keyBytes);
    // Zero-fills up to the next multiple of 8 and always adds at least one zero byte. So 12 bytes
    // become 16, and 16 bytes become 24, a whole block of zeros.
    size_t n = (plain.size() / 8 + 1) * 8;
    std::vector<unsigned char> in(n, 0);
    std::memcpy(in.data(), plain.data(), plain.size());
    std::string hex;
    for (size_t offset = 0; offset < n; offset += 8) {
        unsigned char out[8];
        BF_ecb_encrypt(in.data() + offset, out, &key, BF_ENCRYPT);
        for (unsigned char b : out) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
    }
    return hex;
}

// Uppercases a copy. The unsigned char cast keeps bytes above 0x7F from reaching toupper as
// negative values.
std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

TEST(CredentialText, KnownVectorDecodesWithAnyLetterAndCase) {
    // The leading letter is not limited to 'a' to 'f': 'z' decodes as well. The hex digits may be
    // in either case.
    for (std::string letter : {"a", "c", "f", "z"}) {
        for (const std::string& hex : {kKnownHex, Upper(kKnownHex)}) {
            // The outputs start as "x", so a decoder that leaves them untouched fails the check.
            std::string user = "x";
            std::string password = "x";
            DecodeCredentials(letter + hex, kPassphrase, user, password);
            EXPECT_EQ(user, "proxyuser");
            EXPECT_EQ(password, "secret");
        }
    }
}

TEST(CredentialText, EncryptMatchesTheReferenceCipherForEveryLength) {
    BlowfishPasswordEncryptor encryptor(kPassphrase);
    std::string plain;
    // Lengths 0 to 25 cross three block boundaries. Each pass encrypts the current text and then
    // appends the next letter, so at length 8 the text is "ABCDEFGH".
    for (size_t length = 0; length <= 25; ++length) {
        SCOPED_TRACE(length);
        ASSERT_TRUE(encryptor.Encrypt(plain.c_str()));
        std::string text = encryptor.CipherText();
        size_t n = (length / 8 + 1) * 8;
        // One prefix letter, then two hex digits per cipher byte: length 8 pads to n = 16, which
        // gives 33 characters.
        ASSERT_EQ(text.size(), 1 + 2 * n);
        EXPECT_GE(text[0], 'a');
        EXPECT_LE(text[0], 'f');
        EXPECT_EQ(text.substr(1), ReferenceHex(kPassphrase, plain));
        EXPECT_EQ(std::string(encryptor.PlainText()), plain);
        plain += static_cast<char>('A' + length);
    }
    // The sizes of the format's own examples.
    ASSERT_TRUE(encryptor.Encrypt("twelve bytes"));
    // 12 bytes pad to 16, giving 1 + 32 = 33 characters; 16 bytes pad to 24, giving 1 + 48 = 49.
    EXPECT_EQ(std::strlen(encryptor.CipherText()), 33u);
    ASSERT_TRUE(encryptor.Encrypt("sixteen bytes!!!"));
    EXPECT_EQ(std::strlen(encryptor.CipherText()), 49u);

    std::string text;
    ASSERT_TRUE(EncodeCredentials("proxyuser", "secret", kPassphrase, text));
    // The user and password joined by the 0xA7 byte encipher to exactly the command-line vector,
    // after the prefix letter.
    EXPECT_EQ(text.substr(1), kKnownHex);
}

TEST(CredentialText, RoundTrips) {
    struct Case {
        std::string user;
        std::string password;
    } cases[] = {
        {"proxyuser", "secret"},
        {"", ""},
        {"DOMAIN\\user", ""},
        {"", "only-a-password"},
        {"u", "pass\xC2\xA7word\xA7"},                   // the separator byte inside the password
        {std::string(100, 'u'), std::string(146, 'p')},  // 247 bytes with the separator
    };
    // The cases cover empty parts, a backslash, the separator byte inside the password, and the
    // 247-byte maximum: 100 + 1 + 146.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " / " + c.password);
        std::string text;
        ASSERT_TRUE(EncodeCredentials(c.user, c.password, kPassphrase, text));
        std::string user = "x";
        std::string password = "x";
        // The decoder splits at the first 0xA7, right after the user, so a separator inside the
        // password stays part of it.
        DecodeCredentials(text, kPassphrase, user, password);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(password, c.password);
    }
}

TEST(CredentialText, WithoutSeparatorTheWholeTextIsTheUser) {
    BlowfishPasswordEncryptor encryptor(kPassphrase);
    ASSERT_TRUE(encryptor.Encrypt("justauser"));
    std::string user;
    std::string password = "x";
    // A text with no separator is taken whole as the user, and the password is cleared from "x" to
    // empty.
    DecodeCredentials(encryptor.CipherText(), kPassphrase, user, password);
    EXPECT_EQ(user, "justauser");
    EXPECT_EQ(password, "");
}

TEST(CredentialText, AnotherPassphraseGivesSomethingElse) {
    std::string text;
    ASSERT_TRUE(EncodeCredentials("proxyuser", "secret", kPassphrase, text));
    std::string user;
    std::string password;
    DecodeCredentials(text, "Qv-Test-02", user, password);
    // Only checks that the pair differs, since a wrong key gives arbitrary bytes.
    EXPECT_FALSE(user == "proxyuser" && password == "secret");
}

TEST(CredentialText, SizeBoundsAreEnforced) {
    BlowfishPasswordEncryptor encryptor(kPassphrase);
    // 247 bytes pad to 248, giving 1 + 496 = 497 characters, the longest text Encrypt accepts.
    std::string longest(247, 'p');
    ASSERT_TRUE(encryptor.Encrypt(longest.c_str()));
    EXPECT_EQ(std::strlen(encryptor.CipherText()), 1u + 2 * 248);
    std::string cipher = encryptor.CipherText();
    ASSERT_TRUE(encryptor.Decrypt(cipher.c_str()));
    EXPECT_EQ(std::string(encryptor.PlainText()), longest);

    // Refused: false, and both areas empty (not what the last call left).
    std::string tooLong(248, 'p');
    // 248 bytes would pad to 256, so they are refused. Both areas are emptied rather than left
    // holding the 247-byte result.
    EXPECT_FALSE(encryptor.Encrypt(tooLong.c_str()));
    EXPECT_STREQ(encryptor.CipherText(), "");
    EXPECT_STREQ(encryptor.PlainText(), "");
    std::string text;
    // 124 + 1 + 124 = 249 bytes is over the 247-byte limit, so the pair is refused and the output
    // string is cleared.
    EXPECT_FALSE(
        EncodeCredentials(std::string(124, 'u'), std::string(124, 'p'), kPassphrase, text));
    EXPECT_EQ(text, "");

    // 1025 characters fill the whole 512-byte area; without a zero byte in it the
    // plain text still ends at the area's end.
    std::string full = "a" + std::string(1024, 'f');
    // 1024 hex digits make 512 bytes, the whole area. One more digit, 1026 characters in all, is
    // refused.
    ASSERT_TRUE(encryptor.Decrypt(full.c_str()));
    EXPECT_LE(std::strlen(encryptor.PlainText()), 512u);
    std::string overlong = "a" + std::string(1025, 'f');
    EXPECT_FALSE(encryptor.Decrypt(overlong.c_str()));
    EXPECT_STREQ(encryptor.PlainText(), "");
    // A null input is refused in both directions.
    EXPECT_FALSE(encryptor.Decrypt(nullptr));
    EXPECT_FALSE(encryptor.Encrypt(nullptr));
}

TEST(CredentialText, HostileTextsDecodeSafely) {
    std::string valid;
    ASSERT_TRUE(EncodeCredentials("proxyuser", "secret", kPassphrase, valid));
    // The inputs are an empty text, a prefix alone, odd and non-hex digits, control and high
    // bytes, and a 1024-letter text with no hex digits.
    const std::string texts[] = {
        "",
        "a",
        "ab",
        "a0",
        valid + "f",                        // a lone trailing digit
        valid.substr(0, valid.size() - 1),  // a block cut short
        "a" + std::string(64, 'z'),
        "a\xFF\x80 !~GHIJ-+" + std::string(40, '\x01'),
        std::string(1024, 'q'),
    };
    BlowfishPasswordEncryptor encryptor(kPassphrase);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        // Each text is within the length bound, so Decrypt reports success, and the plain text
        // stays within 512 bytes.
        EXPECT_TRUE(encryptor.Decrypt(text.c_str()));
        EXPECT_LE(std::strlen(encryptor.PlainText()), 512u);
        std::string user;
        std::string password;
        DecodeCredentials(text, kPassphrase, user, password);
        EXPECT_LE(user.size() + password.size(), 512u);
    }
    // The lone digit is ignored, a cut-short block is dropped.
    std::string user;
    std::string password;
    // The stray digit after the last full byte is dropped, so the valid pair still comes back.
    DecodeCredentials(valid + "f", kPassphrase, user, password);
    EXPECT_EQ(user, "proxyuser");
    EXPECT_EQ(password, "secret");
    // valid has 1 + 48 characters. Dropping two leaves 23 bytes: two full blocks plus a 7-byte
    // remainder that is discarded. Those 16 bytes are exactly "proxyuser", 0xA7 and "secret".
    EXPECT_TRUE(encryptor.Decrypt(valid.substr(0, valid.size() - 2).c_str()));
    EXPECT_EQ(std::string(encryptor.PlainText()), std::string("proxyuser\xA7secret"));
}

TEST(CredentialText, EncodeRefusesWhatWouldNotDecodeTheSame) {
    // Starting with "stale" shows that a refusal clears the output.
    std::string text = "stale";
    // A separator in the user would split at the wrong place on decode, and a zero byte in either
    // part would end the plain text early, so each is refused.
    EXPECT_FALSE(
        EncodeCredentials("us\xA7"
                          "er",
                          "pw", kPassphrase, text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(EncodeCredentials(std::string("us\0er", 5), "pw", kPassphrase, text));
    EXPECT_FALSE(EncodeCredentials("user", std::string("p\0w", 3), kPassphrase, text));
}

TEST(CredentialPassphraseSetting, ReadFromTheMachineHive) {
    qvtest::IsolatedTestEnv env;
    std::string text;
    ASSERT_TRUE(EncodeCredentials("proxyuser", "secret", kPassphrase, text));

    // Missing: no passphrase, and nothing decodes.
    EXPECT_EQ(CredentialPassphrase(), "");
    std::string user = "x";
    std::string password = "x";
    // The two-argument form takes the passphrase from the setting. With no setting, both outputs
    // end empty, though they started as "x".
    DecodeCredentials(text, user, password);
    EXPECT_EQ(user, "");
    EXPECT_EQ(password, "");

    // Once the value is written under the machine hive, the same text decodes to the original
    // pair.
    ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, "Software\\Varlo\\Tessaron",
                                       "CredentialPassphrase", kPassphrase));
    EXPECT_EQ(CredentialPassphrase(), kPassphrase);
    DecodeCredentials(text, user, password);
    EXPECT_EQ(user, "proxyuser");
    EXPECT_EQ(password, "secret");
}

}  // namespace
