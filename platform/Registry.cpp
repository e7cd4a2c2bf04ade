#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Debug.h"
#include "platform/Text.h"

namespace platform {

namespace {

const char kHeader[] = "QORVIEW REGISTRY 1";

// One line of a key's section. Values of a type we do not handle (hex(7):... and the
// like) and lines we cannot parse are kept verbatim so that rewriting the file never
// loses what an administrator put there.
enum class Kind { String, Dword, Binary, OtherValue, Verbatim };

struct Item {
    Kind kind = Kind::Verbatim;
    std::string name;  // value name as first spelled; "" is the default value
    std::string text;  // String: the data; OtherValue and Verbatim: the whole line
    std::uint32_t dword = 0;
    std::vector<std::uint8_t> bytes;

    bool IsValue() const { return kind != Kind::Verbatim; }
};

struct Key {
    std::string path;  // normalised, as first spelled
    std::vector<Item> items;
};

struct Document {
    std::vector<std::string> preamble;  // verbatim lines before the first section
    std::vector<Key> keys;
};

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

void Report(const std::string& file, int lineNo, const std::string& line, const char* why) {
    OutputDebugString("registry " + file + ":" + std::to_string(lineNo) + ": " + why + ": " + line +
                      "\n");
}

void Parse(const std::string& content, const std::string& file, Document& doc) {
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

    Key* current = nullptr;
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
            if (current != nullptr) {
                Item c;
                c.text = t;
                current->items.push_back(std::move(c));
            } else {
                doc.preamble.push_back(t);
            }
            continue;
        }
        if (t[0] == '[') {
            std::string path;
            std::string::size_type close = t.rfind(']');
            if (close != t.size() - 1 || !NormalizePath(t.substr(1, close - 1), path) ||
                path.empty()) {
                Report(file, lineNo, t, "skipped malformed key");
                // Its values must not land in the previous key.
                current = nullptr;
                doc.preamble.push_back(t);
                continue;
            }
            current = FindKey(doc, path);
            if (current == nullptr) {
                Key k;
                k.path = path;
                doc.keys.push_back(std::move(k));
                current = &doc.keys.back();
            }
            continue;
        }
        if (t[0] == '"' || t[0] == '@') {
            // Exported binary data may be wrapped with a trailing backslash.
            while (t.size() > 1 && t.back() == '\\' && i + 1 < lines.size()) {
                t.pop_back();
                t += Trim(lines[++i]);
            }
        }
        Item item;
        if ((t[0] == '"' || t[0] == '@') && ParseValueLine(t, item)) {
            if (current == nullptr) {
                Report(file, lineNo, t, "skipped value outside a key");
                doc.preamble.push_back(t);
                continue;
            }
            if (Item* existing = FindValue(*current, item.name)) {
                item.name = existing->name;
                *existing = std::move(item);  // a later duplicate wins, in the earlier place
            } else {
                current->items.push_back(std::move(item));
            }
            continue;
        }
        Report(file, lineNo, t, "skipped malformed line");
        Item v;
        v.text = t;
        if (current != nullptr) {
            current->items.push_back(std::move(v));
        } else {
            doc.preamble.push_back(t);
        }
    }
}

std::string HexByte(unsigned v) {
    static const char digits[] = "0123456789abcdef";
    std::string s(2, '0');
    s[0] = digits[(v >> 4) & 15];
    s[1] = digits[v & 15];
    return s;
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

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    char buf[16384];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0) {
            break;
        }
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

ReadResult Load(const std::string& path, Document& doc) {
    std::string content;
    ReadResult r = ReadWholeFile(path, content);
    if (r == ReadResult::Ok) {
        Parse(content, path, doc);
    }
    return r;
}

std::mutex& HiveMutex(Hive hive) {
    static std::mutex user;
    static std::mutex machine;
    return hive == Hive::CurrentUser ? user : machine;
}

std::string DirName(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

bool MakeDirectories(const std::string& dir, mode_t mode) {
    std::string::size_type pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        std::string part = dir.substr(0, pos);
        if (part.empty() || part == "/") {
            continue;
        }
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the file in one step: readers see either the old or the new content.
bool ReplaceFile(const std::string& path, const std::string& content, mode_t mode) {
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return false;
    }
    bool ok = WriteAll(fd, content) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(name.data(), path.c_str()) == 0) {
        int dfd = ::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        return true;
    }
    ::unlink(name.data());
    return false;
}

class FileLock {
public:
    FileLock(const std::string& path, mode_t mode) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
        if (fd_ < 0) {
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// What an edit did: its answer to the caller, and whether the file must be rewritten.
struct EditResult {
    bool result;
    bool changed;
};

// Read-modify-write under the in-process lock and the lock file, so concurrent
// writers in this and other processes never lose each other's values. An edit that
// only removes (mayCreate false) leaves a missing hive alone: no directory, no lock file.
bool Modify(Hive hive, bool mayCreate, const std::function<EditResult(Document&)>& edit) {
    std::lock_guard<std::mutex> guard(HiveMutex(hive));
    const std::string path = RegistryFilePath(hive);
    if (path.empty()) {
        return false;
    }
    struct stat existing {};
    if (!mayCreate && ::stat(path.c_str(), &existing) != 0 && errno == ENOENT) {
        Document empty;
        return edit(empty).result;
    }
    // The user's hive may hold proxy credentials; the machine hive must be readable by
    // every user, as on the original platform.
    const bool user = hive == Hive::CurrentUser;
    const mode_t dirMode = user ? 0700 : 0755;
    mode_t fileMode = user ? 0600 : 0644;
    if (!MakeDirectories(DirName(path), dirMode)) {
        OutputDebugString("registry: cannot create the directory of " + path + "\n");
        return false;
    }
    FileLock lock(path + ".lock", fileMode);
    if (!lock.Held()) {
        OutputDebugString("registry: cannot lock " + path + "\n");
        return false;
    }
    Document doc;
    // A file we cannot read must not be replaced by one holding only the new value.
    if (Load(path, doc) == ReadResult::Failed) {
        OutputDebugString("registry: cannot read " + path + "\n");
        return false;
    }
    EditResult r = edit(doc);
    if (!r.changed) {
        return r.result;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        fileMode = st.st_mode & 07777;
    }
    if (!ReplaceFile(path, Serialize(doc), fileMode)) {
        OutputDebugString("registry: cannot write " + path + "\n");
        return false;
    }
    return r.result;
}

bool Query(Hive hive, const std::string& keyPath, const std::string& name,
           const std::function<bool(const Item&)>& take) {
    std::string path;
    if (!NormalizePath(keyPath, path)) {
        return false;
    }
    Document doc;
    {
        std::lock_guard<std::mutex> guard(HiveMutex(hive));
        Load(RegistryFilePath(hive), doc);
    }
    Key* key = FindKey(doc, path);
    if (key == nullptr) {
        return false;
    }
    Item* item = FindValue(*key, name);
    return item != nullptr && take(*item);
}

bool SetValue(Hive hive, const std::string& keyPath, const std::string& name, Item item) {
    std::string path;
    if (!NormalizePath(keyPath, path) || path.empty()) {
        return false;
    }
    return Modify(hive, true, [&](Document& doc) {
        Key* key = FindKey(doc, path);
        if (key == nullptr) {
            Key k;
            k.path = path;
            doc.keys.push_back(std::move(k));
            key = &doc.keys.back();
        }
        if (Item* existing = FindValue(*key, name)) {
            item.name = existing->name;  // keep the name as first spelled
            *existing = std::move(item);
        } else {
            item.name = name;
            key->items.push_back(std::move(item));
        }
        return EditResult{true, true};
    });
}

bool KeyExistsIn(const Document& doc, const std::string& path) {
    for (const Key& k : doc.keys) {
        if (IsSameOrBelow(k.path, path)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string RegistryFilePath(Hive hive) {
    if (hive == Hive::LocalMachine) {
        const char* v = std::getenv("QORVIEW_MACHINE_REGISTRY");
        if (v != nullptr && *v != '\0') {
            return v;
        }
        return "/etc/qorview/machine.reg";
    }
    const char* v = std::getenv("QORVIEW_USER_REGISTRY");
    if (v != nullptr && *v != '\0') {
        return v;
    }
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/qorview/user.reg";
    }
    std::string home;
    const char* h = std::getenv("HOME");
    if (h != nullptr && *h != '\0') {
        home = h;
    } else {
        struct passwd pw {};
        struct passwd* result = nullptr;
        std::vector<char> buf(16384);
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 &&
            result != nullptr && result->pw_dir != nullptr) {
            home = result->pw_dir;
        }
    }
    if (home.empty()) {
        return std::string();
    }
    return home + "/.config/qorview/user.reg";
}

bool RegKeyExists(Hive hive, const std::string& keyPath) {
    std::string path;
    if (!NormalizePath(keyPath, path)) {
        return false;
    }
    if (path.empty()) {
        return true;  // the hive's root always exists
    }
    Document doc;
    {
        std::lock_guard<std::mutex> guard(HiveMutex(hive));
        Load(RegistryFilePath(hive), doc);
    }
    return KeyExistsIn(doc, path);
}

bool RegQueryString(Hive hive, const std::string& keyPath, const std::string& name,
                    std::string& value) {
    return Query(hive, keyPath, name, [&](const Item& it) {
        if (it.kind != Kind::String) {
            return false;
        }
        value = it.text;
        return true;
    });
}

bool RegSetString(Hive hive, const std::string& keyPath, const std::string& name,
                  const std::string& value) {
    Item it;
    it.kind = Kind::String;
    it.text = value;
    return SetValue(hive, keyPath, name, std::move(it));
}

bool RegQueryDword(Hive hive, const std::string& keyPath, const std::string& name,
                   std::uint32_t& value) {
    return Query(hive, keyPath, name, [&](const Item& it) {
        if (it.kind != Kind::Dword) {
            return false;
        }
        value = it.dword;
        return true;
    });
}

bool RegSetDword(Hive hive, const std::string& keyPath, const std::string& name,
                 std::uint32_t value) {
    Item it;
    it.kind = Kind::Dword;
    it.dword = value;
    return SetValue(hive, keyPath, name, std::move(it));
}

bool RegQueryBinary(Hive hive, const std::string& keyPath, const std::string& name,
                    std::vector<std::uint8_t>& value) {
    return Query(hive, keyPath, name, [&](const Item& it) {
        if (it.kind != Kind::Binary) {
            return false;
        }
        value = it.bytes;
        return true;
    });
}

bool RegSetBinary(Hive hive, const std::string& keyPath, const std::string& name,
                  const std::vector<std::uint8_t>& value) {
    Item it;
    it.kind = Kind::Binary;
    it.bytes = value;
    return SetValue(hive, keyPath, name, std::move(it));
}

bool RegDeleteValue(Hive hive, const std::string& keyPath, const std::string& name) {
    std::string path;
    if (!NormalizePath(keyPath, path)) {
        return false;
    }
    return Modify(hive, false, [&](Document& doc) {
        Key* key = FindKey(doc, path);
        if (key == nullptr) {
            return EditResult{false, false};
        }
        for (auto it = key->items.begin(); it != key->items.end(); ++it) {
            if (it->IsValue() && EqualNoCase(it->name, name)) {
                key->items.erase(it);
                return EditResult{true, true};
            }
        }
        return EditResult{false, false};
    });
}

bool RegDeleteKey(Hive hive, const std::string& keyPath) {
    std::string path;
    if (!NormalizePath(keyPath, path) || path.empty()) {
        return false;  // the root is not a key that can go
    }
    return Modify(hive, false, [&](Document& doc) {
        std::vector<Key> kept;
        bool found = false;
        for (Key& k : doc.keys) {
            if (IsSameOrBelow(k.path, path)) {
                found = true;
            } else {
                kept.push_back(std::move(k));
            }
        }
        doc.keys = std::move(kept);
        return EditResult{found, found};
    });
}

bool RegCreateKey(Hive hive, const std::string& keyPath) {
    std::string path;
    if (!NormalizePath(keyPath, path)) {
        return false;
    }
    if (path.empty()) {
        return true;
    }
    return Modify(hive, true, [&](Document& doc) {
        if (KeyExistsIn(doc, path)) {
            return EditResult{true, false};
        }
        Key k;
        k.path = path;
        doc.keys.push_back(std::move(k));
        return EditResult{true, true};
    });
}

}  // namespace platform
