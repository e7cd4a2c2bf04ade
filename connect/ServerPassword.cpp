/*
 * Reads the machine-wide "Password" value and decrypts it with CredentialPassphrase(); a missing,
 * empty or undecryptable value gives an empty string, so callers cannot tell these cases apart.
 */
#include "connect/ServerPassword.h"

#include "connect/BlowfishPasswordEncryptor.h"
#include "connect/SocketConnector.h"
#include "platform/Registry.h"

std::string LoadServerPassword() {
    std::string text;
    if (!platform::RegQueryString(platform::Hive::LocalMachine, SocketConnector::kRegistryKey,
                                  "Password", text) ||
        text.empty()) {
        return std::string();
    }
    BlowfishPasswordEncryptor encryptor(CredentialPassphrase());
    if (!encryptor.Decrypt(text.c_str())) {
        return std::string();
    }
    return std::string(encryptor.PlainText());
}
