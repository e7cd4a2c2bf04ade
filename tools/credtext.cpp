// qorview-credtext: writes and reads credential texts, the enciphered form of proxy
// credentials ("ProxyCredentials", -opt1) and of the VNC Authentication password.
//
//   qorview-credtext [--passphrase P] USER PASSWORD
//   qorview-credtext [--passphrase P] --password-only PASSWORD
//   qorview-credtext [--passphrase P] [--password-only] [--show-password] --decode TEXT
//
// PASSWORD or TEXT "-" reads one line from standard input, so a secret does not show
// in the process list. Secrets are printed only with --show-password.
// Exit codes: 0 done, 1 bad arguments or input, 2 no passphrase.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "connect/BlowfishPasswordEncryptor.h"

namespace {

// Exit code 1 also covers failed encoding or decoding and empty standard input.
constexpr int kExitUsage = 1;
constexpr int kExitNoPassphrase = 2;

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: qorview-credtext [--passphrase P] USER PASSWORD\n"
                 "       qorview-credtext [--passphrase P] --password-only PASSWORD\n"
                 "       qorview-credtext [--passphrase P] [--password-only] [--show-password]"
                 " --decode TEXT\n"
                 "PASSWORD or TEXT \"-\" is read from standard input.\n"
                 "The passphrase defaults to the CredentialPassphrase machine setting.\n");
}

// OPENSSL_cleanse overwrites the bytes in place before clear(), which leaves the buffer allocated,
// so the secret does not linger in it.
void Wipe(std::string& secret) {
    if (!secret.empty()) {
        OPENSSL_cleanse(&secret[0], secret.size());
    }
    secret.clear();
}

// Fails only when getline read nothing at all, so a last line without a newline still counts. A
// trailing carriage return from a CRLF line is dropped so that it does not become part of the
// secret.
bool ReadStdinLine(std::string& line) {
    if (!std::getline(std::cin, line) && line.empty()) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string passphrase;
    bool havePassphrase = false;
    bool decode = false;
    bool passwordOnly = false;
    bool showPassword = false;
    std::vector<std::string> operands;

    // Options and operands may mix in any order, and a later --passphrase replaces an earlier one.
    // Every word after -- is an operand, even one that starts with a dash.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--passphrase") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qorview-credtext: --passphrase needs a value\n");
                return kExitUsage;
            }
            passphrase = argv[++i];
            havePassphrase = true;
        } else if (arg == "--decode") {
            decode = true;
        } else if (arg == "--password-only") {
            passwordOnly = true;
        } else if (arg == "--show-password") {
            showPassword = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) {
                operands.push_back(argv[i]);
            }
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            std::fprintf(stderr, "qorview-credtext: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return kExitUsage;
        } else {
            operands.push_back(arg);
        }
    }

    // Decoding and password-only encoding take one operand, the text or the password; encoding a
    // user takes USER and PASSWORD. For example, `--password-only -` has one operand and passes.
    size_t expected = (decode || passwordOnly) ? 1 : 2;
    if (operands.size() != expected) {
        Usage(stderr);
        return kExitUsage;
    }

    // An explicit --passphrase "" is not replaced by the machine setting, so it ends with exit 2.
    if (!havePassphrase) {
        passphrase = CredentialPassphrase();
    }
    if (passphrase.empty()) {
        std::fprintf(stderr,
                     "qorview-credtext: no passphrase: give --passphrase or set the "
                     "\"CredentialPassphrase\" value under HKEY_LOCAL_MACHINE "
                     "\"Software\\Varlo\\Tessaron\"\n");
        return kExitNoPassphrase;
    }

    // The secret operand is the last one; "-" takes it from standard input.
    std::string& secret = operands.back();
    // secret is a reference into operands, so the line read from standard input replaces the "-"
    // in place and is wiped along with it at the end.
    if (secret == "-") {
        if (!ReadStdinLine(secret)) {
            std::fprintf(stderr, "qorview-credtext: nothing on standard input\n");
            return kExitUsage;
        }
    }

    int status = 0;
    if (decode) {
        BlowfishPasswordEncryptor encryptor(passphrase);
        // Any false return from Decrypt is reported as text longer than kMaxCredentialText.
        if (!encryptor.Decrypt(secret.c_str())) {
            std::fprintf(stderr, "qorview-credtext: the text is longer than %d characters\n",
                         BlowfishPasswordEncryptor::kMaxCredentialText);
            status = kExitUsage;
        } else {
            std::string user;
            std::string password;
            // With --password-only the whole plain text is the password. Otherwise
            // DecodeCredentials works again from the text and passphrase to fill in both user and
            // password.
            if (passwordOnly) {
                password = encryptor.PlainText();
            } else {
                DecodeCredentials(secret, passphrase, user, password);
                std::printf("user: %s\n", user.c_str());
            }
            // By default only the length is printed, so the secret reaches the terminal only with
            // --show-password.
            if (showPassword) {
                std::printf("password: %s\n", password.c_str());
            } else {
                std::printf("password: (%zu characters)\n", password.size());
            }
            Wipe(password);
        }
    } else {
        std::string text;
        bool ok;
        if (passwordOnly) {
            BlowfishPasswordEncryptor encryptor(passphrase);
            // c_str() would cut the password at an embedded NUL, so such a password is refused
            // rather than silently shortened.
            ok = secret.find('\0') == std::string::npos && encryptor.Encrypt(secret.c_str());
            if (ok) {
                text = encryptor.CipherText();
            }
        } else {
            // For users, EncodeCredentials decides success itself; the error message below names
            // both causes because ok does not say which one applied.
            ok = EncodeCredentials(operands[0], secret, passphrase, text);
        }
        if (ok) {
            std::printf("%s\n", text.c_str());
        } else {
            std::fprintf(stderr,
                         "qorview-credtext: cannot encode: the text is longer than %d bytes%s\n",
                         BlowfishPasswordEncryptor::kMaxPlainText,
                         passwordOnly ? "" : " or the user name holds the byte 0xA7");
            status = kExitUsage;
        }
    }
    // The secret operand and the passphrase are overwritten before exit, and the decoded password
    // was already wiped above.
    Wipe(secret);
    Wipe(passphrase);
    return status;
}
