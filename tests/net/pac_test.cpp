// PAC script evaluation: the helper functions scripts build on, what FindProxyForURL is
// called with, how answers come back, and scripts that fail, run away or exhaust the
// engine's limits without harming the process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/Browser.h"
#include "tests/support/TempDir.h"

namespace {

using qvtest::IsolatedTestEnv;

struct Answer {
    int code;
    std::string text;
};

// A new Browser is made for each evaluation. The buffer has at least one byte, so data() points at
// memory even when size is 0, and text is read only on code 0, so every failure compares as an
// empty string.
Answer Evaluate(const std::string& script, const char* host = "10.1.2.3", int size = 256) {
    Browser browser;
    std::vector<char> buffer(size > 0 ? size : 1, 'Z');
    const int code = browser.EvaluatePac(host, script.c_str(), buffer.data(), size);
    return {code, code == 0 ? std::string(buffer.data()) : std::string()};
}

// A script whose FindProxyForURL answers String(expression).
std::string Answering(const std::string& expression) {
    // Wrapping the expression in String() turns any result into text, so a number comes back as
    // "2" and a boolean as "true".
    return "function FindProxyForURL(url, host) { return String(" + expression + "); }";
}

// On Linux ru_maxrss counts kilobytes, so dividing by 1024 gives megabytes; a peak never goes
// down, so a reading taken after a case bounds how far this process grew while it ran.
long PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A steady clock is used, so a change of the wall clock during a long case does not distort the
// measured time.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class PacTest : public ::testing::Test {
protected:
    IsolatedTestEnv env_;
};

TEST_F(PacTest, HelperFunctionsBehaveAsScriptsExpect) {
    struct Case {
        const char* expression;
        std::string expected;
    };
    const Case cases[] = {
        {"dnsDomainIs('www.example.com', '.example.com')", "true"},
        {"dnsDomainIs('www.example.com', '.example.org')", "false"},
        {"dnsDomainIs('com', '.example.com')", "false"},
        {"dnsDomainLevels('www.example.com')", "2"},
        {"dnsDomainLevels('intranet')", "0"},
        {"convert_addr('1.2.3.4')", "16909060"},
        {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')", "true"},
        {"isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0')", "false"},
        {"isInNet('192.168.1.77', '192.168.1.64', '255.255.255.192')", "true"},
        {"isInNet('192.168.1.130', '192.168.1.64', '255.255.255.192')", "false"},
        {"isInNet('10.1.2.300', '10.0.0.0', '255.0.0.0')", "false"},
        {"isInNet(host, '10.1.0.0', '255.255.0.0')", "true"},
        {"isPlainHostName('intranet')", "true"},
        {"isPlainHostName('www.example.com')", "false"},
        {"isResolvable('no-such-host.invalid')", "true"},
        {"dnsResolve('name.example')", "name.example"},
        {"localHostOrDomainIs('www', 'www.example.com')", "true"},
        {"localHostOrDomainIs('www.example.com', 'www.example.com')", "true"},
        {"localHostOrDomainIs('home', 'www.example.com')", "false"},
        {"localHostOrDomainIs('www.example.org', 'www.example.com')", "false"},
        {"shExpMatch('http://www.example.com/x', '*.example.com/*')", "true"},
        {"shExpMatch('wwwXexample.com', 'www.example.com')", "false"},
        {"shExpMatch('ab', 'a?')", "true"},
        {"shExpMatch('abc', 'a?')", "false"},
        {"shExpMatch('xab', 'a*')", "false"},
        {"myIpAddress()", Browser::LocalAddress()},
        // No way into the engine's code generators from a downloaded script.
        {"typeof WebAssembly", "undefined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const Answer answer = Evaluate(Answering(c.expression));
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(answer.text, c.expected);
    }
}

TEST_F(PacTest, FindProxyForUrlIsCalledWithTheDottedAddress) {
    const Answer answer = Evaluate(Answering("url + '|' + host"), "192.0.2.7");
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.text, "http://192.0.2.7|192.0.2.7");
    // Names of [A-Za-z0-9.-] pass too: the call is public, not only for addresses.
    EXPECT_EQ(Evaluate(Answering("host"), "proxy-1.Example.org").text, "proxy-1.Example.org");
}

TEST_F(PacTest, AnswersAndFailures) {
    struct Case {
        const char* name;
        std::string script;
        int size;
        int code;
        std::string text;
    };
    // Two hundred and fifty-five bytes plus the terminating zero exactly fill a 256-byte buffer.
    const std::string longAnswer(255, 'x');
    // Code -22 marks an answer that does not fit the buffer and -23 marks a script that fails. Two
    // hundred copies of the character U+00E9 take 400 bytes in UTF-8, so that answer is too long
    // although it has only 200 characters. A size of 0 leaves no room even for the zero that ends
    // an empty answer. The Latin-1 byte E9 in the script comes back as C3 A9.
    const Case cases[] = {
        {"direct", Answering("'DIRECT'"), 256, 0, "DIRECT"},
        {"proxy list", Answering("'PROXY proxy.example.com:3128; DIRECT'"), 256, 0,
         "PROXY proxy.example.com:3128; DIRECT"},
        {"number", Answering("42"), 256, 0, "42"},
        {"undefined", "function FindProxyForURL(url, host) {}", 256, 0, "undefined"},
        {"object", "function FindProxyForURL(u, h) { return {toString: () => 'DIRECT'}; }", 256, 0,
         "DIRECT"},
        {"non-ASCII answer in UTF-8", Answering("'PROXY pr\\u00f6xy:1'"), 256, 0,
         "PROXY pr\xC3\xB6xy:1"},
        {"Latin-1 script", "// caf\xE9\n" + Answering("'\xE9'"), 256, 0, "\xC3\xA9"},
        {"trailing line comment", Answering("'DIRECT'") + " // no newline at the end", 256, 0,
         "DIRECT"},
        {"exactly fills the buffer", Answering("'x'.repeat(255)"), 256, 0, longAnswer},
        {"one byte too long", Answering("'x'.repeat(256)"), 256, -22, ""},
        {"too long once encoded", Answering("'\\u00e9'.repeat(200)"), 256, -22, ""},
        {"huge", Answering("'x'.repeat(1 << 29)"), 256, -22, ""},
        {"no room at all", Answering("''"), 0, -22, ""},
        {"throws", "function FindProxyForURL(u, h) { throw new Error('boom'); }", 256, -23, ""},
        {"syntax error", "function FindProxyForURL(u, h) { return 'DIRECT'", 256, -23, ""},
        {"no FindProxyForURL", "", 256, -23, ""},
        {"comments out the call", "/*", 256, -23, ""},
        {"toString throws", "function FindProxyForURL(u, h) { return {toString() { throw 1; }}; }",
         256, -23, ""},
        {"deep recursion", "function f(n) { return f(n + 1) + 1; }\n" + Answering("f(0)"), 256, -23,
         ""},
        {"native recursion",
         "var o = {toString: function() { return String(o); }};\n" + Answering("o"), 256, -23, ""},
        {"string beyond the engine's length", "var s = 'x'; for (;;) s += s;\n" + Answering("s"),
         256, -23, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = Evaluate(c.script, "10.1.2.3", c.size);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.text, c.text);
    }
}

TEST_F(PacTest, HostsThatCouldBreakOutOfTheScriptAreRefused) {
    const std::string tooLong(300, 'a');
    // A quote, a backslash, a space, a newline, an empty host, a null host and a 300-character
    // name are each refused with -23, so only characters from [A-Za-z0-9.-] reach the script.
    const char* const hosts[] = {"1.2.3.4'); evil('", "1.2.3.4\\", "a b", "a\nb", "", nullptr,
                                 tooLong.c_str()};
    for (const char* host : hosts) {
        SCOPED_TRACE(host != nullptr ? host : "(null)");
        EXPECT_EQ(Evaluate(Answering("'DIRECT'"), host).code, -23);
    }
    Browser browser;
    // The buffer starts out with text in it, so the check below shows that even a refused call
    // leaves an empty string behind.
    char result[16] = "unchanged";
    EXPECT_EQ(browser.EvaluatePac("10.1.2.3", nullptr, result, sizeof result), -23);
    EXPECT_STREQ(result, "");
}

// Each case ends with -23 well within the deadline's reach, and the engine still
// serves the next evaluation afterwards.
TEST_F(PacTest, RunawayScriptsAreStopped) {
    struct Case {
        const char* name;
        std::string script;
        double atLeastSeconds;
    };
    // Endless loops run until the deadline, so they take at least 4.5 seconds; the cases that grow
    // memory are stopped by the memory check instead, so no minimum time is set for them. Every
    // case must end within 9 seconds.
    const Case cases[] = {
        {"endless loop", "for (;;) {}", 4.5},
        {"endless loop in the answer's toString",
         "function FindProxyForURL(u, h) { return {toString() { for (;;) {} }}; }", 4.5},
        {"catastrophic regular expression",
         Answering("/(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')"), 0},
        {"objects without end", "var a = []; for (;;) a.push({n: a.length});", 0},
        {"array elements without end", "var a = []; for (;;) a.push(1);", 0},
        {"strings without end",
         "var a = []; for (var i = 0;; i++) { var s = ('ab' + i).repeat(1 << 22);"
         " s.indexOf('z'); a.push(s); }",
         0},
        {"buffers without end", "var a = []; for (;;) a.push(new ArrayBuffer(1 << 26));", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Evaluate(c.script).code, -23);
        const double seconds = SecondsSince(start);
        EXPECT_GE(seconds, c.atLeastSeconds);
        EXPECT_LT(seconds, 9.0);
        // After each runaway case a plain script must still answer, which shows that the engine
        // can serve again.
        EXPECT_EQ(Evaluate(Answering("'DIRECT'")).text, "DIRECT");
    }
}

// The engine's bulk operations on binary buffers are native loops that neither the
// deadline nor the memory check can stop: a script must not get at such buffers at all.
TEST_F(PacTest, ScriptsHaveNoBinaryBuffers) {
    const long before = PeakRssMb();
    // An array of 2^31 - 1 bytes would be about 2 GB in size; the call must fail with -23, and
    // this process's peak memory must grow by less than 256 MB.
    const Answer bulk = Evaluate("var a = new Uint8Array(2 ** 31 - 1); a.copyWithin(1, 0);\n" +
                                 Answering("'DIRECT'"));
    EXPECT_EQ(bulk.code, -23);
    EXPECT_LT(PeakRssMb(), before + 256);
    // String() joins the array with commas, so all six constructors must report as undefined.
    EXPECT_EQ(Evaluate(Answering("[typeof ArrayBuffer, typeof SharedArrayBuffer, typeof DataView,"
                                 " typeof Uint8Array, typeof Float64Array, typeof Atomics]"))
                  .text,
              "undefined,undefined,undefined,undefined,undefined,undefined");
}

// Single native steps on strings of up to a gigabyte (a search, a split, a copy) run
// past the engine's own deadline and memory check; they must cost only the engine's
// process, which its data limit or the watch on its memory ends.
TEST_F(PacTest, GiantStringsCostOnlyTheEnginesProcess) {
    // Each expression builds a string of hundreds of millions of characters and then runs one
    // native pass over it; the loop in the last case doubles "ab" 28 times, to 2^29 characters.
    const char* const cases[] = {
        "'\\u0100b'.repeat(2 ** 29 - 1).indexOf('z')",
        "'x'.padEnd(2 ** 29 - 1, 'ab').indexOf('z')",
        "'ab'.repeat(2 ** 28).indexOf('z')",
        "'x'.repeat(2 ** 26).split('').length",
        "(function() { var s = 'ab'; for (var i = 0; i < 28; i++) s += s; "
        "return s.indexOf('z'); })()",
    };
    const long before = PeakRssMb();
    for (const char* expression : cases) {
        SCOPED_TRACE(expression);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Evaluate(Answering(expression)).code, -23);
        EXPECT_LT(SecondsSince(start), 9.0);
    }
    // All of the cases together may raise this process's peak by less than 64 MB, since the large
    // strings must live in the engine's process and not in this one.
    EXPECT_LT(PeakRssMb(), before + 64);
    EXPECT_EQ(Evaluate(Answering("'DIRECT'")).text, "DIRECT");
}

TEST_F(PacTest, ParallelEvaluationsStayApart) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    std::atomic<int> wrong{0};
    std::atomic<bool> runawayStopped{false};
    std::atomic<double> slowest{0};
    // One runaway script alongside must slow down none of the others.
    std::thread runaway([&] { runawayStopped = Evaluate("for (;;) {}").code == -23; });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string host = "10.0." + std::to_string(t) + "." + std::to_string(round);
                const auto start = std::chrono::steady_clock::now();
                const Answer answer =
                    Evaluate(Answering("'PROXY ' + host + ':' + myIpAddress()"), host.c_str());
                const double seconds = SecondsSince(start);
                if (seconds > slowest) {
                    slowest = seconds;
                }
                if (answer.code != 0 ||
                    answer.text != "PROXY " + host + ":" + Browser::LocalAddress()) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    runaway.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(runawayStopped);
    // Each normal evaluation must finish within 4 seconds, under the at least 4.5 seconds the
    // runaway needs before it is stopped.
    EXPECT_LT(slowest, 4.0);
}

// The program may end while a script still runs on another thread: its exit must not
// wait for the evaluation or fail because of it.
TEST(PacExitDeathTest, ExitWhileAScriptRunsEndsCleanly) {
    // The threadsafe style runs the statement in a fresh child that re-executes the test binary,
    // which is needed because this test starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must exit with code 0 after half a second, while the detached evaluation is still
    // running; the empty pattern accepts any output on stderr.
    EXPECT_EXIT(
        {
            std::thread([] { Evaluate("for (;;) {}"); }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PacAddressTest, ResolveAndLocalAddress) {
    EXPECT_EQ(Browser::ResolveAddress("10.20.30.40"), "10.20.30.40");
    EXPECT_EQ(Browser::ResolveAddress("localhost"), "127.0.0.1");
    EXPECT_EQ(Browser::ResolveAddress(""), "0.0.0.0");
    EXPECT_EQ(Browser::ResolveAddress("no-such-host.invalid"), "0.0.0.0");
    const std::string local = Browser::LocalAddress();
    in_addr parsed{};
    // The local address must parse as a dotted IPv4 address, and it must be a real one rather than
    // 0.0.0.0.
    EXPECT_EQ(inet_pton(AF_INET, local.c_str(), &parsed), 1) << local;
    EXPECT_NE(local, "0.0.0.0");
}

}  // namespace
