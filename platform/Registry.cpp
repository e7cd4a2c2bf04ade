// The registry's storage: where each hive's file is, reading it, and changing it by a
// locked read-modify-write that replaces the file in one step. The text form is in
// RegistryFormat.cpp.
#include "platform/Registry.h"

#include <dirent.h>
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
#include "platform/Descriptors.h"
#include "platform/RegistryFormat.h"
#include "platform/Text.h"

namespace platform {

using namespace registry;

namespace {

// Missing is a hive file that does not exist, which reads as empty. Failed is one that exists but
// could not be read, which Modify refuses to overwrite.
enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT counts as Missing; a permission error or any other failure to open is
        // Failed.
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    char buf[16384];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried instead of ending the file early.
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
        // Parse runs only on Ok. For Missing or Failed, doc stays as the caller passed it, which
        // is empty in every caller here.
        Parse(content, path, doc);
    }
    return r;
}

std::mutex& HiveMutex(Hive hive) {
    static std::mutex user;
    static std::mutex machine;
    // These mutexes serialise this process's threads per hive, and any hive other than CurrentUser
    // shares the machine mutex. Other processes are held off by the lock file that Modify takes.
    return hive == Hive::CurrentUser ? user : machine;
}

// For example, "/a/b" gives "/a", "/x" gives "/", and "x" gives ".".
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
        // Searching from pos + 1 skips a leading slash, so "/a/b" tries "/a" and then "/a/b". The
        // last substr takes the whole string when find returns npos, and directories that already
        // exist give EEXIST and are passed over.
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
    // EEXIST also comes back when a plain file holds the name, so only this stat confirms that the
    // path really is a directory.
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What a writer's new content is called until it replaces the hive: the hive's name, this
// and mkstemp's six characters.
constexpr char kPartialSuffix[] = ".partial-";
// This must match the six X characters in ReplaceFile's template. For a hive "user.reg", a
// leftover is named "user.reg.partial-" followed by exactly six characters.
constexpr std::size_t kPartialRandom = 6;

// Removes what writers that died before their rename left. Called with the hive's lock
// held, when no other writer can be between mkstemp and rename, so every such file is
// stale; without this each crash of a writer would leave one more copy of the hive
// (credentials included) beside it for good.
void RemoveStalePartials(const std::string& path) {
    const std::string dir = DirName(path);
    // For a path without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path
    // becomes the name.
    const std::string prefix = path.substr(path.rfind('/') + 1) + kPartialSuffix;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The exact length test means only mkstemp-shaped names go. A longer name that starts with
        // the same prefix is left alone.
        if (name.size() == prefix.size() + kPartialRandom &&
            name.compare(0, prefix.size(), prefix) == 0) {
            ::unlinkat(::dirfd(d), e->d_name, 0);
        }
    }
    ::closedir(d);
}

// Replaces the file in one step: readers see either the old or the new content.
bool ReplaceFile(const std::string& path, const std::string& content, mode_t mode) {
    // The temporary file sits in the hive's own directory, so the rename stays on one filesystem,
    // where rename replaces the file in one step.
    std::string tmpl = path + kPartialSuffix + "XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp creates the file 0600, so fchmod gives it the final mode before it takes the hive's
    // name. fsync comes before the rename, so the name never points at content not yet on disk.
    bool ok = WriteAll(fd, content) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // close is always called, so the descriptor is never leaked, and its result counts too, since
    // a write error can first show up at close.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(name.data(), path.c_str()) == 0) {
        // Syncing the directory makes the rename itself durable. A failure at this step is ignored
        // because the content has already been replaced.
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

// Holds an exclusive flock on a separate lock file for its lifetime. The hive file itself is
// replaced by rename, so a lock taken on it would stay on the old file and would not exclude a
// writer that opens the new one.
class FileLock {
public:
    FileLock(const std::string& path, mode_t mode) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
        if (fd_ < 0) {
            return;
        }
        // Blocks until any other holder lets go. An interrupted wait is retried, and any other
        // error leaves the lock not held.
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
    // Taken before the file lock and held for the whole read-modify-write, so threads of this
    // process take their turns one edit at a time.
    std::lock_guard<std::mutex> guard(HiveMutex(hive));
    const std::string path = RegistryFilePath(hive);
    if (path.empty()) {
        return false;
    }
    struct stat existing {};
    // Only a confirmed ENOENT takes this shortcut. The edit runs on an empty document so the
    // caller still gets its answer (false for a delete) without creating anything on disk.
    if (!mayCreate && ::stat(path.c_str(), &existing) != 0 && errno == ENOENT) {
        Document empty;
        return edit(empty).result;
    }
    // The user's hive may hold proxy credentials; the machine hive must be readable by
    // every user, as on the original platform.
    const bool user = hive == Hive::CurrentUser;
    const mode_t dirMode = user ? 0700 : 0755;
    mode_t fileMode = user ? 0600 : 0644;
    // dirMode applies only to directories this call creates; directories that already exist keep
    // their own mode.
    if (!MakeDirectories(DirName(path), dirMode)) {
        OutputDebugString("registry: cannot create the directory of " + path + "\n");
        return false;
    }
    FileLock lock(path + ".lock", fileMode);
    if (!lock.Held()) {
        OutputDebugString("registry: cannot lock " + path + "\n");
        return false;
    }
    RemoveStalePartials(path);
    Document doc;
    // A file we cannot read must not be replaced by one holding only the new value.
    if (Load(path, doc) == ReadResult::Failed) {
        OutputDebugString("registry: cannot read " + path + "\n");
        return false;
    }
    EditResult r = edit(doc);
    // An edit that changed nothing skips the rewrite, as when RegCreateKey finds the key already
    // there.
    if (!r.changed) {
        return r.result;
    }
    struct stat st {};
    // An existing hive keeps the permissions it has, and the 0600 or 0644 default applies only to
    // a new file.
    if (::stat(path.c_str(), &st) == 0) {
        fileMode = st.st_mode & 07777;
    }
    if (!ReplaceFile(path, Serialize(doc), fileMode)) {
        OutputDebugString("registry: cannot write " + path + "\n");
        return false;
    }
    return r.result;
}

// Reads a snapshot under the in-process mutex but without the lock file; because writers replace
// the file in one step, the snapshot is the whole old or the whole new content. Load's result is
// ignored, so a missing or unreadable hive answers as if it had no keys.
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
    // mayCreate is true here, so the directory, the lock file and the hive itself may be created.
    // A missing key is added holding only this value.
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
        // The edit always reports a change, so writing the same value again still rewrites the
        // file.
        return EditResult{true, true};
    });
}

}  // namespace

// The order of lookup is the hive's own environment variable, then an absolute XDG_CONFIG_HOME,
// then HOME, then the password entry. An empty result makes Modify fail, and readers then see no
// keys because opening "" fails with ENOENT.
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
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require.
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
        // This is used only when HOME is unset or empty. If the lookup fails or the entry does not
        // fit the 16384-byte buffer, home stays empty.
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
    // A path that normalises to empty is the hive root, which counts as existing without reading
    // the file.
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
    // A value of another kind counts as absent: the function returns false and the caller's value
    // is left untouched.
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
    // mayCreate is false, so deleting from a hive that does not exist creates nothing. A missing
    // key or value answers false without a rewrite.
    return Modify(hive, false, [&](Document& doc) {
        Key* key = FindKey(doc, path);
        if (key == nullptr) {
            return EditResult{false, false};
        }
        for (auto it = key->items.begin(); it != key->items.end(); ++it) {
            // Names are compared without letter case, and only the first matching value is
            // removed.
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
            // This removes the key together with every key whose path lies beneath it.
            if (IsSameOrBelow(k.path, path)) {
                found = true;
            } else {
                kept.push_back(std::move(k));
            }
        }
        doc.keys = std::move(kept);
        // found is both the answer and the rewrite flag, so deleting an absent key returns false
        // and leaves the file untouched.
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
        // A key that already exists answers true and is not rewritten.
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
