// The connection transcript: its stamped lines from a real run, its header, the runs it
// keeps, and what it leaves out.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "connect/ConnectTranscript.h"
#include "net/ExtVSocket.h"
#include "platform/Time.h"
#include "tests/connect/ConnectorFixture.h"
#include "tests/support/RfbTestServer.h"

namespace qvtest {
namespace {

// Splits on '\n'; a final newline does not produce an empty last line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

const std::regex kHeader(
    R"(qorview 1\.2\.3 connection transcript, run started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");

std::regex StampedLine(const std::string& text) {
    // Each line holds a wall-clock stamp, two spaces, the seconds since the run started with three
    // decimals and an 's', two spaces, and then the given text as a regex.
    return std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  \+\d+\.\d{3}s  )" + text);
}

class TranscriptTest : public ConnectorFixture {
protected:
    // Closing in the destructor keeps a failed test from leaving the transcript open for the next
    // test.
    ~TranscriptTest() override { ConnectTranscript::Close(); }
    std::string Transcript(int run = 0) {
        return ReadFile(ConnectTranscript::PathOf(env.Dir().Path(), run));
    }
};

TEST_F(TranscriptTest, ARunLeavesTheDetailLinesStampedAndNothingElse) {
    RfbTestServer server;
    connector->SetServerPort(server.Port());
    ASSERT_TRUE(ConnectTranscript::Open(env.Dir().Path(), "1.2.3"));
    ASSERT_NE(connector->Connect(), nullptr);
    ConnectTranscript::Close();
    // Closed: later lines go nowhere.
    ConnectTranscript::Append("after the end");

    const std::vector<std::string> lines = Lines(Transcript());
    ASSERT_EQ(lines.size(), 3u) << Transcript();
    EXPECT_TRUE(std::regex_match(lines[0], kHeader)) << lines[0];
    const std::string direct =
        "Connecting to <127\\.0\\.0\\.1>:<" + std::to_string(server.Port()) + ">  mode direct";
    EXPECT_TRUE(std::regex_match(lines[1], StampedLine(direct))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], StampedLine("Run ended: connected"))) << lines[2];
    // The run's first step comes after the connecting window's one-second start.
    EXPECT_EQ(lines[1].find("  +0."), std::string::npos) << lines[1];
    // The strategy's log has the same line and more (its trace lines).
    EXPECT_EQ(Count(LogText(), "mode direct"), 1);
    EXPECT_EQ(Count(LogText(), "] Connected\n"), 1);
}

TEST_F(TranscriptTest, EachStartKeepsTheLastFourRunsBesideTheCurrentOne) {
    // Seven opens, each starting a new run with one line. Each Open shifts the older transcripts
    // back by one.
    for (int run = 1; run <= 7; ++run) {
        ASSERT_TRUE(ConnectTranscript::Open(env.Dir().Path(), "1.2.3"));
        ConnectTranscript::Append("run " + std::to_string(run));
    }
    ConnectTranscript::Close();
    // Index 0 is the current run, and each higher index is that many runs earlier, so back 2 holds
    // "run 5". Index 5 must already be gone.
    for (int back = 0; back <= ConnectTranscript::kKeptRuns; ++back) {
        const std::vector<std::string> lines = Lines(Transcript(back));
        ASSERT_EQ(lines.size(), 2u) << back;
        EXPECT_TRUE(std::regex_match(lines[0], kHeader)) << lines[0];
        EXPECT_TRUE(std::regex_match(lines[1], StampedLine("run " + std::to_string(7 - back))))
            << lines[1];
    }
    EXPECT_FALSE(platform::FileExists(ConnectTranscript::PathOf(env.Dir().Path(), 5)));
}

TEST_F(TranscriptTest, ControlBytesFromPeersStayOnTheirLine) {
    ASSERT_TRUE(ConnectTranscript::Open(env.Dir().Path(), "1.2.3"));
    // CR, LF and ESC each become one space, so "bad\r\nnews\x1b[2J" is written as "bad  news [2J"
    // on a single line.
    ConnectTranscript::Append("tunneler proxy connection failed: bad\r\nnews\x1b[2J");
    ConnectTranscript::Close();
    const std::vector<std::string> lines = Lines(Transcript());
    ASSERT_EQ(lines.size(), 2u) << Transcript();
    EXPECT_TRUE(std::regex_match(
        lines[1], StampedLine(R"(tunneler proxy connection failed: bad  news \[2J)")))
        << lines[1];
}

TEST_F(TranscriptTest, AnUnwritableDirectoryDropsTheLines) {
    // Open reports failure for a directory that does not exist. The Append that follows must run
    // without error with no transcript open.
    EXPECT_FALSE(ConnectTranscript::Open(env.File("no-such-dir"), "1.2.3"));
    ConnectTranscript::Append("dropped");
}

}  // namespace
}  // namespace qvtest
