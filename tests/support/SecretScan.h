// Looks for secrets in what a program left behind: every file under a directory, in the
// forms a secret takes when code formats it (the text itself, its bytes as hexadecimal in
// either case, Base64), so that a test can say no password, proxy login or NTLM hash
// reached a log, a transcript, a recording or a settings file.
//
// Threads: use it on the test's own thread; it reads files only.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/HttpProxyTestServer.h"

namespace qvtest {

// One byte sequence that must not appear, and what it is, for the failure message.
struct SecretForm {
    std::string what;
    std::string bytes;
};

class SecretSet {
public:
    // Text a user types (a password): the text itself.
    void AddText(const std::string& what, const std::string& text) { Add(what, text); }

    // Binary material (a hash, a response): the raw bytes, and as written by a dump or a
    // header: hexadecimal in lower and upper case, and Base64.
    void AddBytes(const std::string& what, const std::vector<std::uint8_t>& bytes) {
        Add(what + " (raw)", std::string(bytes.begin(), bytes.end()));
        Add(what + " (hex)", Hex(bytes, "%02x"));
        Add(what + " (HEX)", Hex(bytes, "%02X"));
        Add(what + " (base64)", TestBase64Encode(bytes));
    }

    // A login: the password in every form above, and "user:password" in Base64, as a
    // Basic header carries it.
    void AddLogin(const std::string& what, const std::string& user, const std::string& password) {
        AddText(what + " password", password);
        AddBytes(what + " password", Bytes(password));
        Add(what + " Basic credentials", TestBase64Encode(Bytes(user + ":" + password)));
    }

    // An NTLM login over `challenge`: the password, the LM and NT hashes, and the two
    // version-1 responses and the whole type-3 message (whose Base64 a header would carry).
    void AddNtlmLogin(const std::string& what, const std::string& userText,
                      const std::string& password, const std::array<std::uint8_t, 8>& challenge) {
        AddLogin(what, userText, password);
        const NtlmHashes hashes = HttpProxyTestServer::Hashes(password);
        AddBytes(what + " LM hash", {hashes.lm.begin(), hashes.lm.end()});
        AddBytes(what + " NT hash", {hashes.nt.begin(), hashes.nt.end()});
        const std::vector<std::uint8_t> type3 =
            HttpProxyTestServer::ExpectedType3(userText, password, challenge);
        Add(what + " type-3 message", TestBase64Encode(type3));
        // The two responses close the message (unless names too long for it left them out).
        if (type3.size() < 64 + 48) {
            return;
        }
        const std::size_t responses = type3.size() - 48;
        AddBytes(what + " LM response",
                 {type3.begin() + responses, type3.begin() + responses + 24});
        AddBytes(what + " NT response", {type3.begin() + responses + 24, type3.end()});
    }

    const std::vector<SecretForm>& Forms() const { return forms_; }

private:
    static std::vector<std::uint8_t> Bytes(const std::string& text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    static std::string Hex(const std::vector<std::uint8_t>& bytes, const char* format) {
        std::string out;
        char piece[3];
        for (std::uint8_t b : bytes) {
            std::snprintf(piece, sizeof piece, format, b);
            out += piece;
        }
        return out;
    }
    void Add(const std::string& what, const std::string& bytes) {
        // A secret so short that it would match by chance says nothing.
        if (bytes.size() >= 6 && seen_.insert(bytes).second) {
            forms_.push_back({what, bytes});
        }
    }

    std::vector<SecretForm> forms_;
    std::set<std::string> seen_;
};

// How often each secret occurs in `text`, keyed "name: what" (absent when it does not).
inline std::map<std::string, int> CountSecrets(const SecretSet& secrets, const std::string& name,
                                               const std::string& text) {
    std::map<std::string, int> counts;
    for (const SecretForm& form : secrets.Forms()) {
        for (std::size_t at = text.find(form.bytes); at != std::string::npos;
             at = text.find(form.bytes, at + 1)) {
            ++counts[name + ": " + form.what];
        }
    }
    return counts;
}

// The same over every regular file under `dir`, at any depth, each named by its path in
// `dir`; `scanned` gets those paths, so that a test can show the search covered what the
// program wrote.
inline std::map<std::string, int> CountSecretsUnder(const SecretSet& secrets,
                                                    const std::string& dir,
                                                    std::vector<std::string>* scanned = nullptr) {
    std::map<std::string, int> counts;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error)) {
            continue;
        }
        const std::string name = it->path().lexically_relative(dir).string();
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        counts.merge(CountSecrets(secrets, name, bytes));
        if (scanned != nullptr) {
            scanned->push_back(name);
        }
    }
    if (error) {
        counts[dir + ": could not be walked: " + error.message()] = 1;
    }
    return counts;
}

// What `after` holds more often than `before`: the secrets that something wrote in
// between, apart from those a test put there itself.
inline std::vector<std::string> Added(const std::map<std::string, int>& before,
                                      const std::map<std::string, int>& after) {
    std::vector<std::string> added;
    for (const auto& [where, count] : after) {
        const auto was = before.find(where);
        if (count > (was == before.end() ? 0 : was->second)) {
            added.push_back(where + " (" + std::to_string(count) + "x)");
        }
    }
    return added;
}

}  // namespace qvtest
