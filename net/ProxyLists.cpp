/*
 * Parses the proxy texts that discovery reads, with no I/O of its own. ParseProxyList and
 * ParsePacAnswer each pick one entry out of their text, split it at a colon, check the port with
 * ParsePort and only then copy the host with CopyHost. A bad port therefore reports its code
 * before a host that is too long, and the caller's buffer and port change only on success.
 * ProxyFromUrl strips the scheme and login (through UrlWithoutLogin) and yields "host:port" text,
 * which ParseProxyList later splits. ParseGsettingsProxy fills its four fields line by line from
 * the settings program's output.
 */
#include "net/ProxyLists.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

namespace proxylists {

// An `end` past the text is clamped, so npos means "to the end". The value is checked after every
// digit, so it cannot overflow: "65536" fails on its last digit, and "070" gives 70. On failure
// `port` keeps its old value.
bool ParsePort(const std::string& text, std::size_t begin, std::size_t end, int& port) {
    if (end > text.size()) {
        end = text.size();
    }
    if (begin >= end) {
        return false;
    }
    long value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
        if (value > 65535) {
            return false;
        }
    }
    port = static_cast<int>(value);
    return true;
}

// `size` counts the zero byte: with 10 bytes, a 9-character host fits and a 10-character one does
// not.
bool CopyHost(const std::string& host, char* buffer, int size) {
    if (buffer == nullptr || size <= 0 || host.size() >= static_cast<std::size_t>(size)) {
        return false;
    }
    std::memcpy(buffer, host.data(), host.size());
    buffer[host.size()] = '\0';
    return true;
}

std::string UrlWithoutLogin(const std::string& url) {
    std::size_t scheme = url.find("://");
    // A "://" in the path or the query is no scheme's.
    if (scheme != std::string::npos &&
        !std::all_of(
            url.begin(), url.begin() + static_cast<std::ptrdiff_t>(scheme),
            [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; })) {
        scheme = std::string::npos;
    }
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::size_t at = url.rfind('@', end);
    if (at == std::string::npos || at < start) {
        return url;
    }
    return url.substr(0, start) + url.substr(at + 1);
}

std::string ProxyFromUrl(std::string value) {
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
        value.pop_back();
    }
    std::size_t start = value.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return {};
    }
    value.erase(0, start);
    std::size_t scheme = value.find("://");
    if (scheme != std::string::npos) {
        std::string name = value.substr(0, scheme);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (name != "http") {
            return {};
        }
        value.erase(0, scheme + 3);
    }
    value = UrlWithoutLogin(value);
    std::string authority = value.substr(0, value.find_first_of("/?#"));
    if (authority.empty() || authority[0] == ':') {
        return {};
    }
    if (authority.find(':') == std::string::npos) {
        authority += ":80";
    }
    return authority;
}

namespace {

// The value of a printed GVariant: a quoted string (either quote, backslash escapes) or
// a number with an optional type word ("uint32 8080"). False when it is neither.
bool ParseString(const std::string& text, std::string& value) {
    // The closing quote must be the last character, so "'manual' x" is rejected.
    if (text.size() < 2 || (text[0] != '\'' && text[0] != '"')) {
        return false;
    }
    const char quote = text[0];
    value.clear();
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == quote) {
            return i + 1 == text.size();
        }
        if (c == '\\') {
            if (++i == text.size()) {
                return false;
            }
            c = text[i];
        }
        value += c;
    }
    return false;
}

// Takes the word after the last space: "uint32 8080" yields 8080. On failure the value stays as it
// was, so an unparsable port leaves httpPort at 0.
bool ParseNumber(const std::string& text, int& value) {
    std::size_t start = text.find_last_of(' ');
    start = start == std::string::npos ? 0 : start + 1;
    return start < text.size() && ParsePort(text, start, text.size(), value);
}

}  // namespace

// A last line without a newline is still read, and lines with fewer than two spaces are skipped. A
// key that appears twice keeps its later value, and the value is the rest of the line, spaces
// included.
GnomeProxy ParseGsettingsProxy(const std::string& output) {
    GnomeProxy settings;
    std::size_t pos = 0;
    while (pos < output.size()) {
        std::size_t end = output.find('\n', pos);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(pos, end - pos);
        pos = end + 1;
        // "<schema> <key> <value>"; only the keys used here are looked at, so that the
        // stored proxy password never leaves this line.
        const std::size_t s1 = line.find(' ');
        const std::size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
        if (s2 == std::string::npos) {
            continue;
        }
        const std::string schema = line.substr(0, s1);
        const std::string key = line.substr(s1 + 1, s2 - s1 - 1);
        const std::string value = line.substr(s2 + 1);
        if (schema == "org.gnome.system.proxy" && key == "mode") {
            ParseString(value, settings.mode);
        } else if (schema == "org.gnome.system.proxy" && key == "autoconfig-url") {
            ParseString(value, settings.autoConfigUrl);
        } else if (schema == "org.gnome.system.proxy.http" && key == "host") {
            ParseString(value, settings.httpHost);
        } else if (schema == "org.gnome.system.proxy.http" && key == "port") {
            ParseNumber(value, settings.httpPort);
        }
    }
    return settings;
}

int ParseProxyList(const std::string& list, char* hostBuffer, int bufferSize, int* port) {
    std::string entry = list;
    // A list with ';' or "http=" is per protocol: "ftp=f:21;http=h:8080" takes "h:8080". A plain
    // "h:3128" is used whole. The first colon splits, so a host never contains one.
    if (list.find(';') != std::string::npos || list.find("http=") != std::string::npos) {
        const std::size_t at = list.find("http=");
        if (at == std::string::npos) {
            return -13;
        }
        const std::size_t begin = at + 5;
        const std::size_t end = list.find(';', begin);
        entry = list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    if (entry.compare(0, 7, "http://") == 0) {
        entry.erase(0, 7);
    }
    const std::size_t colon = entry.find(':');
    int value = 0;
    if (colon == std::string::npos || !ParsePort(entry, colon + 1, entry.size(), value)) {
        return -14;
    }
    if (!CopyHost(entry.substr(0, colon), hostBuffer, bufferSize)) {
        return -15;
    }
    if (port != nullptr) {
        *port = value;
    }
    return 0;
}

int ParsePacAnswer(const std::string& answer, char* hostBuffer, int bufferSize, int* port) {
    // Only the first entry counts; "DIRECT" there means no proxy even when more follow.
    std::string first = answer.substr(0, answer.find(';'));
    const std::size_t firstBegin = first.find_first_not_of(' ');
    const std::size_t firstEnd = first.find_last_not_of(' ');
    first = firstBegin == std::string::npos ? std::string()
                                            : first.substr(firstBegin, firstEnd - firstBegin + 1);
    if (first == "DIRECT") {
        return 1;
    }
    const std::size_t space = first.find(' ');
    if (space == std::string::npos) {
        return -1;
    }
    // This is always found, since the trimmed entry ends in a non-space. For "PROXY h:8080" the
    // host begins at 6 and the result is host "h", port 8080. The word before the space is not
    // examined.
    const std::size_t hostBegin = first.find_first_not_of(' ', space);
    const std::size_t colon = first.find(':', hostBegin);
    int value = 0;
    if (colon == std::string::npos || !ParsePort(first, colon + 1, first.size(), value)) {
        return -2;
    }
    if (!CopyHost(first.substr(hostBegin, colon - hostBegin), hostBuffer, bufferSize)) {
        return -3;
    }
    if (port != nullptr) {
        *port = value;
    }
    return 0;
}

}  // namespace proxylists
