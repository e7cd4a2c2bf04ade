// Profile (INI) reading: the cases that hand-edited "Share.ini" files produce.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

#include "platform/Profile.h"

namespace {

// Exercises GetPrivateProfileString and GetPrivateProfileInt on Share.ini files written into a
// fresh temporary directory for each test. SetUp creates the directory with mkdtemp, and TearDown
// removes the file and then the directory. Write truncates and rewrites the whole file, so each
// table case reads only its own text. The tables pin down trimming, case-insensitive names,
// comments, garbage lines, duplicates and integer parsing, each with the default on failure.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so tmpl then holds the created
        // directory's path.
        char tmpl[] = "/tmp/qv_profile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/Share.ini";
    }
    void TearDown() override {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    void Write(const std::string& text) {
        // Binary mode writes CR LF pairs and the byte-order mark exactly as given, and trunc drops
        // the previous case's text.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << text;
    }

    std::string dir_;
    std::string path_;
};

struct StringCase {
    const char* what;
    const char* ini;
    const char* section;
    const char* key;
    const char* expected;  // the default is "DEF"
};

// A comment sign counts only at the start of a line, after whitespace; inside a value it is kept.
// Quotes are not stripped. A key counts only under its own section, and the first of two equal
// keys wins.
const StringCase kStringCases[] = {
    {"plain value", "[Generale]\nFileName=main\n", "Generale", "FileName", "main"},
    {"section without case", "[GENERALE]\nFileName=main\n", "generale", "FileName", "main"},
    {"key without case", "[Generale]\nFILENAME=main\n", "Generale", "filename", "main"},
    {"whitespace trimmed", "  [ Generale ]  \n \t FileName \t=\t  my log  \t\n", "Generale",
     "FileName", "my log"},
    {"CRLF lines", "[Generale]\r\nFileName=main\r\nDebugMode=3\r\n", "Generale", "FileName",
     "main"},
    {"byte-order mark", "\xEF\xBB\xBF[Generale]\nFileName=main\n", "Generale", "FileName", "main"},
    {"missing key", "[Generale]\nFileName=main\n", "Generale", "Directory", "DEF"},
    {"missing section", "[Generale]\nFileName=main\n", "Viewer", "FileName", "DEF"},
    {"key of another section", "[Viewer]\nFileName=v\n[Generale]\nOther=1\n", "Generale",
     "FileName", "DEF"},
    {"key before any section", "FileName=loose\n[Generale]\n", "Generale", "FileName", "DEF"},
    {"semicolon comment", "[Generale]\n;FileName=commented\nFileName=real\n", "Generale",
     "FileName", "real"},
    {"hash comment", "[Generale]\n  # FileName=commented\n", "Generale", "FileName", "DEF"},
    {"garbage lines skipped", "[Generale]\nthis is not a setting\n=novalue\n[broken\nFileName=ok\n",
     "Generale", "FileName", "ok"},
    {"empty value is a value", "[Generale]\nFileName=\n", "Generale", "FileName", ""},
    {"first occurrence wins", "[Generale]\nFileName=one\nFileName=two\n", "Generale", "FileName",
     "one"},
    {"equals sign in the value", "[Generale]\nDirectory=a=b\n", "Generale", "Directory", "a=b"},
    {"quotes are kept", "[Generale]\nFieldSep = \";\" \n", "Generale", "FieldSep", "\";\""},
    {"comment sign inside a value kept", "[Generale]\nFileName=a ; b\n", "Generale", "FileName",
     "a ; b"},
    {"no final line feed", "[Generale]\nFileName=last", "Generale", "FileName", "last"},
};

TEST_F(ProfileTest, StringCases) {
    for (const StringCase& c : kStringCases) {
        SCOPED_TRACE(c.what);
        Write(c.ini);
        // "DEF" comes back only when no matching key exists; an empty value returns "" instead.
        EXPECT_EQ(platform::GetPrivateProfileString(c.section, c.key, "DEF", path_), c.expected);
    }
}

struct IntCase {
    const char* value;
    int expected;  // the default is -99
};

// Parsing takes an optional sign and the leading digits and stops at the first other character. So
// "12abc" gives 12 and "0x10" gives 0. No digits at all gives the default, and overflow is pinned
// to INT_MAX or INT_MIN.
const IntCase kIntCases[] = {
    {"42", 42}, {"-7", -7}, {"+3", 3},   {"  12abc", 12},          {"abc", -99},
    {"", -99},  {"-", -99}, {"0x10", 0}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
};

TEST_F(ProfileTest, IntCases) {
    for (const IntCase& c : kIntCases) {
        SCOPED_TRACE(c.value);
        Write(std::string("[Generale]\nDebugMode=") + c.value + "\n");
        EXPECT_EQ(platform::GetPrivateProfileInt("Generale", "DebugMode", -99, path_), c.expected);
    }
}

// Nothing has been written yet, so path_ names a file that does not exist.
TEST_F(ProfileTest, MissingOrUnreadableFileGivesDefaults) {
    EXPECT_EQ(platform::GetPrivateProfileString("Generale", "FileName", "logger", path_), "logger");
    EXPECT_EQ(platform::GetPrivateProfileInt("Generale", "DebugMode", 5, path_), 5);
    // A directory in place of the file cannot be read as one.
    EXPECT_EQ(platform::GetPrivateProfileString("Generale", "FileName", "logger", dir_), "logger");
}

// Each call reads the file afresh: the rewrite to 4 is seen by the very next read.
TEST_F(ProfileTest, EditsAreSeenAtOnce) {
    Write("[Generale]\nDebugMode=1\n");
    EXPECT_EQ(platform::GetPrivateProfileInt("Generale", "DebugMode", 0, path_), 1);
    Write("[Generale]\nDebugMode=4\n");
    EXPECT_EQ(platform::GetPrivateProfileInt("Generale", "DebugMode", 0, path_), 4);
}

}  // namespace
