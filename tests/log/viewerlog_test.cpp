// The viewer's diagnostic log: what reaches its file logger, the console and its own
// file, and that the program's construction creates no file of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "log/ViewerLog.h"
#include "log/logger.h"
#include "tests/log/LogTestDir.h"

namespace {

class ViewerLogTest : public LogTestDir {
protected:
    void SetUp() override {
        LogTestDir::SetUp();
        WriteIni("[Generale]\nDebugMode=3\nFileName=viewer\n");
    }

    // How often the sink has written an INFO line of the "Viewer" subsection.
    int SinkLines() const {
        const std::string text = Read("viewer.log");
        int n = 0;
        for (auto p = text.find(" Viewer INFO "); p != std::string::npos;
             p = text.find(" Viewer INFO ", p + 1)) {
            ++n;
        }
        return n;
    }

    bool SinkEndsWith(const std::string& message) const {
        const std::string want = " Viewer INFO " + message + "\n";
        const std::string text = Read("viewer.log");
        return text.size() >= want.size() &&
               text.compare(text.size() - want.size(), want.size(), want) == 0;
    }
};

TEST_F(ViewerLogTest, TheProgramsConstructionLogsInitAndCreatesNoFile) {
    ViewerLog log(ViewerLog::ToFile, 20, "PelmarViewer.log", false);
    EXPECT_EQ(SinkLines(), 1);
    EXPECT_TRUE(SinkEndsWith("Init\n"));
    log.Print(3, "Exiting\n");
    EXPECT_TRUE(SinkEndsWith("Exiting\r\n"));
    EXPECT_FALSE(Exists("PelmarViewer.log"));
}

TEST_F(ViewerLogTest, FilteredLinesAreDroppedAndARaisedLevelIsSeenSoonAfter) {
    // At DebugMode 2 the logger drops its information lines, so the viewer's are dropped
    // before they are formatted; raising the level in the INI file brings them back once
    // the logger looks at the file again.
    WriteIni("[Generale]\nDebugMode=2\nFileName=viewer\n");
    ViewerLog log(ViewerLog::ToFile, 20, "PelmarViewer.log", false);
    log.Print(10, "  reading %d bytes\n", 12);
    EXPECT_EQ(SinkLines(), 0);
    WriteIni("[Generale]\nDebugMode=3\nFileName=viewer\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(logger::kIniRecheckMs + 50));
    log.Print(10, "  reading %d bytes\n", 4);
    EXPECT_TRUE(SinkEndsWith("  reading 4 bytes\r\n"));
    // Lowering it again is seen by the very next line.
    WriteIni("[Generale]\nDebugMode=1\nFileName=viewer\n");
    const int before = SinkLines();
    log.Print(10, "  reading %d bytes\n", 8);
    EXPECT_EQ(SinkLines(), before);
}

struct PrintCase {
    const char* what;
    std::string text;      // printed with "%s"
    std::string expected;  // what the logger receives
};

TEST_F(ViewerLogTest, PrintHandsTheLoggerTheFormattedText) {
    const std::vector<PrintCase> cases = {
        {"line feed becomes CRLF", "Exiting\n", "Exiting\r\n"},
        {"no final line feed", "no newline", "no newline"},
        {"only the final line feed", "a\nb\n", "a\nb\r\n"},
        {"percent signs stay literal", "desk 100% %s %n %d", "desk 100% %s %n %d"},
        {"cut to 1,022", std::string(2000, 'x'), std::string(1022, 'x')},
        {"a cut line loses its line feed", std::string(2000, 'y') + "\n", std::string(1022, 'y')},
        {"the longest line that keeps it", std::string(1021, 'z') + "\n",
         std::string(1021, 'z') + "\r\n"},
        {"empty", "", ""},
    };
    ViewerLog log(ViewerLog::ToFile, 20, "PelmarViewer.log", false);
    int lines = SinkLines();
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(c.what);
        log.Print(1, "%s", c.text.c_str());
        EXPECT_EQ(SinkLines(), ++lines);
        EXPECT_TRUE(SinkEndsWith(c.expected));
    }
    // A format of its own is applied once, by the log, never again by the logger.
    log.Print(0, "Desktop %s at %d%%\n", "50% off", 3);
    EXPECT_TRUE(SinkEndsWith("Desktop 50% off at 3%\r\n"));
}

TEST_F(ViewerLogTest, ConsoleIsStandardOutput) {
    ViewerLog log(ViewerLog::ToConsole, 20, "unused.log", false);
    ::testing::internal::CaptureStdout();
    log.Print(2, "hello %d\n", 7);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hello 7\r\n");
    EXPECT_TRUE(SinkEndsWith("hello 7\r\n"));
    EXPECT_FALSE(Exists("unused.log"));
}

TEST_F(ViewerLogTest, FileTargetEmptiesOrAppends) {
    {
        std::ofstream old(Path("diag.log"));
        old << "old text\n";
    }
    {
        ViewerLog log(ViewerLog::ToFile, -1, "diag.log", false);
        log.Print(1, "first\n");
        EXPECT_EQ(Read("diag.log"), "first\r\n");
        log.SetFile("diag.log", true);
        log.Print(1, "second\n");
        EXPECT_EQ(Read("diag.log"), "first\r\nsecond\r\n");
        // Leaving file mode closes the file: nothing more goes there.
        log.SetMode(0);
        log.Print(1, "third\n");
        EXPECT_EQ(Read("diag.log"), "first\r\nsecond\r\n");
        EXPECT_TRUE(SinkEndsWith("third\r\n"));
    }
}

TEST_F(ViewerLogTest, AFileThatCannotBeOpenedIsReported) {
    { std::ofstream blocker(Path("blocker")); }
    const std::string bad = Path("blocker/diag.log");
    // At construction the logger does not exist yet: the failure must not crash.
    ViewerLog early(ViewerLog::ToFile, -1, bad, false);
    EXPECT_EQ(SinkLines(), 1);

    ViewerLog log(ViewerLog::ToFile, 20, "PelmarViewer.log", false);
    log.SetFile(bad, false);
    EXPECT_TRUE(SinkEndsWith("Error opening log file " + bad + "\r\n"));
    log.Print(1, "still logged\n");
    EXPECT_TRUE(SinkEndsWith("still logged\r\n"));
}

TEST_F(ViewerLogTest, TheProcessLogWritesNothingWithoutAnIni) {
    ASSERT_EQ(::unlink(Path("Share.ini").c_str()), 0);
    TheViewerLog().Print(0, "Starting\n");
    EXPECT_EQ(&TheViewerLog(), &TheViewerLog());
    EXPECT_FALSE(TheViewerLog().Sink()->IsReady());
    EXPECT_TRUE(Entries().empty());
}

}  // namespace
