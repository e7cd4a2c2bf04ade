/*
 * Implements the parts of the tunnel protocol that need no connection: making and checking tokens,
 * percent-escaping URL parts, and reading server answers. A token is 31 characters drawn from
 * rand() under a process-wide mutex, followed by a check letter that IsValidTunnelToken
 * recomputes. SplitTunnelAnswer first splits an answer body into response text and payload
 * offsets. ParseTunnelFields then reads the text's key=value lines through FindValue and IntValue.
 */
#include "net/TunnelProtocol.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr int kTokenRandomChars = 31;
const char kPayloadMarker[] = "Messaggio=";

std::mutex& TokenGeneratorLock() {
    // srand/rand keep one process-wide state: two tunnelers making tokens at once must not
    // interleave their seeding and drawing.
    static std::mutex lock;
    return lock;
}

bool IsTokenChar(int c) {
    // The bounds are exclusive, so the digits 0 and 9 and the letters A, Z, a and z are never
    // token characters.
    return (c > '0' && c < '9') || (c > 'A' && c < 'Z') || (c > 'a' && c < 'z');
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Each byte that keep rejects becomes % and two uppercase hex digits: a space gives %20 and byte
// 0xE9 gives %E9. The reserve is only a lower bound, since an escaped byte takes three characters.
std::string PercentEncode(const std::string& text, bool (*keep)(unsigned char)) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A host name or address as the endpoint key carries it ("host:port", IPv6 with colons).
bool IsEndpointHostChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == ':';
}

// The value of `key` (which includes "="): from after the key to the next "\n"; false when
// the key does not occur or no "\n" follows. A "\r" before the "\n" is not part of it.
bool FindValue(const std::string& text, const char* key, std::string& value) {
    // Only the first occurrence in the text counts; any later one is ignored.
    std::size_t at = text.find(key);
    if (at == std::string::npos) {
        return false;
    }
    std::size_t start = at + std::strlen(key);
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
        return false;
    }
    value = text.substr(start, end - start);
    if (!value.empty() && value.back() == '\r') {
        value.pop_back();
    }
    return true;
}

// A whole decimal number that fits an int; anything else is no number.
bool IntValue(const std::string& text, const char* key, int& out) {
    std::string value;
    if (!FindValue(text, key, value) || value.empty()) {
        return false;
    }
    // errno is cleared so that an out-of-range value shows up as ERANGE. The end pointer must
    // reach the end of the value, so "12x" is rejected, and the INT range test matters where long
    // is wider than int.
    errno = 0;
    char* end = nullptr;
    long number = std::strtol(value.c_str(), &end, 10);
    if (errno != 0 || end != value.c_str() + value.size() || number < INT_MIN || number > INT_MAX) {
        return false;
    }
    out = static_cast<int>(number);
    return true;
}

}  // namespace

char TunnelTokenCheckLetter(const std::string& first31) {
    unsigned long sum = 0;
    // Only the first 31 bytes count. For example, 31 'b' bytes (98 each) sum to 3038, and 3038 mod
    // 26 = 22, which gives 'W'.
    std::size_t n = std::min<std::size_t>(first31.size(), kTokenRandomChars);
    for (std::size_t i = 0; i < n; ++i) {
        sum += static_cast<unsigned char>(first31[i]);
    }
    return static_cast<char>('A' + sum % 26);
}

std::string MakeTunnelToken(int count) {
    std::string token;
    token.reserve(kTokenRandomChars + 1);
    {
        std::lock_guard<std::mutex> lock(TokenGeneratorLock());
        // The seeding and all the draws happen under the lock, so another thread's srand cannot
        // reseed partway through.
        std::srand(static_cast<unsigned>(std::time(nullptr)) + static_cast<unsigned>(count));
        while (token.size() < static_cast<std::size_t>(kTokenRandomChars)) {
            // Each draw is cut to 7 bits, and drawing repeats until 31 accepted characters have
            // been collected.
            int c = std::rand() & 0x7f;
            if (IsTokenChar(c)) {
                token += static_cast<char>(c);
            }
        }
    }
    token += TunnelTokenCheckLetter(token);
    return token;
}

bool IsValidTunnelToken(const std::string& token) {
    if (token.size() != static_cast<std::size_t>(kTokenRandomChars) + 1) {
        return false;
    }
    for (int i = 0; i < kTokenRandomChars; ++i) {
        if (!IsTokenChar(static_cast<unsigned char>(token[i]))) {
            return false;
        }
    }
    return token[kTokenRandomChars] == TunnelTokenCheckLetter(token.substr(0, kTokenRandomChars));
}

std::string TunnelUrlEscape(const std::string& text) {
    return PercentEncode(text, IsUnreserved);
}

std::string TunnelEndpointEscape(const std::string& host) {
    return PercentEncode(host, IsEndpointHostChar);
}

std::string TunnelUrlHost(const std::string& host) {
    if (host.empty()) {
        return std::string();
    }
    bool plain = true;
    // Any colon marks the host as IPv6, and colons are then allowed; any other byte outside the
    // name set rejects the whole host. For example, "::1" gives "[::1]" and "a b" gives "".
    bool v6 = host.find(':') != std::string::npos;
    for (unsigned char c : host) {
        bool name = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
        if (!name && !(v6 && c == ':')) {
            plain = false;
        }
    }
    if (!plain) {
        return std::string();
    }
    return v6 ? "[" + host + "]" : host;
}

TunnelAnswer SplitTunnelAnswer(const char* body, std::size_t length, bool withPayload) {
    TunnelAnswer answer;
    if (!withPayload) {
        answer.text.assign(body, length);
        return answer;
    }
    const std::size_t markerLength = sizeof kPayloadMarker - 1;
    // memmem searches the body as raw bytes, so zero bytes before the marker do not end the
    // search.
    const char* marker =
        static_cast<const char*>(memmem(body, length, kPayloadMarker, markerLength));
    if (marker == nullptr) {
        return answer;
    }
    const std::size_t at = static_cast<std::size_t>(marker - body);
    answer.text.assign(body, at);
    // For example, the body "Status=0\nMessaggio=\nABC" (23 bytes) has the marker at 9, so start
    // is 9 + 10 + 1 = 20 and the payload is the 3 bytes "ABC".
    const std::size_t start = at + markerLength + 1;  // the separator byte is skipped
    // When the body ends at or before the separator byte, both payload offsets stay 0.
    if (start < length) {
        answer.payloadStart = start;
        answer.payloadLength = length - start;
    }
    return answer;
}

TunnelFields ParseTunnelFields(const std::string& text) {
    TunnelFields fields;
    int number = 0;
    // Each field is set only when it is found; absent fields keep the struct's defaults.
    if (IntValue(text, "Status=", number)) {
        fields.status = number;
    }
    std::string value;
    if (FindValue(text, "Sid=", value)) {
        fields.sid = value;
    }
    if (IntValue(text, "ClientMsgSeq=", number)) {
        fields.clientSeq = number;
    }
    if (IntValue(text, "ServerMsgSeq=", number)) {
        fields.serverSeq = number;
    }
    if (IntValue(text, "Timeout=", number)) {
        fields.timeoutSeconds = number;
    }
    return fields;
}
