/*
 * Turns a proxy's answer to CONNECT into a result one line at a time. Feed sends the first line to
 * StatusLine and each later one to HeaderLine, which takes in Content-Length and
 * Proxy-Authenticate and, at the blank line, hands over to HeadersEnd. Every failure goes through
 * Finish, which stores a negative code in result and returns kDone. The authentication fields
 * start as the socket's state and Authenticate changes them in place, while status stays apart
 * from result so that a challenge can reset result to 0 without losing the code. ParseProxyAnswer
 * drives the same parser over bytes already in memory.
 */
#include "net/ProxyAnswer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/FormatText.h"
#include "net/ProxyAuth.h"

namespace {

// Only ASCII letters change, so unlike tolower the result depends neither on the locale nor on
// char's signedness.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Position just past `name` in `line` (header names compare without case), or npos.
std::size_t FindHeader(const std::string& line, const char* name) {
    const std::size_t n = std::strlen(name);
    if (line.size() < n) {
        return std::string::npos;
    }
    // The name is tried at every offset, not only at the start, and the first match wins: for
    // "content-length: 5\r\n" the match is at 0 and 15 is returned.
    for (std::size_t at = 0; at + n <= line.size(); ++at) {
        std::size_t i = 0;
        while (i < n && Lower(line[at + i]) == Lower(name[i])) {
            ++i;
        }
        if (i == n) {
            return at + n;
        }
    }
    return std::string::npos;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::size_t SkipBlanks(const std::string& text, std::size_t at) {
    while (at < text.size() && IsBlank(text[at])) {
        ++at;
    }
    return at;
}

// The line without its line end, cut to a length that keeps a log line readable.
std::string ForLog(const std::string& text) {
    std::string out = text.substr(0, 200);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    // A line end left inside the cut, such as a bare CR, becomes a space so the log entry stays
    // one line.
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

// Space-separated tokens, empty runs skipped, as strtok would give them.
std::vector<std::string> SplitAtSpaces(const std::string& line) {
    std::vector<std::string> tokens;
    std::size_t at = 0;
    // Only ' ' separates, so tabs and the line end stay inside tokens: "HTTP/1.1  407 Auth\r\n"
    // gives "HTTP/1.1", "407" and "Auth\r\n", and a bare "HTTP/1.1\r\n" has a version token that
    // matches neither accepted version.
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ') {
            ++end;
        }
        if (end > at) {
            tokens.push_back(line.substr(at, end - at));
        }
        at = end;
    }
    return tokens;
}

// The three-digit status code at the start of `token`, or -1.
int StatusCode(const std::string& token) {
    // "407\r\n" gives 407; "4071" and "abc" give -1, and "099" gives -1 because codes below 100
    // are refused.
    if (token.size() < 3) {
        return -1;
    }
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (token[i] < '0' || token[i] > '9') {
            return -1;
        }
        code = code * 10 + (token[i] - '0');
    }
    if (token.size() > 3 && token[3] >= '0' && token[3] <= '9') {
        return -1;
    }
    return code >= 100 ? code : -1;
}

// The decimal value after the header name; negative or missing values count as none,
// and anything past kMaxDiscardedBody as "too large" (kMaxDiscardedBody + 1).
std::int64_t ContentLength(const std::string& line, std::size_t at) {
    constexpr std::int64_t kMax = ProxyAnswerParser::kMaxDiscardedBody;
    at = SkipBlanks(line, at);
    std::int64_t value = 0;
    bool digits = false;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        digits = true;
        // Growth stops once value passes kMax, so a run of any length cannot overflow and ends as
        // kMax + 1; "-5" has no digits after the blanks and gives 0.
        if (value <= kMax) {
            value = value * 10 + (line[at] - '0');
        }
        ++at;
    }
    if (!digits) {
        return 0;
    }
    return value > kMax ? kMax + 1 : value;
}

}  // namespace

ProxyAnswerParser::ProxyAnswerParser(int authScheme, int ntlmState,
                                     const std::uint8_t (&challenge)[8], LogSink log)
    : log(std::move(log)), authScheme(authScheme), ntlmState(ntlmState) {
    // The parser works on its own copy; the caller reads the final one back through Challenge().
    std::memcpy(this->challenge, challenge, sizeof this->challenge);
}

ProxyAnswerParser::Next ProxyAnswerParser::Feed(const std::string& line) {
    if (!statusSeen) {
        statusSeen = true;
        return StatusLine(line);
    }
    return HeaderLine(line);
}

ProxyAnswerParser::Next ProxyAnswerParser::StatusLine(const std::string& line) {
    std::vector<std::string> tokens = SplitAtSpaces(line);
    const std::string version = tokens.empty() ? std::string() : tokens[0];
    if (version != "HTTP/1.0" && version != "HTTP/1.1") {
        Say("PDC: Unsupported HTTP version %s", ForLog(version).c_str());
        return Finish(-51);
    }
    int code = tokens.size() > 1 ? StatusCode(tokens[1]) : -1;
    if (code < 0) {
        // "HTTP/1.1 abc" must not read as status 0, which means "go on" here.
        Say("PDC: -ERROR- invalid status line <%s>", ForLog(line).c_str());
        return Finish(-50);
    }
    Say("PDC: parseHTTP: code = %d", code);
    // status keeps the code for Authenticate and HeadersEnd even after a challenge sets result to
    // 0.
    status = code;
    result = code;
    return Next::kLine;
}

ProxyAnswerParser::Next ProxyAnswerParser::HeaderLine(const std::string& line) {
    // Both a CRLF and a bare LF end the headers.
    if (line == "\r\n" || line == "\n") {
        return HeadersEnd();
    }
    std::size_t at = FindHeader(line, "Content-Length:");
    if (at != std::string::npos) {
        // A later Content-Length overwrites an earlier one.
        bodyLength = ContentLength(line, at);
    } else if ((at = FindHeader(line, "Proxy-Authenticate:")) != std::string::npos) {
        if (Authenticate(line, SkipBlanks(line, at)) == Next::kDone) {
            return Next::kDone;
        }
    }
    // Counted after the line was taken in: the 256th header line ends the answer with -53, so at
    // most 255 pass.
    if (++headerLines == kMaxHeaderLines) {
        Say("PDC: -ERROR- more than %d header lines", kMaxHeaderLines);
        return Finish(-53);
    }
    return Next::kLine;
}

ProxyAnswerParser::Next ProxyAnswerParser::Authenticate(const std::string& line, std::size_t at) {
    // Case-sensitive prefix match, so "Basic realm=\"x\"" counts as Basic.
    if (line.compare(at, 5, "Basic") == 0) {
        Say("PDC: parseHTTP: require auth Basic");
        authScheme = 1;
        return Next::kLine;
    }
    // Any other scheme is only logged and leaves the state as it was.
    if (line.compare(at, 4, "NTLM") != 0) {
        Say("PDC: parseHTTP: -WARN- %s", ForLog(line).c_str());
        return Next::kLine;
    }
    Say("PDC: parseHTTP: require auth NTLM");
    authScheme = 8;
    at = SkipBlanks(line, at + 4);
    std::size_t end = at;
    while (end < line.size() && !IsBlank(line[end]) && line[end] != '\r' && line[end] != '\n') {
        ++end;
    }
    if (end > at) {
        std::vector<std::uint8_t> message;
        if (!proxyauth::Base64Decode(line.substr(at, end - at), message)) {
            Say("PDC: -ERROR- NTLM challenge is not base64");
            return Finish(-52);
        }
        ntlmState = 2;
        // The server's 8-byte challenge sits at offset 24 of the decoded message; a message
        // shorter than 48 bytes still moves the state to 2 without replacing the challenge.
        if (message.size() >= 48) {
            std::memcpy(challenge, message.data() + 24, sizeof challenge);
        }
        // 0 is the result that tells the caller a challenge has arrived and the next message goes
        // on the same connection.
        result = 0;
    } else if (ntlmState >= 1) {
        // NTLM offered afresh: the exchange so far was refused. The status, not a
        // challenge seen earlier in this answer, says so; and after a 200 the rest of the
        // answer must still be read past.
        ntlmState = 0;
        // Example: state 1, a bare "NTLM" in a 407 answer gives state 0 and ends at once with 407.
        if (status != 200) {
            return Finish(status);
        }
        result = status;
    } else {
        // First offer with no exchange under way: the next request sends the type-1 message.
        ntlmState = 1;
    }
    return Next::kLine;
}

ProxyAnswerParser::Next ProxyAnswerParser::HeadersEnd() {
    // A successful CONNECT has no body: whatever follows is the tunnel's stream.
    if (result == 200 || bodyLength <= 0) {
        return Next::kDone;
    }
    if (bodyLength > kMaxDiscardedBody) {
        Say("PDC: -ERROR- body longer than %lld bytes", static_cast<long long>(kMaxDiscardedBody));
        return Finish(-54);
    }
    return Next::kSkipBody;
}

ProxyAnswerParser::Next ProxyAnswerParser::Finish(int value) {
    result = value;
    return Next::kDone;
}

void ProxyAnswerParser::Say(const char* format, ...) {
    if (!log) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text;
    // A line that cannot be formatted is dropped without a trace.
    const bool formatted = VFormatText(text, format, args);
    va_end(args);
    if (!formatted) {
        return;
    }
    log(text);
}

int ParseProxyAnswer(const std::string& bytes, ProxyAnswerParser& parser, std::size_t* used) {
    std::size_t at = 0;
    int result = 0;
    // first tells a missing status line (-50) from a cut-off header line (-53), as the socket
    // reader does.
    for (bool first = true;; first = false) {
        // A line ends at its "\n" and may not be longer than the socket would read.
        const std::size_t end = bytes.find('\n', at);
        // The limit counts the "\n": a line of 65535 bytes including it passes, one of 65536
        // fails.
        if (end == std::string::npos || end - at + 1 > ProxyAnswerParser::kMaxLineSize) {
            result = first ? -50 : -53;
            break;
        }
        const ProxyAnswerParser::Next next = parser.Feed(bytes.substr(at, end - at + 1));
        at = end + 1;
        if (next == ProxyAnswerParser::Next::kLine) {
            continue;
        }
        result = parser.Result();
        if (next == ProxyAnswerParser::Next::kSkipBody) {
            // The whole body must be in hand: with 50 bytes left and BodyLength 120 the result is
            // -54 and every byte counts as used.
            if (static_cast<std::int64_t>(bytes.size() - at) < parser.BodyLength()) {
                result = -54;
                at = bytes.size();
            } else {
                // used now ends just past the body; any tunnel bytes after it are left for the
                // caller.
                at += static_cast<std::size_t>(parser.BodyLength());
            }
        }
        break;
    }
    if (used != nullptr) {
        *used = at;
    }
    return result;
}
