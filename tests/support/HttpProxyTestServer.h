// A loopback HTTP proxy for tests. It accepts CONNECT, can demand Basic or NTLM
// (version 1) proxy authentication, and once it grants a request it relays the
// connection to the target the client named. The NTLM check is strict: the type-1
// message must be the exact 32 bytes of an OEM/NTLM negotiation, and the type-3
// message must be byte for byte the one the known user and password give for the
// server's challenge (computed here on its own, not with the client's code). It can be
// told to misbehave: answer with scripted bytes, stream header lines without end, stay
// silent, or hang up after any number of its own bytes.
//
// Threads: the constructor starts an accept thread; each connection runs on its own
// thread (tests/support/LoopbackServer.h). Every public member may be called from any
// thread; the records guard themselves. No wait can hang a test: each read from the
// client waits at most `readTimeoutMs`, and Stop() wakes every wait at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/LoopbackServer.h"

namespace qvtest {

struct HttpProxyConfig {
    enum class Auth { kNone, kBasic, kNtlm };
    Auth auth = Auth::kNone;
    // The accepted login. For NTLM `user` is the whole text the client is given
    // ("DOMAIN\user" or "user"); the server splits it to know what to expect.
    std::string user;
    std::string password;
    // The NTLM challenge put in the type-2 message.
    std::array<std::uint8_t, 8> challenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    // Extra header lines (each ending in "\r\n") of every 407 answer.
    std::string extra407Headers;
    // The body of every 407 answer, announced with Content-Length.
    std::string body407 = "<html><body>Proxy authentication required</body></html>\n";

    // Answers, by request number on a connection (from 0), sent as they are in place of
    // the normal answer; the connection then closes unless `keepAfterScript`.
    std::vector<std::optional<std::string>> scripted;
    bool keepAfterScript = false;
    // After the status line of the first answer, header lines without end.
    bool endlessHeaders = false;
    // Read requests but never answer.
    bool silent = false;
    // Hang up once this many bytes of the proxy's own answers have gone out on a
    // connection (relayed bytes do not count).
    std::optional<std::size_t> closeAfterBytes;

    // Names this proxy resolves by its own configuration (name to address): a target
    // that only the proxy reaches.
    std::map<std::string, std::string> hosts;

    int readTimeoutMs = 5000;
};

// The LM and NT hashes of a password, the keys of its NTLM version-1 responses.
struct NtlmHashes {
    std::array<std::uint8_t, 16> lm{};
    std::array<std::uint8_t, 16> nt{};
};

struct HttpProxyRecord {
    std::size_t index = 0;
    std::vector<std::string> requests;  // each request head, up to and with its blank line
    std::string target;                 // host:port of the last CONNECT
    bool type1Matched = false;          // an NTLM type-1 message was exactly as expected
    bool type3Matched = false;          // an NTLM type-3 message was exactly as expected
    std::vector<std::uint8_t> lastType3;
    std::vector<std::string> problems;  // what the server found wrong, in order
    bool relayed = false;               // 200 sent and the relay started
    bool ended = false;
};

class HttpProxyTestServer {
public:
    // Binds 127.0.0.1 on a free port and starts accepting. Throws std::runtime_error when
    // it cannot listen.
    explicit HttpProxyTestServer(HttpProxyConfig config = {});
    ~HttpProxyTestServer();
    HttpProxyTestServer(const HttpProxyTestServer&) = delete;
    HttpProxyTestServer& operator=(const HttpProxyTestServer&) = delete;

    std::uint16_t Port() const { return listener_.Port(); }
    std::vector<HttpProxyRecord> Records() const;
    std::size_t ConnectionCount() const;
    // Waits until `count` connections have ended.
    bool WaitForEnded(std::size_t count, int timeoutMs);
    // Closes the listener and every connection and joins all threads. Idempotent.
    void Stop();

    // The NTLM messages this server expects, built independently of the client.
    static std::vector<std::uint8_t> ExpectedType1();
    static std::vector<std::uint8_t> ExpectedType3(const std::string& userText,
                                                   const std::string& password,
                                                   const std::array<std::uint8_t, 8>& challenge);
    static NtlmHashes Hashes(const std::string& password);
    // The type-2 message that carries `challenge`.
    static std::vector<std::uint8_t> Type2(const std::array<std::uint8_t, 8>& challenge);

private:
    class Connection;
    friend class Connection;

    HttpProxyConfig config_;
    ConnectionRecords<HttpProxyRecord> records_;
    // Last, so that it goes first: its threads use the members above.
    LoopbackServer listener_;
};

// Base64 written here on its own, so the tests do not check the client with itself.
std::string TestBase64Encode(const std::vector<std::uint8_t>& bytes);
bool TestBase64Decode(const std::string& text, std::vector<std::uint8_t>& out);

}  // namespace qvtest
