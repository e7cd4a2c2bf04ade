// The registry file's text form: parsing a hive file line by line and writing it back.
#include "platform/RegistryFormat.h"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "platform/Debug.h"
#include "platform/Text.h"

namespace platform {
namespace registry {

namespace {

const char kHeader[] = "QORVIEW REGISTRY 1";

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    std::string::size_type i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= s.size() || Lower(s[i]) != Lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

std::string Escape(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 2);
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            // A raw line break would split the value across lines and lose it.
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

// Reads a quoted string starting at s[pos] == '"'; pos ends after the closing quote.
// A backslash before any other character is kept as it is, so hand-written paths
// such as "C:\dir" survive.
bool ParseQuoted(const std::string& s, std::string::size_type& pos, std::string& out) {
    out.clear();
    if (pos >= s.size() || s[pos] != '"') {
        return false;
    }
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < s.size()) {
            char n = s[pos + 1];
            switch (n) {
                case '\\':
                    out += '\\';
                    ++pos;
                    continue;
                case '"':
                    out += '"';
                    ++pos;
                    continue;
                case 'n':
                    out += '\n';
                    ++pos;
                    continue;
                case 'r':
                    out += '\r';
                    ++pos;
                    continue;
                case '0':
                    out += '\0';
                    ++pos;
                    continue;
                default:
                    break;
            }
        }
        out += c;
    }
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "01,02,ff" (spaces allowed around the bytes); an empty list is an empty value.
bool ParseHexList(const std::string& s, std::vector<std::uint8_t>& out) {
    out.clear();
    std::string t = Trim(s);
    if (t.empty()) {
        return true;
    }
    std::string::size_type start = 0;
    while (true) {
        std::string::size_type comma = t.find(',', start);
        std::string tok =
            Trim(t.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (tok.empty() || tok.size() > 2) {
            return false;
        }
        int v = 0;
        for (char c : tok) {
            int d = HexDigit(c);
            if (d < 0) {
                return false;
            }
            v = v * 16 + d;
        }
        out.push_back(static_cast<std::uint8_t>(v));
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

bool ParseValueLine(const std::string& line, Item& item) {
    std::string::size_type pos = 0;
    if (line[0] == '@') {
        item.name.clear();
        pos = 1;
    } else if (!ParseQuoted(line, pos, item.name)) {
        return false;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
        ++pos;
    }
    if (pos >= line.size() || line[pos] != '=') {
        return false;
    }
    std::string data = Trim(line.substr(pos + 1));
    if (!data.empty() && data[0] == '"') {
        std::string::size_type p = 0;
        if (!ParseQuoted(data, p, item.text) || p != data.size()) {
            return false;
        }
        item.kind = Kind::String;
        return true;
    }
    if (StartsWithNoCase(data, "dword:")) {
        std::string digits = data.substr(6);
        if (digits.empty() || digits.size() > 8) {
            return false;
        }
        std::uint32_t v = 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0) {
                return false;
            }
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        item.kind = Kind::Dword;
        item.dword = v;
        return true;
    }
    if (StartsWithNoCase(data, "hex:")) {
        if (!ParseHexList(data.substr(4), item.bytes)) {
            return false;
        }
        item.kind = Kind::Binary;
        return true;
    }
    if (StartsWithNoCase(data, "hex(")) {
        std::string::size_type close = data.find("):");
        std::vector<std::uint8_t> ignored;
        if (close == std::string::npos || close == 4 ||
            !ParseHexList(data.substr(close + 2), ignored)) {
            return false;
        }
        for (std::string::size_type i = 4; i < close; ++i) {
            if (HexDigit(data[i]) < 0) {
                return false;
            }
        }
        item.kind = Kind::OtherValue;
        item.text = line;
        return true;
    }
    return false;
}

void Report(const std::string& file, int lineNo, const std::string& line, const char* why) {
    OutputDebugString("registry " + file + ":" + std::to_string(lineNo) + ": " + why + ": " + line +
                      "\n");
}

std::string HexByte(unsigned v) {
    static const char digits[] = "0123456789abcdef";
    std::string s(2, '0');
    s[0] = digits[(v >> 4) & 15];
    s[1] = digits[v & 15];
    return s;
}

// Splits the file into lines at '\n' (a last line without one counts too).
std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < content.size()) {
        std::string::size_type nl = content.find('\n', start);
        if (nl == std::string::npos) {
            nl = content.size();
        }
        lines.push_back(content.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// The document being read and the key whose section is open (none before the first
// section and after a malformed one).
struct ParseState {
    const std::string& file;
    Document& doc;
    Key* current = nullptr;
};

// A line kept as it stands: in the open section, else before the first section.
void KeepVerbatim(ParseState& st, const std::string& line) {
    if (st.current != nullptr) {
        Item item;
        item.text = line;
        st.current->items.push_back(std::move(item));
    } else {
        st.doc.preamble.push_back(line);
    }
}

// "[path]": opens that key's section (a key seen before gets the values again).
void OpenSection(ParseState& st, const std::string& line, int lineNo) {
    std::string path;
    std::string::size_type close = line.rfind(']');
    if (close != line.size() - 1 || !NormalizePath(line.substr(1, close - 1), path) ||
        path.empty()) {
        Report(st.file, lineNo, line, "skipped malformed key");
        // Its values must not land in the previous key.
        st.current = nullptr;
        st.doc.preamble.push_back(line);
        return;
    }
    st.current = FindKey(st.doc, path);
    if (st.current == nullptr) {
        Key k;
        k.path = path;
        st.doc.keys.push_back(std::move(k));
        st.current = &st.doc.keys.back();
    }
}

// Exported binary data may be wrapped with a trailing backslash: joins the following
// lines onto line, moving i past them. The line is read as a rewrite will read it back:
// a backslash on the file's last line joins nothing but is dropped all the same (kept,
// it would swallow whatever line is written after it), and the joined line is trimmed
// like any other line.
void JoinContinuations(const std::vector<std::string>& lines, std::size_t& i, std::string& line) {
    while (line.size() > 1 && line.back() == '\\') {
        line.pop_back();
        if (i + 1 < lines.size()) {
            line += Trim(lines[++i]);
        }
        line = Trim(line);
    }
}

// A value line: stored in the open section (a later duplicate wins, in the earlier
// place). False when the line is not a value we can read.
bool AddValue(ParseState& st, const std::string& line, int lineNo) {
    Item item;
    if (!ParseValueLine(line, item)) {
        return false;
    }
    if (st.current == nullptr) {
        Report(st.file, lineNo, line, "skipped value outside a key");
        st.doc.preamble.push_back(line);
        return true;
    }
    if (Item* existing = FindValue(*st.current, item.name)) {
        item.name = existing->name;
        *existing = std::move(item);
    } else {
        st.current->items.push_back(std::move(item));
    }
    return true;
}

}  // namespace

void Parse(const std::string& content, const std::string& file, Document& doc) {
    const std::vector<std::string> lines = SplitLines(content);
    ParseState st{file, doc};
    bool seenContent = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int lineNo = static_cast<int>(i) + 1;
        std::string t = Trim(lines[i]);
        if (!seenContent && i == 0 && t.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            t = Trim(t.substr(3));
        }
        if (t.empty()) {
            continue;
        }
        if (!seenContent) {
            seenContent = true;
            if (t == kHeader) {
                continue;
            }
        }
        if (t[0] == ';') {
            KeepVerbatim(st, t);
            continue;
        }
        if (t[0] == '[') {
            OpenSection(st, t, lineNo);
            continue;
        }
        if (t[0] == '"' || t[0] == '@') {
            JoinContinuations(lines, i, t);
            if (AddValue(st, t, lineNo)) {
                continue;
            }
        }
        Report(file, lineNo, t, "skipped malformed line");
        KeepVerbatim(st, t);
    }
}

// True when `path` is `key` itself or lies below it.
bool IsSameOrBelow(const std::string& path, const std::string& key) {
    if (key.empty()) {
        return true;
    }
    if (path.size() < key.size()) {
        return false;
    }
    if (!EqualNoCase(path.substr(0, key.size()), key)) {
        return false;
    }
    return path.size() == key.size() || path[key.size()] == '\\';
}

// Drops empty components ("\A\\B\" is "A\B"). A path that cannot be written as a
// section header is refused.
bool NormalizePath(const std::string& in, std::string& out) {
    out.clear();
    std::string component;
    for (std::string::size_type i = 0; i <= in.size(); ++i) {
        char c = i < in.size() ? in[i] : '\\';
        if (c == '\n' || c == '\r' || c == ']' || c == '\0') {
            return false;
        }
        if (c == '\\') {
            if (!component.empty()) {
                if (!out.empty()) {
                    out += '\\';
                }
                out += component;
                component.clear();
            }
        } else {
            component += c;
        }
    }
    return true;
}

Item* FindValue(Key& key, const std::string& name) {
    for (Item& it : key.items) {
        if (it.IsValue() && EqualNoCase(it.name, name)) {
            return &it;
        }
    }
    return nullptr;
}

Key* FindKey(Document& doc, const std::string& path) {
    for (Key& k : doc.keys) {
        if (EqualNoCase(k.path, path)) {
            return &k;
        }
    }
    return nullptr;
}

bool KeyExistsIn(const Document& doc, const std::string& path) {
    for (const Key& k : doc.keys) {
        if (IsSameOrBelow(k.path, path)) {
            return true;
        }
    }
    return false;
}

std::string Serialize(const Document& doc) {
    std::string out = kHeader;
    out += '\n';
    for (const std::string& l : doc.preamble) {
        out += l;
        out += '\n';
    }
    for (const Key& k : doc.keys) {
        out += "\n[";
        out += k.path;
        out += "]\n";
        for (const Item& it : k.items) {
            if (it.kind == Kind::Verbatim || it.kind == Kind::OtherValue) {
                out += it.text;
                out += '\n';
                continue;
            }
            out += it.name.empty() ? std::string("@") : "\"" + Escape(it.name) + "\"";
            out += '=';
            switch (it.kind) {
                case Kind::String:
                    out += '"';
                    out += Escape(it.text);
                    out += '"';
                    break;
                case Kind::Dword:
                    out += "dword:";
                    for (int shift = 24; shift >= 0; shift -= 8) {
                        out += HexByte((it.dword >> shift) & 0xff);
                    }
                    break;
                case Kind::Binary:
                    out += "hex:";
                    for (std::size_t b = 0; b < it.bytes.size(); ++b) {
                        if (b > 0) {
                            out += ',';
                        }
                        out += HexByte(it.bytes[b]);
                    }
                    break;
                default:
                    break;
            }
            out += '\n';
        }
    }
    return out;
}

}  // namespace registry
}  // namespace platform
