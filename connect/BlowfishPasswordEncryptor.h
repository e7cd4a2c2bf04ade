// The credential text: a proxy user name and password joined by the byte 0xA7,
// enciphered with Blowfish (ECB, big-endian block halves) under a key derived from
// the installation's passphrase, written as hexadecimal after one random letter.
//
// Threads: an encryptor object belongs to one thread; the free functions may be
// called from any thread.
#pragma once

#include <string>

class BlowfishPasswordEncryptor {
public:
    static constexpr int kAreaSize = 512;
    static constexpr int kMaxPlainText = 247;        // Encrypt refuses longer texts
    static constexpr int kMaxCredentialText = 1025;  // Decrypt refuses longer texts

    explicit BlowfishPasswordEncryptor(const std::string& passphrase);
    virtual ~BlowfishPasswordEncryptor();
    BlowfishPasswordEncryptor(const BlowfishPasswordEncryptor&) = delete;
    BlowfishPasswordEncryptor& operator=(const BlowfishPasswordEncryptor&) = delete;

    virtual const char* CipherText() const;
    virtual const char* PlainText() const;
    // False (and an empty area) when the input is over its bound.
    virtual bool Encrypt(const char* text);
    virtual bool Decrypt(const char* text);

private:
    // The 16 key bytes: MD5 of the passphrase, each byte b made printable as b % 94 + 32.
    void BuildKey(unsigned char key[16]) const;
    void ClearAreas();

    std::string passphrase;
    // One spare zero byte each, so a full area is still a terminated text.
    char plainArea[kAreaSize + 1];
    char cipherArea[kAreaSize + 1];
};

// The passphrase setting: "CredentialPassphrase" under HKEY_LOCAL_MACHINE
// "Software\Varlo\Tessaron"; empty when missing.
std::string CredentialPassphrase();

// Deciphers a credential text with the installation's passphrase and splits it at
// 0xA7; a missing piece gives an empty text.
void DecodeCredentials(const std::string& credentialText, std::string& user, std::string& password);
// The same with a given passphrase (the admin tool, tests).
void DecodeCredentials(const std::string& credentialText, const std::string& passphrase,
                       std::string& user, std::string& password);
// The credential text of a user and password (false when over the bound).
bool EncodeCredentials(const std::string& user, const std::string& password,
                       const std::string& passphrase, std::string& credentialText);
