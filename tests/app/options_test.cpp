// Command-line tokenising and option parsing, with the messages a user sees.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "app/CommandLine.h"
#include "app/ViewerApp.h"
#include "connect/BlowfishPasswordEncryptor.h"
#include "connect/SocketConnector.h"
#include "platform/Registry.h"
#include "rfb/ViewerOptions.h"
#include "tests/support/TempDir.h"

namespace {

struct Parsed {
    ViewerOptions options;
    std::string messages;  // what the headless message boxes wrote
};

// Stderr is captured around parsing only, so messages holds exactly what this one command line
// produced; an empty string means no box was shown.
std::unique_ptr<Parsed> Parse(const std::string& line) {
    auto p = std::make_unique<Parsed>();
    testing::internal::CaptureStderr();
    p->options.ParseCommandLine(line.c_str());
    p->messages = testing::internal::GetCapturedStderr();
    return p;
}

class OptionsTest : public testing::Test {
protected:
    qvtest::IsolatedTestEnv env;
};

// The cases expect each single space to end a token, so doubled and trailing spaces yield empty
// tokens. Text outside a quoted part of the same token is dropped.
TEST(TokenizeTest, SplitsAtSpacesOutsideQuotes) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
    } cases[] = {
        {"-connect host -port 5900", {"-connect", "host", "-port", "5900"}},
        {"-operator \"John Smith\" -force", {"-operator", "John Smith", "-force"}},
        {"a  b", {"a", "", "b"}},
        {"\"\" x", {"", "x"}},
        {"pre\"quoted part\"post next", {"quoted part", "next"}},
        {"trailing ", {"trailing", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TokenizeCommandLine(c.text), c.args) << c.text;
    }
}

// The cases expect the leading program name and the newline to go and tabs to read as spaces. A
// lone option word and empty input come back unchanged.
TEST(TokenizeTest, StandardInputLineDropsProgramName) {
    std::istringstream line("qorview\t-connect\thost -port 1\n");
    EXPECT_EQ(CommandLineFromInput(line), "-connect host -port 1");
    std::istringstream single("-force");
    EXPECT_EQ(CommandLineFromInput(single), "-force");
    std::istringstream empty("");
    EXPECT_EQ(CommandLineFromInput(empty), "");
}

// A blank line leaves the constructor's values, except the scale, which ValidateScale reduces from
// 100/100 to 1/1.
TEST_F(OptionsTest, DefaultsWithoutOptions) {
    auto p = Parse("   ");
    const ViewerOptions& o = p->options;
    EXPECT_FALSE(o.connectionSpecified);
    EXPECT_EQ(o.serverPort, -1);
    EXPECT_STREQ(o.serverHost, "");
    EXPECT_TRUE(o.scaling);
    EXPECT_TRUE(o.fitToWindow);
    EXPECT_EQ(o.scaleNum, 1);
    EXPECT_EQ(o.scaleDen, 1);
    EXPECT_EQ(o.preferredEncoding, 7);
    EXPECT_FALSE(o.useEncoding[3]);
    EXPECT_TRUE(o.useEncoding[8]);
    EXPECT_EQ(o.strategyLogger, nullptr);  // parsing only fills the record
    EXPECT_EQ(p->messages, "");
    EXPECT_FALSE(o.viewOnly);
    EXPECT_EQ(o.handshakeTimeoutMs, 30000);
    // 21000 is the value the constructor takes from VSocket::kDefaultConnectTimeoutMs.
    EXPECT_EQ(o.connectTimeoutMs, 21000);
    EXPECT_EQ(o.maxImagePixels, std::uint64_t{1} << 26);
}

// ViewerApp parses its command line and builds the connector from the record. The expected
// ModeText strings show the proxy host and port going into mode 3, 0 standing for no port, and the
// operator name going into mode 2.
TEST_F(OptionsTest, ApplicationBuildsTheStrategyFromTheOptions) {
    {
        // No options at all: the strategy and its logger are still there.
        ViewerApp app(0, "   ");
        ASSERT_NE(app.Connector(), nullptr);
        EXPECT_NE(app.Options().strategyLogger, nullptr);
        EXPECT_EQ(app.Connector()->ConnectTimeout(), 21000);
        EXPECT_EQ(app.Connector()->ModeText(3), "3::0:");
    }
    ViewerApp app(0, "-proxy p -port_prx 3128 -operator op");
    EXPECT_EQ(app.Connector()->ModeText(3), "3:p:3128:");
    EXPECT_EQ(app.Connector()->ModeText(2), "2::0:0:op::");
    // An out-of-range proxy port keeps the proxy from the strategy.
    testing::internal::CaptureStderr();
    ViewerApp outOfRange(0, "-proxy p -port_prx 70000");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(outOfRange.Connector()->ModeText(3), "3::0:");
}

TEST(ViewerOptionsCopy, CopiesWhileAnotherThreadSetsViewOnly) {
    // A session's reader thread sets viewOnly while the GUI thread reads the record and a
    // retry copies it (a race detector flags the plain bool this used to be); the copy
    // must still be a whole record.
    ViewerOptions live;
    live.handshakeTimeoutMs = 1234;
    live.connectTimeoutMs = 567;
    CopyToField(live.userName, std::string("Smith"));
    std::atomic<bool> done{false};
    // The thread toggles the flag until done, then leaves it false so the final copy has a known
    // value.
    std::thread reader([&] {
        for (int i = 0; !done; ++i) {
            live.viewOnly = i % 2 == 0;
        }
        live.viewOnly = false;
    });
    int seen = 0;  // what the GUI side reads, kept so the reads are not dropped
    // Each of the 2000 copies overlaps the toggling, and each SharedFlag copy loads the atomic
    // once.
    for (int i = 0; i < 2000; ++i) {
        ViewerOptions copy;
        copy.CopyFrom(live);
        seen += (copy.viewOnly ? 1 : 0) + (live.viewOnly ? 1 : 0);
    }
    done = true;
    reader.join();
    ViewerOptions copy;
    copy.CopyFrom(live);
    EXPECT_FALSE(copy.viewOnly);
    EXPECT_EQ(copy.handshakeTimeoutMs, 1234);
    EXPECT_EQ(copy.connectTimeoutMs, 567);
    EXPECT_STREQ(copy.userName, "Smith");
    // SharedFlag's copy takes the value, not the atomic itself, so setting the copy's flag leaves
    // live unchanged.
    copy.viewOnly = true;
    EXPECT_FALSE(live.viewOnly);  // copies do not share the flag
    // seen is never negative; the check only keeps the sum in use.
    EXPECT_GE(seen, 0);
}

TEST_F(OptionsTest, ValuesAndMessages) {
    auto p = Parse("-connect 10.1.2.3 -port 5900:s /COLOR 16 -operator \"John Smith\" -obf 1");
    EXPECT_TRUE(p->options.connectionSpecified);
    EXPECT_STREQ(p->options.serverHost, "10.1.2.3");
    EXPECT_EQ(p->options.serverPort, 5900);
    EXPECT_TRUE(p->options.noRemember);
    EXPECT_EQ(p->options.colourDepth, 16);
    EXPECT_STREQ(p->options.operatorName, "John");
    EXPECT_TRUE(p->options.obfuscate);
    EXPECT_EQ(p->messages, "");

    // Each line is parsed alone. The expected text is the box's title, a colon and its text, since
    // the whole captured stderr is compared.
    struct Case {
        const char* line;
        const char* message;  // "" when none is shown
    } cases[] = {
        {"-connect", "Argument error: No address specified\n"},
        {"-port 65000", "Argument error: Illegal port number\n"},
        {"-port x", "Argument error: Invalid port specified\n"},
        {"-port_prx 70000", "Argument error: Illegal port number\n"},
        {"-color 24", "Argument error: Illegal color depth in bits\n"},
        {"-color", "Argument error: No color depth specified\n"},
        {"-morvane \"\"", "Argument error: Invalid Morvane address specified\n"},
        {"-port_morvane -1", "Argument error: Illegal Morvane port number\n"},
        {"-scaling x", "Argument error: Invalid scaling specified\n"},
        {"-obf x", ""},
        {"-user", "Argument error: No user specified\n"},
        {"-opt1", "Argument error: No opt1 specified\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.line)->messages, c.message) << c.line;
    }
    // 65000 is reported as illegal yet still stored in serverPort.
    EXPECT_EQ(Parse("-port 65000")->options.serverPort, 65000);
    // Only an "s" after the colon sets noRemember.
    EXPECT_FALSE(Parse("-port 5900:x")->options.noRemember);
    // A rejected proxy port leaves manualProxy unset, while a host with a valid port sets it.
    EXPECT_FALSE(Parse("-port_prx 70000")->options.manualProxy);
    EXPECT_TRUE(Parse("-proxy p -port_prx 3128")->options.manualProxy);
    EXPECT_FALSE(Parse("-connect")->options.connectionSpecified);
    EXPECT_FALSE(Parse("-obf 2")->options.obfuscate);
    // A missing value ends parsing: nothing after it is read.
    EXPECT_FALSE(Parse("-force -port")->options.noRemember);
}

// Traced through ValidateScale, "-scaling 150" gives 150/100, which reduces to 3/2 with
// fitToWindow off. A value of 100 turns scaling off, while 0 and -5 leave the fit-to-window
// default.
TEST_F(OptionsTest, Scaling) {
    struct Case {
        const char* line;
        bool scaling, fit;
        int num, den;
    } cases[] = {
        {"", true, true, 1, 1},
        {"-scaling 0", true, true, 1, 1},
        {"-scaling 200", true, false, 2, 1},
        {"-scaling 150", true, false, 3, 2},
        {"-scaling 100", false, false, 1, 1},
        {"-scaling 50", true, false, 1, 2},
        {"-scaling -5", true, true, 1, 1},
    };
    for (const Case& c : cases) {
        // Every line is given a leading word before the option being tested.
        auto p = Parse(std::string("x ") + c.line);
        EXPECT_EQ(p->options.scaling, c.scaling) << c.line;
        EXPECT_EQ(p->options.fitToWindow, c.fit) << c.line;
        EXPECT_EQ(p->options.scaleNum, c.num) << c.line;
        EXPECT_EQ(p->options.scaleDen, c.den) << c.line;
    }
}

// The cases expect the parts after the first '#' to be joined up to the '*', and a bare "a#...*"
// word to be taken like "-user". A text without '#' gives an empty name, as does a single part
// before '*'. The name is cut to 23 characters, so kNameSize 24 holds the NUL.
TEST_F(OptionsTest, UserNames) {
    struct Case {
        const char* line;
        const char* name;
    } cases[] = {
        {"-user a#Smith", "Smith"},
        {"-user a#John#Smith*x", "JohnSmith"},
        {"a#John#Smith*", "JohnSmith"},
        {"-user Smith", ""},
        {"-user a#John*", ""},
        {"-user a#abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvw"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Parse(c.line)->options.userName, c.name) << c.line;
    }
    // No first token before '*': the name stays as it was.
    ViewerOptions o;
    CopyToField(o.userName, std::string("Kept"));
    o.ParseUserArgument("#*x");
    EXPECT_STREQ(o.userName, "Kept");
}

TEST_F(OptionsTest, LongValuesAreCutToFit) {
    const std::string host(300, 'h');
    auto p = Parse("-connect " + host + " -operator " + std::string(40, 'o'));
    // 300 characters are cut to 255, so kHostSize 256 holds the NUL; the 40-character operator
    // name is cut to 23.
    EXPECT_EQ(std::string(p->options.serverHost), host.substr(0, 255));
    EXPECT_EQ(std::string(p->options.operatorName), std::string(23, 'o'));
}

TEST_F(OptionsTest, Opt1GivesProxyCredentials) {
    const std::string passphrase = "Qv7!pR2#kT";
    // The credential text that EncodeCredentials makes is enciphered under this machine
    // passphrase, so the passphrase must be in the registry before parsing reads the text.
    ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, "Software\\Varlo\\Tessaron",
                                       "CredentialPassphrase", passphrase));
    std::string text;
    ASSERT_TRUE(EncodeCredentials("DOMAIN\\alice", "s3cret pass", passphrase, text));
    auto p = Parse("-opt1 " + text);
    EXPECT_STREQ(p->options.proxyUser, "DOMAIN\\alice");
    EXPECT_STREQ(p->options.proxyPassword, "s3cret pass");
    // The same text must also reach the connector that ViewerApp builds from the record.
    ViewerApp app(0, ("-opt1 " + text).c_str());
    EXPECT_EQ(app.Connector()->ProxyUser(), "DOMAIN\\alice");
    EXPECT_EQ(app.Connector()->ProxyPassword(), "s3cret pass");
}

}  // namespace
