// The configurable file logger: its line format, the INI keys and their live re-read,
// the file modes with their clean-up, and lines from many threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log/logger.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "tests/log/LogTestDir.h"

namespace {

using LoggerTest = LogTestDir;

// date sep time,ms sep [thread] sep subsection sep LEVEL sep message
const std::regex kLine(
    R"(^(\d{2})/(\d{2})/(\d{4}) (\d{2}):(\d{2}):(\d{2}),([ \d]{2}\d) \[(\d+)\] Viewer INFO (.*)$)");

// The timestamp "dd/mm/yyyy hh:mm:ss,mmm" takes 23 characters.
constexpr std::size_t kStampLength = 23;

// The bracketed field of every line holds the writing thread's id in decimal, so comparing against
// this string proves the line came from the calling thread.
std::string Tid() {
    return std::to_string(platform::CurrentThreadId());
}

// Sets up the logger the way the viewer does: INI "Share.ini", main section "Generale", subsection
// "Viewer" (also written as a field of each line), space as field separator and no substitute
// character.
void InitViewer(logger& lg) {
    lg.Init("Share.ini", "Generale", "Viewer", "", ' ', 0);
}

// Only the date and the hour are compared with the local time read just before writing; the other
// parts of the stamp are checked by the pattern alone.
TEST_F(LoggerTest, LineFormat) {
    WriteIni("[Generale]\nDebugMode=3\nFileName=test\n");
    logger lg;
    InitViewer(lg);
    ASSERT_TRUE(lg.IsReady());
    EXPECT_EQ(lg.CurrentLogPath(), Path("test.log"));
    const platform::LocalTime before = platform::GetLocalTime();
    lg.Info("hello %d %s", 5, "world");

    std::vector<std::string> lines = Lines("test.log");
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
    EXPECT_EQ(std::stoi(m[1]), before.day);
    EXPECT_EQ(std::stoi(m[2]), before.month);
    EXPECT_EQ(std::stoi(m[3]), before.year);
    EXPECT_EQ(std::stoi(m[4]), before.hour);
    // Milliseconds are padded with spaces, not zeros.
    char ms[8];
    // A stamp with 7 ms reads "  7", and printing the parsed 7 with "%3d" gives "  7" again, so
    // equality holds only for space padding; "007" would fail.
    std::snprintf(ms, sizeof ms, "%3d", std::stoi(m[7]));
    EXPECT_EQ(m[7].str(), ms);
    EXPECT_EQ(m[8].str(), Tid());
    EXPECT_EQ(m[9].str(), "hello 5 world");
}

// DebugMode=100 lets every level here through, so each call yields one line. An empty subsection
// drops that field, leaving "stamp [tid] WORD message"; level 0 is shown as ERROR and levels
// without a word are printed as numbers.
TEST_F(LoggerTest, LevelWords) {
    WriteIni("[Generale]\nDebugMode=100\nFileName=levels\n");
    logger lg;
    lg.Init("Share.ini", "Generale", "", "", ' ', 0);  // no subsection field
    lg.Panic("p");
    lg.Error("e");
    lg.Warning("w");
    lg.Info("i");
    lg.Log(0, "zero");
    lg.Log(7, "seven");
    lg.Log(-1, "minus");
    const std::vector<std::string> expected = {"PANIC p",    "ERROR e", "WARNING w", "INFO i",
                                               "ERROR zero", "7 seven", "-1 minus"};
    std::vector<std::string> lines = Lines("levels.log");
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_GT(lines[i].size(), kStampLength);
        // The first 23 characters, the varying timestamp, are cut off before comparing.
        EXPECT_EQ(lines[i].substr(kStampLength), " [" + Tid() + "] " + expected[i]);
    }
}

// Keys missing from a subsection come from [Generale]: "Viewer" takes only FileName from its own
// section and Directory and DebugMode from the main one, while "qorview" takes only DebugMode=1,
// so its INFO line is filtered out and its ERROR line goes to the main file name.
TEST_F(LoggerTest, SubsectionWinsOverMainSection) {
    ASSERT_EQ(::mkdir(Path("logs").c_str(), 0755), 0);
    WriteIni("[Generale]\nDebugMode=3\nFileName=main\nDirectory=" + Path("logs") +
             "\n[Viewer]\nFileName=sub\n[qorview]\nDebugMode=1\n");
    logger viewer;
    InitViewer(viewer);
    viewer.Info("to sub");
    logger strategy;
    strategy.Init("Share.ini", "Generale", "qorview", "", ' ', 0);
    strategy.Info("dropped: qorview has DebugMode 1");
    strategy.Error("to main");
    EXPECT_EQ(Lines("logs/sub.log").size(), 1u);
    ASSERT_EQ(Lines("logs/main.log").size(), 1u);
    // Even in main.log the line still names the "qorview" subsection as a field.
    EXPECT_NE(Lines("logs/main.log")[0].find(" qorview ERROR to main"), std::string::npos);
}

// One line written per case: ini is appended under [Generale], initSep and initSub go to Init, and
// sep, sub and text are the expected separator, subsection field and message.
struct SepCase {
    const char* what;
    const char* ini;  // added to [Generale]
    const char* subsection;
    char initSep, initSub;
    const char* message;
    char sep;  // expected separator
    const char* sub;
    const char* text;
};

// As the cases show, the INI's FieldSep counts only as a single quoted character, otherwise Init's
// separator stays; the substitute replaces the separator inside the message and the subsection,
// and changes nothing when both are the same character.
const SepCase kSepCases[] = {
    {"quoted semicolon", "FieldSep=\";\"\n", "Viewer", ' ', 0, "a b", ';', "Viewer", "a b"},
    {"bare semicolon ignored", "FieldSep=;\n", "Viewer", ' ', 0, "a;b", ' ', "Viewer", "a;b"},
    {"too long ignored", "FieldSep=\";;\"\n", "Viewer", ' ', 0, "a", ' ', "Viewer", "a"},
    {"substitute in message and subsection", "FieldSep=\";\"\nFieldSepSubstitute=\"_\"\n",
     "Vi;ewer", ' ', 0, "a;b c;", ';', "Vi_ewer", "a_b c_"},
    {"substitute for the default space", "FieldSepSubstitute=\"_\"\n", "Viewer", ' ', 0,
     "two words", ' ', "Viewer", "two_words"},
    {"substitute equal to the separator", "FieldSep=\";\"\nFieldSepSubstitute=\";\"\n", "Viewer",
     ' ', 0, "a;b", ';', "Viewer", "a;b"},
    {"Init's characters when the INI has none", "", "Viewer", '|', '#', "x|y", '|', "Viewer",
     "x#y"},
};

TEST_F(LoggerTest, FieldSeparators) {
    int n = 0;
    for (const SepCase& c : kSepCases) {
        SCOPED_TRACE(c.what);
        const std::string name = "sep" + std::to_string(++n);
        WriteIni(std::string("[Generale]\nDebugMode=3\nFileName=") + name + "\n" + c.ini);
        logger lg;
        lg.Init("Share.ini", "Generale", c.subsection, "", c.initSep, c.initSub);
        lg.Info("%s", c.message);
        std::vector<std::string> lines = Lines(name + ".log");
        ASSERT_EQ(lines.size(), 1u);
        const std::string& line = lines[0];
        ASSERT_GT(line.size(), kStampLength);
        // "dd/mm/yyyy" takes characters 0 to 9, so index 10 is the first separator, between date
        // and time.
        EXPECT_EQ(line[10], c.sep);
        const std::string s(1, c.sep);
        EXPECT_EQ(line.substr(kStampLength),
                  s + "[" + Tid() + "]" + s + c.sub + s + "INFO" + s + c.text);
    }
}

struct FilterCase {
    int debugMode;
    int level;
    bool written;
};

// A line is written only when its level is below DebugMode, e.g. mode 3 takes level 2 but not 3; a
// negative DebugMode writes nothing, not even level -5 under mode -1.
const FilterCase kFilterCases[] = {
    {2, 2, false}, {2, 1, true},  {3, 2, true},    {3, 3, false},
    {0, 0, false}, {0, -1, true}, {-1, -5, false}, {-1, 0, false},
};

TEST_F(LoggerTest, DebugModeFilter) {
    int n = 0;
    for (const FilterCase& c : kFilterCases) {
        SCOPED_TRACE("DebugMode " + std::to_string(c.debugMode) + " level " +
                     std::to_string(c.level));
        const std::string name = "filter" + std::to_string(++n);
        WriteIni("[Generale]\nFileName=" + name +
                 "\n[Viewer]\nDebugMode=" + std::to_string(c.debugMode) + "\n");
        logger lg;
        InitViewer(lg);
        EXPECT_EQ(lg.DebugMode(), c.debugMode);
        lg.Log(c.level, "line");
        // Existence is checked rather than lines, so a dropped line must not even create the file.
        EXPECT_EQ(Exists(name + ".log"), c.written);
    }
}

// FileMode=month gives FileMode 1 and names the file after the day of the month, e.g. "m.07.log"
// on the 7th, so the same name recurs each month.
TEST_F(LoggerTest, MonthModeUsesTheDayAndRewritesInANewMonth) {
    WriteIni("[Generale]\nDebugMode=3\nFileName=m\nFileMode=month\n");
    logger lg;
    InitViewer(lg);
    EXPECT_EQ(lg.FileMode(), 1);
    char name[32];
    std::snprintf(name, sizeof name, "m.%02d.log", platform::GetLocalTime().day);
    EXPECT_EQ(lg.CurrentLogPath(), Path(name));

    lg.Info("first");
    lg.Info("second");
    EXPECT_EQ(Lines(name).size(), 2u);  // same month: appended

    // Forty days back is always another month.
    SetMtime(name, std::time(nullptr) - 40 * 86400);
    lg.Info("third");
    std::vector<std::string> lines = Lines(name);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("INFO third"), std::string::npos);

    // Without ForceCleanup an old file is appended to.
    WriteIni("[Generale]\nDebugMode=3\nFileName=m\nFileMode=month\nForceCleanup=0\n");
    // The mtime is set back again because writing "third" made the file current; the new INI turns
    // ForceCleanup off, so this time the line is appended.
    SetMtime(name, std::time(nullptr) - 40 * 86400);
    lg.Info("fourth");
    EXPECT_EQ(Lines(name).size(), 2u);
}

// With no FileMode key the mode is 0, and a file last written on another day is emptied by the
// next line.
TEST_F(LoggerTest, OneFileModeRewritesAFileOfAnotherDay) {
    WriteIni("[Generale]\nDebugMode=3\nFileName=one\n");
    logger lg;
    InitViewer(lg);
    EXPECT_EQ(lg.FileMode(), 0);
    lg.Info("a");
    lg.Info("b");
    EXPECT_EQ(Lines("one.log").size(), 2u);
    SetMtime("one.log", std::time(nullptr) - 3 * 86400);
    lg.Info("c");
    EXPECT_EQ(Lines("one.log").size(), 1u);
}

// The parameter is the leaveLogOpen value, so each case runs once with the file kept open and once
// without.
class LoggerLeaveOpenTest : public LogTestDir, public ::testing::WithParamInterface<int> {};

TEST_P(LoggerLeaveOpenTest, RunModeEmptiesTheFileWithTheFirstLineOnly) {
    const std::string ini =
        "[Generale]\nDebugMode=3\nFileName=run\nleaveLogOpen=" + std::to_string(GetParam()) + "\n";
    WriteIni(ini);
    {
        // Leftover content that the first line of the run must discard.
        std::ofstream old(Path("run.log"));
        old << "from the last run\n";
    }
    {
        logger lg;
        InitViewer(lg);
        lg.SetFileMode(2);
        lg.Info("one");
        EXPECT_EQ(Lines("run.log").size(), 1u);
        lg.Info("two");
        lg.Info("three");
        EXPECT_EQ(Lines("run.log").size(), 3u);
    }
    // A fresh logger counts as a new run, so its first line empties the file again.
    logger next;
    InitViewer(next);
    next.SetFileMode(2);
    next.Info("new run");
    std::vector<std::string> lines = Lines("run.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("INFO new run"), std::string::npos);
}

TEST_P(LoggerLeaveOpenTest, EditingTheIniChangesARunningLogger) {
    const std::string leave = "leaveLogOpen=" + std::to_string(GetParam()) + "\n";
    WriteIni("[Generale]\nDebugMode=3\nFileName=a\n" + leave);
    logger lg;
    InitViewer(lg);
    lg.Info("1");
    // WriteIni moves Share.ini's mtime forward, so the next line sees the new FileName and goes to
    // b.log while a.log keeps its single line.
    WriteIni("[Generale]\nDebugMode=3\nFileName=b\n" + leave);
    lg.Info("2");
    EXPECT_EQ(Lines("a.log").size(), 1u);
    EXPECT_EQ(Lines("b.log").size(), 1u);

    // DebugMode 2 now drops INFO but keeps WARNING, and the quoted ";" replaces every space
    // separator.
    WriteIni("[Generale]\nDebugMode=2\nFileName=b\nFieldSep=\";\"\n" + leave);
    lg.Info("3: dropped now");
    lg.Warning("4");
    std::vector<std::string> lines = Lines("b.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(kStampLength), ";[" + Tid() + "];Viewer;WARNING;4");

    // A removed INI keeps the last values.
    ASSERT_EQ(::unlink(Path("Share.ini").c_str()), 0);
    // With the INI gone the logger still writes to b.log with DebugMode 2 and ";".
    lg.Warning("5");
    EXPECT_EQ(Lines("b.log").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(LeaveLogOpen, LoggerLeaveOpenTest, ::testing::Values(0, 1));

// Without Share.ini the logger is not ready and no call may create any file in the directory.
TEST_F(LoggerTest, WithoutAnIniTheLoggerIsInertUntilGivenAFileName) {
    logger lg;
    InitViewer(lg);
    EXPECT_FALSE(lg.IsReady());
    lg.Panic("p");
    lg.Info("i");
    lg.Log(-1, "l");
    EXPECT_TRUE(Entries().empty());

    // The strategy's logger is made to write regardless.
    lg.SetFileName("qorview");
    lg.SetDebugMode(3);
    EXPECT_TRUE(lg.IsReady());
    lg.Info("written");
    // The directory holds exactly one entry, so nothing else, not even an INI, was written.
    EXPECT_EQ(Entries(), std::vector<std::string>{"qorview.log"});
    EXPECT_EQ(Lines("qorview.log").size(), 1u);

    // After Close the logger is not ready again and further lines are discarded.
    lg.Close();
    EXPECT_FALSE(lg.IsReady());
    lg.Info("not written");
    EXPECT_EQ(Lines("qorview.log").size(), 1u);
}

TEST_F(LoggerTest, ALogFileThatCannotBeOpenedGoesToStandardError) {
    { std::ofstream blocker(Path("blocker")); }
    // Directory names a regular file, so x.log cannot be opened under it and the line must appear
    // on standard error in the same format, ending in one line feed.
    WriteIni("[Generale]\nDebugMode=3\nFileName=x\nDirectory=" + Path("blocker") + "\n");
    logger lg;
    InitViewer(lg);
    ::testing::internal::CaptureStderr();
    lg.Info("to stderr");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(err.empty());
    ASSERT_EQ(err.back(), '\n');
    err.pop_back();
    EXPECT_TRUE(std::regex_match(err, kLine)) << err;
    EXPECT_NE(err.find("INFO to stderr"), std::string::npos);
}

TEST_F(LoggerTest, LongMessagesAreCut) {
    WriteIni("[Generale]\nDebugMode=3\nFileName=long\n");
    logger lg;
    InitViewer(lg);
    // Both messages are cut to 32768 characters; in the 70000-character case the "tail" argument
    // is cut off as well.
    lg.Info("%s", std::string(40000, 'a').c_str());
    lg.Info("%s%s", std::string(70000, 'b').c_str(), "tail");
    std::vector<std::string> lines = Lines("long.log");
    ASSERT_EQ(lines.size(), 2u);
    const std::string prefix = " [" + Tid() + "] Viewer INFO ";
    EXPECT_EQ(lines[0].substr(kStampLength), prefix + std::string(32768, 'a'));
    EXPECT_EQ(lines[1].substr(kStampLength), prefix + std::string(32768, 'b'));
}

TEST_P(LoggerLeaveOpenTest, LinesFromManyThreadsStayWhole) {
    WriteIni("[Generale]\nDebugMode=3\nFileName=threads\nleaveLogOpen=" +
             std::to_string(GetParam()) + "\n");
    logger lg;
    InitViewer(lg);
    constexpr int kThreads = 8;
    constexpr int kLines = 100;
    std::vector<std::thread> threads;
    // 8 threads each write 100 lines of 3000 repeated letters plus "#thread#index"; every line
    // must come out whole and each thread's lines in their own order.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&lg, t] {
            const std::string body(3000, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                lg.Info("%s#%d#%d", body.c_str(), t, i);
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    std::vector<std::string> lines = Lines("threads.log");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        // The message is checked apart: the regex engine recurses per character.
        const std::string::size_type end = line.find(" INFO ");
        ASSERT_NE(end, std::string::npos);
        // Only the header up to " INFO " plus a one-character message goes through the pattern,
        // keeping the 3000-character message out of the regex engine.
        ASSERT_TRUE(std::regex_match(line.substr(0, end + 6) + "x", kLine)) << line.substr(0, 80);
        const std::string msg = line.substr(end + 6);
        ASSERT_GE(msg.size(), 3000u);
        // The repeated letter is 'a' plus the thread number, so it identifies the writer, and
        // next[t] holds the index its following line must carry.
        const int t = msg[0] - 'a';
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(msg, std::string(3000, msg[0]) + "#" + std::to_string(t) + "#" +
                           std::to_string(next[t]));
        ++next[t];
    }
}

}  // namespace
