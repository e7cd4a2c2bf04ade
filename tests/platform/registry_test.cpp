// Registry files: value types and escapes, hand-edited files, key deletion, writers in
// several processes and the directories a first write has to create.
#include <dirent.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace {

using platform::Hive;

class EnvVar {
public:
    // Keeps the old value in its own string before setenv runs, because setenv or unsetenv may
    // overwrite or free the text that getenv returned.
    EnvVar(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        // had_ tells "unset" apart from "set to the empty string", so the destructor restores an
        // empty variable as empty rather than removing it.
        had_ = old != nullptr;
        if (had_) {
            old_ = old;
        }
        // A null value removes the variable for the scope; FilePathsComeFromTheEnvironment uses
        // this to reach the XDG_CONFIG_HOME and fixed-path fallbacks.
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restores only the state seen at construction, so EnvVars on the same name must end in
    // reverse order of creation; block-scoped locals do, and a test's locals end before TearDown
    // resets the fixture's own.
    ~EnvVar() {
        if (had_) {
            ::setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    // Owned copy of the name, since the caller's pointer need not outlive the constructor.
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// Names in whatever order readdir yields, so callers sort before comparing; a directory that
// cannot be opened gives an empty list rather than an error.
std::vector<std::string> DirEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        }
        ::closedir(d);
    }
    return names;
}

// Reads the file byte for byte with no newline translation; a file that cannot be opened reads as
// an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each test gets a fresh directory under /tmp with both hive variables pointing into it, so no
// test sees another's files or the real hives.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so tmpl holds the created directory's name
        // afterwards.
        char tmpl[] = "/tmp/qv_registry_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The user hive sits below directories that do not exist yet.
        userDir_ = dir_ + "/home/.config/qorview";
        userFile_ = userDir_ + "/user.reg";
        machineFile_ = dir_ + "/machine.reg";
        // Held through unique_ptr so TearDown can restore the environment at a chosen point,
        // before the directory is removed.
        userEnv_.reset(new EnvVar("QORVIEW_USER_REGISTRY", userFile_.c_str()));
        machineEnv_.reset(new EnvVar("QORVIEW_MACHINE_REGISTRY", machineFile_.c_str()));
    }
    void TearDown() override {
        userEnv_.reset();
        machineEnv_.reset();
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Writes the machine hive directly, bypassing the registry's writer, to stand for a file
    // edited by hand; trunc replaces any earlier content.
    void WriteMachine(const std::string& text) {
        std::ofstream out(machineFile_, std::ios::binary | std::ios::trunc);
        out << text;
    }

    std::string dir_, userDir_, userFile_, machineFile_;
    std::unique_ptr<EnvVar> userEnv_, machineEnv_;
};

// In the file this path reads Software\Varlo\Tessaron: each doubled backslash in the literal is
// one character.
const char kKey[] = "Software\\Varlo\\Tessaron";

// The variable wins; without it the user hive falls back to XDG_CONFIG_HOME plus qorview/user.reg,
// and the machine hive to a fixed /etc path.
TEST_F(RegistryTest, FilePathsComeFromTheEnvironment) {
    EXPECT_EQ(platform::RegistryFilePath(Hive::CurrentUser), userFile_);
    EXPECT_EQ(platform::RegistryFilePath(Hive::LocalMachine), machineFile_);
    EnvVar noUser("QORVIEW_USER_REGISTRY", nullptr);
    EnvVar xdg("XDG_CONFIG_HOME", "/xdg/conf");
    EXPECT_EQ(platform::RegistryFilePath(Hive::CurrentUser), "/xdg/conf/qorview/user.reg");
    EnvVar noMachine("QORVIEW_MACHINE_REGISTRY", nullptr);
    EXPECT_EQ(platform::RegistryFilePath(Hive::LocalMachine), "/etc/qorview/machine.reg");
}

// With no file, every read and delete reports false, and none of them creates the hive or its
// parent directories.
TEST_F(RegistryTest, MissingFileIsAnEmptyHiveAndReadsCreateNothing) {
    std::string s;
    std::uint32_t d = 0;
    std::vector<std::uint8_t> b;
    EXPECT_FALSE(platform::RegKeyExists(Hive::CurrentUser, kKey));
    EXPECT_FALSE(platform::RegQueryString(Hive::CurrentUser, kKey, "ConnectionMode", s));
    EXPECT_FALSE(platform::RegQueryDword(Hive::CurrentUser, kKey, "ConnectionMode", d));
    EXPECT_FALSE(platform::RegQueryBinary(Hive::LocalMachine, kKey, "ProxyCredentials", b));
    EXPECT_FALSE(platform::RegDeleteValue(Hive::LocalMachine, kKey, "x"));
    // stat confirms dir_ still exists, so the empty listing below means nothing was created rather
    // than the directory being gone.
    struct stat st {};
    EXPECT_NE(::stat(dir_.c_str(), &st), -1);
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{});
}

TEST_F(RegistryTest, RoundTripOfEveryTypeAndEscape) {
    // Holds a backslash, a quote, a newline, a carriage return, a control byte and a trailing
    // backslash; each needs escaping to survive the file's line and quote syntax.
    const std::string tricky = "C:\\dir\\\"quoted\" and\nnew line\r\x01 end\\";
    std::vector<std::uint8_t> all;
    // Every byte value 0 through 255, so no byte is mangled by the hex encoding.
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<std::uint8_t>(i));
    }
    ASSERT_TRUE(platform::RegSetString(Hive::CurrentUser, kKey, "Path", tricky));
    // The empty name is the key's default value, written as @= in the file.
    ASSERT_TRUE(platform::RegSetString(Hive::CurrentUser, kKey, "", "default text"));
    ASSERT_TRUE(platform::RegSetString(Hive::CurrentUser, kKey, "we\"ird\\name", "v"));
    ASSERT_TRUE(platform::RegSetString(Hive::CurrentUser, kKey, "Empty", ""));
    ASSERT_TRUE(platform::RegSetDword(Hive::CurrentUser, kKey, "ConnectionMode", 10));
    ASSERT_TRUE(platform::RegSetDword(Hive::CurrentUser, kKey, "Max", 0xffffffffu));
    ASSERT_TRUE(platform::RegSetBinary(Hive::CurrentUser, kKey, "All", all));
    ASSERT_TRUE(platform::RegSetBinary(Hive::CurrentUser, kKey, "None", {}));
    ASSERT_TRUE(platform::RegSetBinary(Hive::CurrentUser, kKey, "Short", {0x01, 0x02, 0xff}));

    // Key paths and value names compare without letter case.
    const char* other = "software\\VARLO\\tessaron\\";
    std::string s;
    std::uint32_t d = 0;
    std::vector<std::uint8_t> b;
    ASSERT_TRUE(platform::RegQueryString(Hive::CurrentUser, other, "PATH", s));
    EXPECT_EQ(s, tricky);
    ASSERT_TRUE(platform::RegQueryString(Hive::CurrentUser, kKey, "", s));
    EXPECT_EQ(s, "default text");
    ASSERT_TRUE(platform::RegQueryString(Hive::CurrentUser, kKey, "WE\"IRD\\NAME", s));
    EXPECT_EQ(s, "v");
    ASSERT_TRUE(platform::RegQueryString(Hive::CurrentUser, kKey, "empty", s));
    EXPECT_EQ(s, "");
    ASSERT_TRUE(platform::RegQueryDword(Hive::CurrentUser, other, "connectionmode", d));
    EXPECT_EQ(d, 10u);
    ASSERT_TRUE(platform::RegQueryDword(Hive::CurrentUser, kKey, "Max", d));
    EXPECT_EQ(d, 0xffffffffu);
    ASSERT_TRUE(platform::RegQueryBinary(Hive::CurrentUser, kKey, "All", b));
    EXPECT_EQ(b, all);
    ASSERT_TRUE(platform::RegQueryBinary(Hive::CurrentUser, kKey, "None", b));
    EXPECT_TRUE(b.empty());

    // A value of another type is not returned.
    EXPECT_FALSE(platform::RegQueryString(Hive::CurrentUser, kKey, "ConnectionMode", s));
    EXPECT_FALSE(platform::RegQueryDword(Hive::CurrentUser, kKey, "Path", d));
    EXPECT_FALSE(platform::RegQueryBinary(Hive::CurrentUser, kKey, "Max", b));

    // The file is what an administrator expects to read.
    const std::string text = ReadAll(userFile_);
    // rfind with position 0 can only match at the start, so this checks that the file begins with
    // the header line.
    EXPECT_EQ(text.rfind("QORVIEW REGISTRY 1\n", 0), 0u) << text;
    EXPECT_NE(text.find("[Software\\Varlo\\Tessaron]\n"), std::string::npos) << text;
    // A dword is written as eight lowercase hex digits: 10 becomes 0000000a.
    EXPECT_NE(text.find("\"ConnectionMode\"=dword:0000000a\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Short\"=hex:01,02,ff\n"), std::string::npos) << text;
    EXPECT_NE(text.find("@=\"default text\"\n"), std::string::npos) << text;
    // In the file the string reads "C:\\dir\\\"quoted\" and\nnew line: backslashes are doubled,
    // the quote becomes \" and the newline becomes \n.
    EXPECT_NE(text.find("\"Path\"=\"C:\\\\dir\\\\\\\"quoted\\\" and\\nnew line"), std::string::npos)
        << text;

    // Setting a value again changes it in place and keeps its type rules.
    ASSERT_TRUE(platform::RegSetDword(Hive::CurrentUser, kKey, "connectionMODE", 3));
    // Querying with the original spelling shows the differently cased set replaced the existing
    // value rather than adding a second one.
    ASSERT_TRUE(platform::RegQueryDword(Hive::CurrentUser, kKey, "ConnectionMode", d));
    EXPECT_EQ(d, 3u);
    // The file keeps the name's first spelling, ConnectionMode, with the new number 3 as 00000003.
    EXPECT_NE(ReadAll(userFile_).find("\"ConnectionMode\"=dword:00000003\n"), std::string::npos);
}

TEST_F(RegistryTest, HandEditedFileWithGarbageSurvivesARewrite) {
    // Lines in turn: a comment, a value before any key, a hex value continued by a trailing
    // backslash, garbage, a bad dword, an unterminated string, an unknown hex(7) type, an
    // unescaped backslash, a duplicate name, an unclosed header and a second key.
    WriteMachine(
        "; provisioned by hand\n"
        "\"Loose\"=\"outside any key\"\n"
        "[Software\\Varlo\\Tessaron]\n"
        "\"ProxyCredentials\"=hex:0a,0B,\\\n"
        "  0c\n"
        "this line is garbage\n"
        "\"BadDword\"=dword:xyz\n"
        "\"Unterminated\"=\"abc\n"
        "\"Multi\"=hex(7):41,00,00,00\n"
        "\"Path\"=\"C:\\dir\"\n"
        "\"Dup\"=dword:1\n"
        "\"Dup\"=dword:2\n"
        "\n"
        "[Broken\n"
        "\"InBroken\"=dword:5\n"
        "[Other]\n"
        "@=\"second\"\n");

    std::vector<std::uint8_t> b;
    std::string s;
    std::uint32_t d = 0;
    ASSERT_TRUE(platform::RegQueryBinary(Hive::LocalMachine, kKey, "ProxyCredentials", b));
    // The continuation joins 0a,0B, with 0c into three bytes, and upper-case hex digits are
    // accepted.
    EXPECT_EQ(b, (std::vector<std::uint8_t>{0x0a, 0x0b, 0x0c}));
    ASSERT_TRUE(platform::RegQueryString(Hive::LocalMachine, kKey, "Path", s));
    EXPECT_EQ(s, "C:\\dir");  // an unescaped backslash is taken literally
    ASSERT_TRUE(platform::RegQueryDword(Hive::LocalMachine, kKey, "Dup", d));
    // Of two values with one name, the later one wins.
    EXPECT_EQ(d, 2u);
    EXPECT_FALSE(platform::RegQueryDword(Hive::LocalMachine, kKey, "BadDword", d));
    EXPECT_FALSE(platform::RegQueryString(Hive::LocalMachine, kKey, "Unterminated", s));
    EXPECT_FALSE(platform::RegQueryString(Hive::LocalMachine, kKey, "Multi", s));
    // A value under the unclosed "[Broken" header belongs to no readable key, not even to the key
    // before it.
    EXPECT_FALSE(platform::RegQueryDword(Hive::LocalMachine, kKey, "InBroken", d));
    ASSERT_TRUE(platform::RegQueryString(Hive::LocalMachine, "Other", "", s));
    EXPECT_EQ(s, "second");

    // The first write rewrites the whole hand-edited file.
    ASSERT_TRUE(platform::RegSetDword(Hive::LocalMachine, kKey, "Added", 7));
    const std::string text = ReadAll(machineFile_);
    // Nothing the administrator wrote is lost, and the keys keep their order.
    for (const char* kept : {"; provisioned by hand", "this line is garbage",
                             "\"BadDword\"=dword:xyz", "\"Multi\"=hex(7):41,00,00,00",
                             "\"InBroken\"=dword:5", "\"Loose\"=\"outside any key\""}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    }
    // Order checks: Added goes into the Tessaron section after its existing values and before
    // [Other], and ProxyCredentials is rewritten on one line in lowercase hex.
    const auto tessaron = text.find("[Software\\Varlo\\Tessaron]");
    const auto other = text.find("[Other]");
    const auto added = text.find("\"Added\"=dword:00000007");
    ASSERT_NE(tessaron, std::string::npos);
    ASSERT_NE(added, std::string::npos);
    EXPECT_LT(tessaron, added);
    EXPECT_LT(added, other);
    EXPECT_LT(text.find("\"ProxyCredentials\"=hex:0a,0b,0c"), added);

    // The rewritten file reads back the same.
    ASSERT_TRUE(platform::RegQueryBinary(Hive::LocalMachine, kKey, "ProxyCredentials", b));
    EXPECT_EQ(b, (std::vector<std::uint8_t>{0x0a, 0x0b, 0x0c}));
    ASSERT_TRUE(platform::RegQueryDword(Hive::LocalMachine, kKey, "Dup", d));
    EXPECT_EQ(d, 2u);
    // Setting a value of an unknown type replaces it.
    ASSERT_TRUE(platform::RegSetString(Hive::LocalMachine, kKey, "multi", "now text"));
    // Querying as "Multi" after setting "multi" confirms the hex(7) entry was replaced rather than
    // joined by a new one.
    ASSERT_TRUE(platform::RegQueryString(Hive::LocalMachine, kKey, "Multi", s));
    EXPECT_EQ(s, "now text");
}

// A line wrapped with a trailing backslash reads the same after every rewrite: a value
// written after a wrapped last line is not swallowed by it, and a joined line keeps no
// blank that the next read would trim.
TEST_F(RegistryTest, WrappedLinesReadTheSameAfterARewrite) {
    // The first last line wraps with no newline at end of file; the second ends a padded name with
    // a backslash followed by a blank line and a comment.
    for (const char* last : {"\"Wrapped\"=hex:0a,\\", "\"Odd\" \t\\\n\n; after\n"}) {
        WriteMachine(std::string("[Software\\Varlo\\Tessaron]\n") + last);
        // The first write appends after the wrapped line, which must not swallow the new value.
        ASSERT_TRUE(platform::RegSetDword(Hive::LocalMachine, kKey, "Added", 7)) << last;
        const std::string written = ReadAll(machineFile_);
        std::uint32_t d = 0;
        ASSERT_TRUE(platform::RegQueryDword(Hive::LocalMachine, kKey, "Added", d)) << last << "\n"
                                                                                   << written;
        EXPECT_EQ(d, 7u);
        // Setting the same value again must leave the file byte for byte as before, so the join
        // made by the first rewrite is stable.
        ASSERT_TRUE(platform::RegSetDword(Hive::LocalMachine, kKey, "Added", 7));
        EXPECT_EQ(ReadAll(machineFile_), written) << last;
    }
}

TEST_F(RegistryTest, DeletingAKeyTakesItsSubkeysButNotItsSiblings) {
    ASSERT_TRUE(platform::RegSetDword(Hive::CurrentUser, "A", "v", 1));
    ASSERT_TRUE(platform::RegSetDword(Hive::CurrentUser, "A\\B", "v", 2));
    ASSERT_TRUE(platform::RegSetDword(Hive::CurrentUser, "A\\B\\C", "v", 3));
    ASSERT_TRUE(platform::RegSetDword(Hive::CurrentUser, "AB", "v", 4));
    // Creates a key with no values; its parents Z and Z\Y get no sections of their own.
    ASSERT_TRUE(platform::RegCreateKey(Hive::CurrentUser, "Z\\Y\\X"));

    // Parents of a key exist, as in the hive this imitates.
    EXPECT_TRUE(platform::RegKeyExists(Hive::CurrentUser, "z\\y"));
    EXPECT_TRUE(platform::RegKeyExists(Hive::CurrentUser, "Z\\Y\\X"));
    EXPECT_FALSE(platform::RegKeyExists(Hive::CurrentUser, "Z\\Y\\X\\W"));

    // Lowercase "a" removes A, A\B and A\B\C but not AB, so subkeys are matched on a whole path
    // component, not a text prefix.
    EXPECT_TRUE(platform::RegDeleteKey(Hive::CurrentUser, "a"));
    EXPECT_FALSE(platform::RegKeyExists(Hive::CurrentUser, "A"));
    EXPECT_FALSE(platform::RegKeyExists(Hive::CurrentUser, "A\\B"));
    EXPECT_FALSE(platform::RegKeyExists(Hive::CurrentUser, "A\\B\\C"));
    std::uint32_t d = 0;
    ASSERT_TRUE(platform::RegQueryDword(Hive::CurrentUser, "AB", "v", d));
    EXPECT_EQ(d, 4u);
    // A second delete of the same key reports false.
    EXPECT_FALSE(platform::RegDeleteKey(Hive::CurrentUser, "A"));

    // Deleting a parent that has no section of its own still takes its subkeys.
    EXPECT_TRUE(platform::RegDeleteKey(Hive::CurrentUser, "Z"));
    EXPECT_FALSE(platform::RegKeyExists(Hive::CurrentUser, "Z\\Y\\X"));

    // Removing a key's last value leaves the key itself in place.
    EXPECT_TRUE(platform::RegDeleteValue(Hive::CurrentUser, "ab", "V"));
    EXPECT_FALSE(platform::RegQueryDword(Hive::CurrentUser, "AB", "v", d));
    EXPECT_TRUE(platform::RegKeyExists(Hive::CurrentUser, "AB"));
    EXPECT_FALSE(platform::RegDeleteValue(Hive::CurrentUser, "AB", "v"));
}

TEST_F(RegistryTest, PathsThatCannotBeWrittenAreRefused) {
    // A ']' would end the section header early, a newline would split it into two lines, and an
    // empty path names no key.
    EXPECT_FALSE(platform::RegSetDword(Hive::CurrentUser, "A]B", "v", 1));
    EXPECT_FALSE(platform::RegSetDword(Hive::CurrentUser, "A\nB", "v", 1));
    EXPECT_FALSE(platform::RegSetDword(Hive::CurrentUser, "", "v", 1));
    EXPECT_FALSE(platform::RegDeleteKey(Hive::CurrentUser, ""));
}

TEST_F(RegistryTest, WritersInTwoProcessesLoseNoValue) {
    constexpr int kPerProcess = 60;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        // Each child writes 60 values under names unique to it; the parent only waits, so any
        // value missing afterwards was lost by one writer's rewrite dropping the other's.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kPerProcess; ++i) {
                std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
                // The call stands before && ok so that a failure does not short-circuit the
                // remaining writes.
                ok = platform::RegSetDword(Hive::CurrentUser, kKey, name,
                                           static_cast<std::uint32_t>(p * 1000 + i)) &&
                     ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // All 120 values are checked with their exact numbers; for example p1_59 must hold 1059.
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < kPerProcess; ++i) {
            std::uint32_t d = 0;
            std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
            ASSERT_TRUE(platform::RegQueryDword(Hive::CurrentUser, kKey, name, d)) << name;
            EXPECT_EQ(d, static_cast<std::uint32_t>(p * 1000 + i));
        }
    }
    // Only the hive and its lock file remain: no temporary file is left behind.
    std::vector<std::string> names = DirEntries(userDir_);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"user.reg", "user.reg.lock"}));
}

TEST_F(RegistryTest, FirstWriteCreatesTheMissingDirectories) {
    struct stat st {};
    // Precondition: the hive's directory does not exist before the first write.
    ASSERT_NE(::stat(userDir_.c_str(), &st), 0);
    ASSERT_TRUE(platform::RegCreateKey(Hive::CurrentUser, kKey));
    ASSERT_EQ(::stat(userDir_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(platform::RegKeyExists(Hive::CurrentUser, kKey));
    // The user's hive may hold credentials: only its owner reads it.
    ASSERT_EQ(::stat(userFile_.c_str(), &st), 0);
    // No group or other permission bits: 0600 passes, 0644 fails.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(RegistryTest, AFileThatCannotBeReadIsNotReplaced) {
    WriteMachine("[K]\n\"Keep\"=dword:1\n");
    // 0200 lets the owner write but not read, so the registry cannot parse the existing contents.
    ASSERT_EQ(::chmod(machineFile_.c_str(), 0200), 0);
    // root ignores permission bits, so the file would be readable and the test would prove
    // nothing.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    // The write fails rather than replacing the file with one that holds only New.
    EXPECT_FALSE(platform::RegSetDword(Hive::LocalMachine, "K", "New", 2));
    // Read permission is restored so that Keep can be read back, which shows the original file was
    // left in place.
    ASSERT_EQ(::chmod(machineFile_.c_str(), 0600), 0);
    std::uint32_t d = 0;
    EXPECT_TRUE(platform::RegQueryDword(Hive::LocalMachine, "K", "Keep", d));
}

TEST_F(RegistryTest, APathBlockedByAFileFailsCleanly) {
    WriteMachine("not a directory");
    // The path runs through machineFile_, a regular file, so no directory can be created at "sub"
    // below it.
    EnvVar blocked("QORVIEW_USER_REGISTRY", (machineFile_ + "/sub/user.reg").c_str());
    EXPECT_FALSE(platform::RegSetDword(Hive::CurrentUser, kKey, "v", 1));
    // The failed write must not leave the key appearing to exist.
    EXPECT_FALSE(platform::RegKeyExists(Hive::CurrentUser, kKey));
}

}  // namespace
