#include "platform/Profile.h"

#include <cctype>
#include <climits>
#include <fstream>
#include "platform/Text.h"

namespace platform {

namespace {

// The first occurrence of the key in a matching section wins, as with the classic
// profile functions. Lines that are neither a section, a comment nor "key=value"
// are skipped so a stray edit cannot hide the rest of the file.
bool FindValue(const std::string& section, const std::string& key, const std::string& iniPath,
               std::string& value) {
    std::ifstream in(iniPath, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string wantSection = Trim(section);
    const std::string wantKey = Trim(key);
    bool inSection = false;
    bool firstLine = true;
    std::string line;
    while (std::getline(in, line)) {
        if (firstLine) {
            firstLine = false;
            if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                line.erase(0, 3);
            }
        }
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') {
            continue;
        }
        if (t[0] == '[') {
            std::string::size_type close = t.find(']');
            if (close == std::string::npos) {
                continue;  // garbage: the current section goes on
            }
            inSection = EqualNoCase(Trim(t.substr(1, close - 1)), wantSection);
            continue;
        }
        if (!inSection) {
            continue;
        }
        std::string::size_type eq = t.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string k = Trim(t.substr(0, eq));
        if (k.empty() || !EqualNoCase(k, wantKey)) {
            continue;
        }
        value = Trim(t.substr(eq + 1));
        return true;
    }
    return false;
}

}  // namespace

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& iniPath) {
    std::string value;
    if (FindValue(section, key, iniPath, value)) {
        return value;
    }
    return defaultValue;
}

int GetPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                         const std::string& iniPath) {
    std::string value;
    if (!FindValue(section, key, iniPath, value)) {
        return defaultValue;
    }
    std::string::size_type i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    if (i >= value.size() || !std::isdigit(static_cast<unsigned char>(value[i]))) {
        return defaultValue;
    }
    // Saturate rather than wrap: a huge number in a hand-edited file should not turn
    // into a small or negative setting.
    long long n = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
        n = n * 10 + (value[i] - '0');
        if (n > limit) {
            n = limit;
        }
    }
    return static_cast<int>(negative ? -n : n);
}

}  // namespace platform
