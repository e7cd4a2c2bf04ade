/*
 * Checks host texts and reads the relay host and port from the port-forward service's answer, with
 * no I/O: the answer is split on '#' and kept only when IsPlainHost accepts the first field and
 * ParsePort the second.
 */
#include "connect/RelayAnswer.h"

#include <cctype>
#include <vector>

#include "connect/TerminatedFields.h"

namespace relay {

namespace {

// A port in decimal digits only, 1 to 65535; -1 for anything else.
int ParsePort(const std::string& text) {
    // Five digits at most keeps the sum far from int overflow; "65536" passes here and fails the
    // range check, and "080" gives 80.
    if (text.empty() || text.size() > 5) {
        return -1;
    }
    int port = 0;
    for (unsigned char c : text) {
        if (!std::isdigit(c)) {
            return -1;
        }
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535 ? port : -1;
}

}  // namespace

bool IsPlainHost(const std::string& host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    for (unsigned char c : host) {
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') {
            return false;
        }
    }
    return true;
}

bool ParseRelayAnswer(std::string text, std::string& host, int& port) {
    // An answer without its final '#' gets one, so "relay#443#a#b" and "relay#443#a#b#" give the
    // same four fields.
    if (text.empty() || text.back() != '#') {
        text += '#';
    }
    const std::vector<std::string> pieces = TerminatedFields(text, '#');
    if (pieces.size() != 4 && pieces.size() != 6) {
        return false;
    }
    const int parsedPort = ParsePort(pieces[1]);
    if (!IsPlainHost(pieces[0]) || parsedPort < 0) {
        return false;
    }
    host = pieces[0];
    port = parsedPort;
    return true;
}

}  // namespace relay
