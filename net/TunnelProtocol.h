// The HTTP tunnel's protocol pieces that need no connection: the request token, the
// escaping of the URL's parts, and the reading of the tunnel server's answers (the
// response text with its key=value lines, and the payload of a recv). HTTPTunneler
// builds its requests and reads its answers with them; tests and fuzzers call them
// directly.
//
// Threads: every function may be called from any thread (the token generator takes its
// own lock).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The parts of a tunnel URL that come from settings or from the server, escaped so that
// they cannot change what the URL does: every byte but A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string TunnelUrlEscape(const std::string& text);
// The endpoint host as the "endpoint" key carries it ("host:port", IPv6 with colons):
// every byte but A-Z a-z 0-9 - . _ : becomes %XX.
std::string TunnelEndpointEscape(const std::string& host);
// The authority of the server URL: a name or dotted address as it is, an IPv6 address in
// brackets, "" for anything that would change the URL's meaning.
std::string TunnelUrlHost(const std::string& host);

// The 32-character request token: 31 characters drawn from the C library's generator
// (seeded with the time in seconds plus `count`), never 0, 9, A, Z, a or z, then the
// check letter.
std::string MakeTunnelToken(int count);
// The check letter of the first 31 characters: 'A' + (sum of their byte values) mod 26.
char TunnelTokenCheckLetter(const std::string& first31);
// True for a 32-character token whose 31 characters are in range and whose last one is
// their check letter; the tunnel server refuses others.
bool IsValidTunnelToken(const std::string& token);

// A tunnel server's answer body, split. Without a payload wanted, the whole body is the
// response text. With one, the text is what comes before the first "Messaggio=" and the
// payload starts after the marker and one separator byte; a body without the marker has
// neither text nor payload.
struct TunnelAnswer {
    std::string text;
    std::size_t payloadStart = 0;   // offset of the payload in the body
    std::size_t payloadLength = 0;  // its length, 0 when the body ends before it
};
TunnelAnswer SplitTunnelAnswer(const char* body, std::size_t length, bool withPayload);

// The values of a response text. A key counts only when it occurs with a "\n" after it
// (a "\r" before the "\n" is not part of the value); a number only when its value is a
// whole decimal that fits an int.
struct TunnelFields {
    int status = -1;  // "Status=", -1 when absent, empty or not a number
    std::optional<std::string> sid;
    std::optional<int> clientSeq;
    std::optional<int> serverSeq;
    std::optional<int> timeoutSeconds;
};
TunnelFields ParseTunnelFields(const std::string& text);
