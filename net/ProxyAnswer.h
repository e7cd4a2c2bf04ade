// An HTTP proxy's answer to one CONNECT request, parsed a line at a time with no I/O:
// ExtVSocket feeds it the lines it reads from the proxy, and tests and fuzzers feed it
// bytes they hold. The parser decides everything the answer means (status code, the
// authentication the proxy asks for, an NTLM challenge, a body to skip past); the
// caller only reads what it is told to.
//
// The answer is hostile input: lines are bounded, header lines are counted, and a body
// to skip is bounded.
//
// Threads: one parser per answer, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class ProxyAnswerParser {
public:
    // The longest line, the most header lines, and the largest error page worth reading
    // past before the next request.
    static constexpr std::size_t kMaxLineSize = 65535;
    static constexpr int kMaxHeaderLines = 256;
    static constexpr std::int64_t kMaxDiscardedBody = 1024 * 1024;

    // What the caller does after a line.
    enum class Next {
        kLine,      // read the next line and feed it
        kSkipBody,  // the headers are over: read BodyLength() bytes, drop them, then Result()
        kDone,      // Result() is final; nothing more of the answer is to be read
    };

    // Receives the text of each log line, in order.
    using LogSink = std::function<void(const std::string&)>;

    // Starts from the socket's authentication state (scheme 0 none, 1 Basic, 8 NTLM;
    // NTLM state 0 to 3; the 8-byte challenge), which the answer may change. `log` may be
    // empty.
    ProxyAnswerParser(int authScheme, int ntlmState, const std::uint8_t (&challenge)[8],
                      LogSink log);

    // One line as read, line end included; the first is the status line.
    Next Feed(const std::string& line);

    // After kDone or kSkipBody: the status code, 0 when an NTLM challenge arrived, or a
    // negative failure (-50 bad status line, -51 unsupported version, -52 challenge not
    // base64, -53 too many header lines, -54 body too long to skip).
    int Result() const { return result; }
    // After kSkipBody: the body's length, 1 to kMaxDiscardedBody.
    std::int64_t BodyLength() const { return bodyLength; }
    // The authentication state as the answer left it.
    int AuthScheme() const { return authScheme; }
    int NtlmState() const { return ntlmState; }
    const std::uint8_t* Challenge() const { return challenge; }

private:
    Next StatusLine(const std::string& line);
    Next HeaderLine(const std::string& line);
    // The Proxy-Authenticate value from `at` on; kLine to go on, kDone to stop.
    Next Authenticate(const std::string& line, std::size_t at);
    Next HeadersEnd();
    Next Finish(int value);
    void Say(const char* format, ...) __attribute__((format(printf, 2, 3)));

    LogSink log;
    int authScheme;
    int ntlmState;
    std::uint8_t challenge[8];
    bool statusSeen = false;
    int headerLines = 0;
    int status = 0;
    int result = 0;
    std::int64_t bodyLength = 0;
};

// The whole answer from bytes already in hand, read exactly as the socket reads it:
// the parser's result, or -50 / -53 / -54 when the bytes end before the status line,
// a header line or the body to skip. `used` (may be null) gets the count of bytes
// that belong to the answer; what follows them is left alone.
int ParseProxyAnswer(const std::string& bytes, ProxyAnswerParser& parser,
                     std::size_t* used = nullptr);
