// The HTTP tunnel client against our loopback tunnel server: request tokens, the URLs,
// the answers' keys and payload split, every status mapping and error text, the long
// poll, the session's sequence numbers, and a byte stream both ways to a TCP endpoint,
// directly and through real tinyproxy (Basic) and squid (NTLM).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/Browser.h"
#include "net/HTTPTunneler.h"
#include "platform/Sync.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/DaemonStarted.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SquidPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TinyproxyPeer.h"
#include "tests/support/TunnelTestServer.h"

namespace qvtest {
namespace {

// Echoes whatever a connection sends; or, as a "speaker", sends its words and hangs up.
class Endpoint {
public:
    // The lambda copies `words` so each connection's task keeps its own copy after the constructor
    // returns; an empty string selects the echo behaviour, anything else the speaker that sends
    // once and hangs up.
    explicit Endpoint(std::string words = std::string()) : server_("endpoint") {
        // The start callback gets each accepted descriptor (the size argument is ignored) and
        // returns the closure that serves that one connection.
        server_.Start([this, words](int fd, std::size_t) {
            return [this, fd, words] {
                LoopbackSocket socket(server_, fd);
                if (words.empty()) {
                    socket.Relay(-1, 5000);
                } else {
                    socket.Send(words.data(), words.size(), 5000);
                    socket.HangUp(2000);
                }
            };
        });
    }
    std::uint16_t Port() const { return server_.Port(); }

private:
    LoopbackServer server_;
};

// The part of a request target after the token: "/open?rer=0".
std::string AfterToken(const TunnelTestServer::Request& r) {
    // Example: target "/hc/TOKEN/open?rer=0" with token "TOKEN" gives "/open?rer=0"; if the token
    // is not in the target, the whole target comes back unchanged.
    std::size_t at = r.target.find(r.token);
    return at == std::string::npos ? r.target : r.target.substr(at + r.token.size());
}

// Members are built in declaration order: the environment and the unset proxy variables come
// first, then the echo endpoint, then the server that needs its port. Destruction runs in reverse,
// so the tunneler goes before the server and endpoint it talks to.
class TunnelerTest : public ::testing::Test {
protected:
    TunnelerTest() {
        // Sessions opened without SetTarget reach the echo endpoint through the server's default.
        server.SetDefaultEndpoint("127.0.0.1", echo.Port());
        tunneler.SetServer("127.0.0.1", server.Port());
        // Kind 1 is the kind that Open settles on when discovery finds no proxy (see
        // ProxyDiscoveryWithoutSettingsGoesDirect), so requests go straight to the loopback
        // server.
        tunneler.SetProxyKind(1);
    }
    // Opens with a scripted answer whose values are the Part's example.
    void OpenScripted() {
        // With Timeout=30 the tunneler's request timeout becomes 60000 ms, twice the session's
        // seconds; later tests expect Sid "abc", client sequence 5 and server sequence 7 from this
        // answer.
        server.ScriptNextAnswer("open",
                                "Status=0\nSid=abc\nClientMsgSeq=5\nServerMsgSeq=7\nTimeout=30\n");
        ASSERT_EQ(tunneler.Open(), 0);
    }
    // Keeps the server's recorded requests of one verb in the order they were recorded, so back()
    // is the latest and size() counts calls.
    std::vector<TunnelTestServer::Request> Verb(const std::string& verb) {
        std::vector<TunnelTestServer::Request> out;
        for (const auto& r : server.Requests()) {
            if (r.verb == verb) {
                out.push_back(r);
            }
        }
        return out;
    }

    IsolatedTestEnv env;
    // Both spellings are unset so discovery cannot pick up an inherited proxy variable and send
    // the loopback requests elsewhere.
    ScopedEnv noProxy{"http_proxy", std::nullopt};
    ScopedEnv noProxyUpper{"HTTP_PROXY", std::nullopt};
    Endpoint echo;
    TunnelTestServer server;
    HTTPTunneler tunneler;
};

// Checks 400 tokens: 31 body characters that are alphanumeric but never a range end (0, 9, A, Z,
// a, z), then a check letter 'A' + sum % 26. Example: a body whose bytes sum to 2000 gives 2000 %
// 26 = 24, so the letter is 'Y'.
TEST(TunnelToken, CharactersAndCheckLetter) {
    std::string seen;
    for (int count = 0; count < 400; ++count) {
        const std::string token = MakeTunnelToken(count);
        ASSERT_EQ(token.size(), 32u);
        const std::string first = token.substr(0, 31);
        EXPECT_EQ(first.find_first_of("09AZaz"), std::string::npos) << token;
        for (char c : first) {
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << token;
        }
        unsigned sum = 0;
        for (unsigned char c : first) {
            sum += c;
        }
        EXPECT_EQ(token[31], static_cast<char>('A' + sum % 26));
        EXPECT_TRUE(IsValidTunnelToken(token)) << token;
        seen += first;
    }
    // Every allowed character turns up: the filter keeps the whole ranges.
    for (char c : std::string("18BYby")) {
        // 1, 8, B, Y, b and y sit just inside each range end, so finding every one in 400 tokens
        // shows only the ends were filtered out.
        EXPECT_NE(seen.find(c), std::string::npos) << c;
    }

    const std::string good = MakeTunnelToken(1);
    std::string wrongLetter = good;
    // The flip picks a letter that surely differs from the real check letter.
    wrongLetter[31] = good[31] == 'B' ? 'C' : 'B';
    std::string forbidden = good;
    // 'z' is a forbidden range end; recomputing the check letter afterwards makes the character
    // rule the only one this token breaks.
    forbidden[3] = 'z';
    forbidden[31] = TunnelTokenCheckLetter(forbidden.substr(0, 31));
    // Also rejected: a token one short, one long, empty, and 32 NUL bytes.
    for (const std::string& bad : {wrongLetter, forbidden, good.substr(0, 31), good + "A",
                                   std::string(), std::string(32, '\0')}) {
        EXPECT_FALSE(IsValidTunnelToken(bad)) << bad;
    }
}

TEST(TunnelToken, ManyThreadsGetWellFormedTokens) {
    // Four threads make 200 tokens each; the atomic counter lets them tally malformed tokens
    // without a data race.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&bad, t] {
            for (int i = 0; i < 200; ++i) {
                bad += IsValidTunnelToken(MakeTunnelToken(t * 1000 + i)) ? 0 : 1;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(bad, 0);
}

// Text is "step: " plus a message chosen by kind: kind 1 gives "HTTP API Error kind:code", kind 3
// "HTTP Error code N". Kind 4 maps some codes to strerror of the negated code, -513 and -503 to
// the SID text, -31 to the endpoint text, and the rest to "Errore 4:code". Every other kind gives
// "Error kind:code".
TEST(TunnelerErrorText, ComposedByKind) {
    const std::string refused = std::strerror(111);
    struct Case {
        int kind;
        int code;
        const char* step;
        std::string text;
    } cases[] = {
        {1, 7, "sendHTTPRequest.6", "sendHTTPRequest.6: HTTP API Error 1:7"},
        {3, 407, "sendHTTPRequest.12", "sendHTTPRequest.12: HTTP Error code 407"},
        {4, -111, "connect.102", "connect.102: " + refused},
        {4, -100, "send.102", "send.102: " + std::string(std::strerror(100))},
        {4, -115, "send.102", "send.102: " + std::string(std::strerror(115))},
        {4, -513, "send.102", "send.102: SID errato"},
        {4, -503, "close.102", "close.102: SID errato"},
        {4, -31, "connect.102", "connect.102: Impossibile collegarsi con l'endpoint"},
        {4, -116, "receive.102", "receive.102: Errore 4:-116"},
        {4, -99, "receive.102", "receive.102: Errore 4:-99"},
        {0, -10057, "send.101", "send.101: Error 0:-10057"},
        {-1, 28, "sendHTTPRequest.16", "sendHTTPRequest.16: Error -1:28"},
    };
    for (auto& c : cases) {
        TunnelerError error(c.kind, c.code, c.step, "");
        EXPECT_EQ(error.Text(), c.text);
        // Only kind 0 copies its code into sockError; every other kind leaves it at 0.
        EXPECT_EQ(error.sockError, c.kind == 0 ? c.code : 0);
    }
    // A non-empty fourth argument replaces the composed text entirely.
    TunnelerError given(4, -513, "x", "as given");
    EXPECT_EQ(given.Text(), "as given");
    // A 5000-character step is cut so the whole text is exactly 1023 characters.
    TunnelerError longStep(3, 500, std::string(5000, 's'), "");
    EXPECT_EQ(longStep.Text().size(), 1023u);
}

// The error record is per thread: the worker sees none of the main thread's error, and the one it
// sets does not replace the main thread's. SetError returns the record, so a caller can override
// its sockError afterwards.
TEST(TunnelerErrors, OneRecordPerThread) {
    HTTPTunneler t;
    EXPECT_EQ(t.GetError(), nullptr);
    EXPECT_EQ(t.GetLastError(), 0);
    t.SetError(0, -10057, "send.101");
    // For kind 0, GetLastError returns the code itself, here -10057.
    EXPECT_EQ(t.GetLastError(), -10057);
    std::thread([&t] {
        EXPECT_EQ(t.GetError(), nullptr);
        t.SetError(4, -513, "send.102")->sockError = -10053;
        EXPECT_EQ(t.GetErrorText(), "send.102: SID errato");
    }).join();
    EXPECT_EQ(t.GetErrorText(), "send.101: Error 0:-10057");
    t.ClearError();
    EXPECT_EQ(t.GetError(), nullptr);
    EXPECT_EQ(t.GetErrorText(), "");
}

// Traces one session: Open gives sid abc, cseq 5, sseq 7. Send posts with cseq=5, the value held
// before the call, then adopts 6 from the answer. Receive's first poll expires with -508 and is
// posted again with the same target. The second carries "ABC" and sseq 8. buflen=16 is sizeof
// buffer.
TEST_F(TunnelerTest, OpenValuesAreEchoedBySendAndRecv) {
    OpenScripted();
    EXPECT_EQ(tunneler.Sid(), "abc");
    EXPECT_EQ(tunneler.ClientSeq(), 5);
    EXPECT_EQ(tunneler.ServerSeq(), 7);
    EXPECT_EQ(tunneler.RequestTimeoutMs(), 60000);

    server.ScriptNextAnswer("send", "Status=0\nClientMsgSeq=6\n");
    EXPECT_EQ(tunneler.Send("hello", 5), 5);
    EXPECT_EQ(tunneler.ClientSeq(), 6);

    // An expiry without data is posted again, unchanged (token and all).
    server.ScriptNextAnswer("recv", "Status=-508\nMessaggio=\n");
    server.ScriptNextAnswer("recv", "Status=0\nServerMsgSeq=8\nMessaggio=\nABC");
    char buffer[16] = {0};
    EXPECT_EQ(tunneler.Receive(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "ABC");
    EXPECT_EQ(tunneler.ServerSeq(), 8);

    auto sends = Verb("send");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(AfterToken(sends[0]), "/send?sid=abc&cseq=5");
    EXPECT_EQ(sends[0].bodySize, 5u);
    auto recvs = Verb("recv");
    ASSERT_EQ(recvs.size(), 2u);
    EXPECT_EQ(AfterToken(recvs[0]), "/recv?sid=abc&sseq=7&buflen=16");
    EXPECT_EQ(recvs[0].target, recvs[1].target);
    for (const auto& r : server.Requests()) {
        EXPECT_TRUE(r.tokenValid) << r.target;
    }
}

// Each case uses a fresh tunneler and a Status=-31 answer, so Open fails and no session lingers.
// Keys come in the order rer, endpoint, sto, info. Values are percent-encoded byte by byte, so 'é'
// becomes its two UTF-8 bytes %C3%A9. The full target is always "/hc/" + token + the rest.
TEST_F(TunnelerTest, OpenUrlShape) {
    struct Case {
        const char* name;
        void (*configure)(HTTPTunneler&);
        std::string expected;  // after the token
    } cases[] = {
        {"defaults", [](HTTPTunneler&) {}, "/open?rer=0"},
        {"endpoint", [](HTTPTunneler& t) { t.SetTarget("127.0.0.1", 5900); },
         "/open?rer=0&endpoint=127.0.0.1:5900"},
        {"all keys",
         [](HTTPTunneler& t) {
             t.SetTarget("rfb.example", 5901);
             t.SetRer(true);
             t.SetSto(7);
             t.SetInfo("a&b=c d/é");
         },
         "/open?rer=1&endpoint=rfb.example:5901&sto=7&info=a%26b%3Dc%20d%2F%C3%A9"},
        // Outside input cannot add keys or change the path.
        {"hostile endpoint", [](HTTPTunneler& t) { t.SetTarget("h&sto=1/x?y#", 1); },
         "/open?rer=0&endpoint=h%26sto%3D1%2Fx%3Fy%23:1"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPTunneler t;
        t.SetServer("127.0.0.1", server.Port());
        t.SetProxyKind(1);
        c.configure(t);
        server.ScriptNextAnswer("open", "Status=-31\n");
        EXPECT_EQ(t.Open(), -31);
        auto opens = Verb("open");
        ASSERT_FALSE(opens.empty());
        EXPECT_EQ(AfterToken(opens.back()), c.expected);
        EXPECT_EQ(opens.back().target, "/hc/" + opens.back().token + c.expected);
    }

    // A server host that would change the URL is refused before any request.
    const std::size_t before = server.Requests().size();
    // Hosts with a slash, an '@', a space, or nothing at all fail with -10022 both as the result
    // and as the last error.
    for (const char* host : {"127.0.0.1/evil", "user@127.0.0.1", "", "a b"}) {
        HTTPTunneler t;
        t.SetServer(host, server.Port());
        t.SetProxyKind(1);
        EXPECT_EQ(t.Open(), -10022) << host;
        EXPECT_EQ(t.GetLastError(), -10022);
    }
    // The request count is unchanged, so the refusal happened before any request was sent.
    EXPECT_EQ(server.Requests().size(), before);
}

// A missing, non-numeric or out-of-range Status, or a Status 0 without a newline-ended Sid line,
// gives -1 with -10061. Status -31 also maps to -10061. Any other status becomes both the result
// and the last error. No failure leaves a Sid behind.
TEST_F(TunnelerTest, OpenAnswers) {
    struct Case {
        const char* answer;
        int result;
        int sockError;
        std::string text;
    } cases[] = {
        {"Status=-31\n", -31, -10061, "connect.102: Impossibile collegarsi con l'endpoint"},
        {"", -1, -10061, "connect.102: Errore 4:-1"},
        {"Sid=x\n", -1, -10061, "connect.102: Errore 4:-1"},
        {"Status=abc\nSid=x\n", -1, -10061, "connect.102: Errore 4:-1"},
        {"Status=99999999999999\nSid=x\n", -1, -10061, "connect.102: Errore 4:-1"},
        {"Status=0\n", -1, -10061, "connect.102: Errore 4:-1"},       // no Sid: nothing opened
        {"Status=0\nSid=x", -1, -10061, "connect.102: Errore 4:-1"},  // Sid line not ended
        {"Status=-42\n", -42, -42, "connect.102: Errore 4:-42"},
        {"Status=-111\n", -111, -111, "connect.102: " + std::string(std::strerror(111))},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.answer);
        server.ScriptNextAnswer("open", c.answer);
        EXPECT_EQ(tunneler.Open(), c.result);
        EXPECT_EQ(tunneler.GetLastError(), c.sockError);
        EXPECT_EQ(tunneler.GetErrorText(), c.text);
        EXPECT_EQ(tunneler.Sid(), "");
    }

    // Numbers that do not fit are ignored, and a huge time-out is clamped.
    server.ScriptNextAnswer("open",
                            "Status=0\r\nSid=s1\r\nClientMsgSeq=99999999999\nServerMsgSeq=-4\n"
                            "Timeout=2000000000\n");
    // CRLF line ends still yield Sid "s1". ClientMsgSeq 99999999999 does not fit an int and is
    // ignored, leaving 0. The negative ServerMsgSeq is kept. Timeout 2000000000 is clamped to 3600
    // s, doubled to 7200000 ms.
    ASSERT_EQ(tunneler.Open(), 0);
    EXPECT_EQ(tunneler.Sid(), "s1");
    EXPECT_EQ(tunneler.ClientSeq(), 0);
    EXPECT_EQ(tunneler.ServerSeq(), -4);
    EXPECT_EQ(tunneler.RequestTimeoutMs(), 3600 * 2000);
    // A second Open on a live session is refused locally with -10056 under step connect.101.
    EXPECT_EQ(tunneler.Open(), -10056);
    EXPECT_EQ(tunneler.GetErrorText(), "connect.101: Error 0:-10056");
}

// With no session, Close, Send and Receive each return -10057 under a ".101" step, and none of
// them reaches the server.
TEST_F(TunnelerTest, ClosedSessionRefusesEveryOperation) {
    char buffer[4];
    EXPECT_EQ(tunneler.Close(), -10057);
    EXPECT_EQ(tunneler.GetErrorText(), "close.101: Error 0:-10057");
    EXPECT_EQ(tunneler.Send("x", 1), -10057);
    EXPECT_EQ(tunneler.GetLastError(), -10057);
    EXPECT_EQ(tunneler.Receive(buffer, 4), -10057);
    EXPECT_EQ(tunneler.GetErrorText(), "receive.101: Error 0:-10057");
    EXPECT_TRUE(server.Requests().empty());
}

// -513 drops the session and resets both sequences to 0 and the timeout to 60000 ms. -31 and an
// unparsable status map to -10053 and keep the session. Other statuses pass through. An empty
// answer returns the byte count as sent.
TEST_F(TunnelerTest, SendAnswers) {
    struct Case {
        const char* answer;
        int result;
        int sockError;
        bool sessionKept;
    } cases[] = {
        {"Status=-513\n", -513, -10053, false},
        {"Status=-31\n", -31, -10053, true},
        {"Status=x\n", -1, -10053, true},
        {"Status=-77\n", -77, -77, true},
        {"", 3, 0, true},  // an empty answer: the bytes count as sent
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Reopens only after a case dropped the session, since Open on a live session is refused.
        if (tunneler.Sid().empty()) {
            OpenScripted();
        }
        // Clearing first makes GetLastError reflect only this Send; the empty-answer case expects
        // 0.
        tunneler.ClearError();
        server.ScriptNextAnswer("send", c.answer);
        EXPECT_EQ(tunneler.Send("abc", 3), c.result);
        EXPECT_EQ(tunneler.GetLastError(), c.sockError);
        EXPECT_EQ(!tunneler.Sid().empty(), c.sessionKept);
        if (!c.sessionKept) {
            EXPECT_EQ(tunneler.GetErrorText(), "send.102: SID errato");
            EXPECT_EQ(tunneler.ClientSeq(), 0);
            EXPECT_EQ(tunneler.ServerSeq(), 0);
            EXPECT_EQ(tunneler.RequestTimeoutMs(), 60000);
        }
    }
}

// A fresh tunneler per case, so each close starts from an open session with sid abc.
TEST_F(TunnelerTest, CloseAnswers) {
    struct Case {
        const char* answer;
        int result;
        int sockError;
        bool sessionKept;
    } cases[] = {
        {"Status=-503\n", -503, -10057, false},
        {"", -1, -10014, true},
        {"Status=-9\n", -9, -9, true},
        {"Status=0\n", 0, 0, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.answer);
        HTTPTunneler t;
        t.SetServer("127.0.0.1", server.Port());
        t.SetProxyKind(1);
        server.ScriptNextAnswer("open", "Status=0\nSid=abc\n");
        ASSERT_EQ(t.Open(), 0);
        const std::size_t closes = Verb("close").size();
        server.ScriptNextAnswer("close", c.answer);
        // -503 and Status 0 end the session; an empty answer (-1, last error -10014) and an
        // unknown status keep it.
        EXPECT_EQ(t.Close(), c.result);
        EXPECT_EQ(t.GetLastError(), c.sockError);
        EXPECT_EQ(!t.Sid().empty(), c.sessionKept);
        // Whatever came of it, the session's close request has gone: a session the server
        // kept is not asked to close a second time.
        EXPECT_EQ(t.Close(), c.sessionKept ? -10037 : -10057);
        EXPECT_EQ(Verb("close").size(), closes + 1);
    }
}

// Each case opens a scripted session (server sequence 7), receives once, and closes. A missing
// status still delivers data. A missing marker, no data without status, or -31 give 0 with -10053.
// A sequence that does not parse or fit leaves 7.
TEST_F(TunnelerTest, ReceiveBadAnswers) {
    struct Case {
        const char* name;
        std::string answer;
        int result;
        std::string delivered;
        int sockError;
        int serverSeq;  // after the call (7 unless the answer set it)
    } cases[] = {
        {"no status, data", "ServerMsgSeq=3\nMessaggio=\nAB", 2, "AB", 0, 3},
        {"no status, no data", "Messaggio=\n", 0, "", -10053, 7},
        {"no marker", "Status=0\nServerMsgSeq=9\n", 0, "", -10053, 7},
        {"huge sequence", "Status=0\nServerMsgSeq=99999999999\nMessaggio=\nQ", 1, "Q", 0, 7},
        {"negative sequence", "Status=0\nServerMsgSeq=-5\nMessaggio=\nQ", 1, "Q", 0, -5},
        {"not a number", "Status=0\nServerMsgSeq=8x\nMessaggio=\nQ", 1, "Q", 0, 7},
        {"unknown status", "Status=-77\nMessaggio=\n", 0, "", 0, 7},
        {"status -31", "Status=-31\nMessaggio=\n", 0, "", -10053, 7},
        {"more than announced", "Status=0\nServerMsgSeq=8\nMessaggio=\n0123456789", 4, "0123", 0,
         8},
        {"binary payload", std::string("Status=0\nServerMsgSeq=8\nMessaggio=\n\0Messaggio=\n", 47),
         12, std::string("\0Messaggio=\n", 12), 0, 8},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        tunneler.ClearError();
        OpenScripted();
        server.ScriptNextAnswer("recv", c.answer);
        // Four bytes of room, then a guard that must stay untouched.
        char buffer[24];
        std::memset(buffer, '#', sizeof buffer);
        // Room is 4 bytes unless more than 4 are expected; the binary case needs 16. Bytes past
        // that size must stay '#'. In "more than announced", 10 payload bytes into 4 bytes of room
        // deliver "0123".
        const int size = c.delivered.size() > 4 ? 16 : 4;
        EXPECT_EQ(tunneler.Receive(buffer, size), c.result);
        // Clamping at 0 compares an empty string when nothing was delivered.
        EXPECT_EQ(std::string(buffer, std::max(c.result, 0)), c.delivered);
        EXPECT_EQ(std::string(buffer + size, sizeof buffer - size),
                  std::string(sizeof buffer - size, '#'));
        EXPECT_EQ(tunneler.GetLastError(), c.sockError);
        EXPECT_EQ(tunneler.ServerSeq(), c.serverSeq);
        // The close is scripted so the next case's Open starts without a live session.
        server.ScriptNextAnswer("close", "Status=0\n");
        tunneler.Close();
    }

    // The marker without its separator, and an explicit end with Status 0: the session is
    // reset and closed with the server.
    for (const char* answer : {"Status=0\nMessaggio=", "Status=0\nMessaggio=\n"}) {
        // A marker without its newline, or an empty payload after Status 0, returns 0 with -10054
        // and resets the session. That reset sends a close, which is why one is scripted here.
        SCOPED_TRACE(answer);
        OpenScripted();
        server.ScriptNextAnswer("recv", answer);
        server.ScriptNextAnswer("close", "Status=0\n");
        char buffer[8];
        EXPECT_EQ(tunneler.Receive(buffer, sizeof buffer), 0);
        EXPECT_EQ(tunneler.GetLastError(), -10054);
        EXPECT_EQ(tunneler.GetErrorText(), "receive.102: Errore 4:0");
        EXPECT_EQ(tunneler.Sid(), "");
    }
}

// The result is always minus the HTTP status. The last error depends on the operation: 407 or 403
// on open gives -10061, 407 on send or close gives -10065, 407 or 403 on recv gives -10053, and
// other statuses give minus the status itself.
TEST_F(TunnelerTest, HttpErrorStatusMapsPerOperation) {
    struct Case {
        const char* verb;
        int status;
        int sockError;
    } cases[] = {
        {"open", 407, -10061}, {"open", 403, -10061}, {"open", 500, -500},
        {"send", 407, -10065}, {"send", 404, -404},   {"close", 407, -10065},
        {"recv", 407, -10053}, {"recv", 403, -10053}, {"recv", 500, -500},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " " + std::to_string(c.status));
        HTTPTunneler t;
        t.SetServer("127.0.0.1", server.Port());
        t.SetProxyKind(1);
        if (std::string(c.verb) != "open") {
            server.ScriptNextAnswer("open", "Status=0\nSid=s\n");
            ASSERT_EQ(t.Open(), 0);
        }
        // The third argument is the HTTP status; the body is empty.
        server.ScriptNextAnswer(c.verb, "", c.status);
        char buffer[8];
        int r = std::string(c.verb) == "open"    ? t.Open()
                : std::string(c.verb) == "send"  ? t.Send("x", 1)
                : std::string(c.verb) == "close" ? t.Close()
                                                 : t.Receive(buffer, sizeof buffer);
        EXPECT_EQ(r, -c.status);
        EXPECT_EQ(t.GetLastError(), c.sockError);
        EXPECT_EQ(t.GetErrorText(),
                  "sendHTTPRequest.12: HTTP Error code " + std::to_string(c.status));
    }
}

TEST_F(TunnelerTest, UnreachableServerIsAFailure) {
    HTTPTunneler t;
    {
        // A port that nothing listens on any more.
        TunnelTestServer gone;
        // The inner server is destroyed at the end of the block, so its port no longer listens
        // when Open runs; that maps to -10065.
        t.SetServer("127.0.0.1", gone.Port());
    }
    t.SetProxyKind(1);
    int r = t.Open();
    EXPECT_LT(r, 0);
    EXPECT_EQ(t.GetLastError(), -10065);
    EXPECT_EQ(t.Sid(), "");
}

// A one-second session Timeout gives a 2000 ms request timeout, while the server would hold the
// poll for 10 s. Receive gives up with -12002 and last error -10053 well within 5 s.
TEST_F(TunnelerTest, RequestTimeOutIsTwiceTheSessionTimeout) {
    // The server holds a recv longer than the 2 s the session's Timeout allows.
    server.SetSessionTimeoutSeconds(1);
    server.SetPollTimeoutMs(10000);
    ASSERT_EQ(tunneler.Open(), 0);
    EXPECT_EQ(tunneler.RequestTimeoutMs(), 2000);
    char buffer[8];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tunneler.Receive(buffer, sizeof buffer), -12002);
    EXPECT_EQ(tunneler.GetLastError(), -10053);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(TunnelerTest, EndpointThatCannotBeReached) {
    {
        Endpoint gone;
        // The endpoint is destroyed at the end of the block, so the server's connect fails and it
        // answers -31, mapped to -10061 and the endpoint text.
        tunneler.SetTarget("127.0.0.1", gone.Port());
    }
    EXPECT_EQ(tunneler.Open(), -31);
    EXPECT_EQ(tunneler.GetLastError(), -10061);
    EXPECT_EQ(tunneler.GetErrorText(), "connect.102: Impossibile collegarsi con l'endpoint");
}

// Sends `total` bytes in uneven pieces from one thread while another receives, and
// checks that the echo came back whole and in order.
void CarryBothWays(HTTPTunneler& t, std::size_t total) {
    // Byte i is (i*131 + i/7) & 0xff; for example i = 8 gives 1048 + 1 = 1049, and 1049 & 0xff =
    // 25. The pattern does not repeat within short spans, so reordering would be caught.
    std::string sent;
    for (std::size_t i = 0; i < total; ++i) {
        sent += static_cast<char>((i * 131 + i / 7) & 0xff);
    }
    std::atomic<bool> sendFailed{false};
    std::thread writer([&] {
        std::size_t at = 0;
        // Piece sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, then 840 (9840 % 9001 + 1), always
        // between 1 and 9001 bytes, capped by what remains.
        for (std::size_t piece = 1; at < sent.size(); piece = piece * 3 % 9001 + 1) {
            int n = static_cast<int>(std::min(piece, sent.size() - at));
            if (t.Send(sent.data() + at, n) != n) {
                sendFailed = true;
                return;
            }
            at += static_cast<std::size_t>(n);
        }
    });
    std::string received;
    // The receive buffer matches the tunneler's own buffer length, which is also the buflen it
    // reports.
    std::vector<char> buffer(t.GetBufLen());
    while (received.size() < sent.size()) {
        int n = t.Receive(buffer.data(), static_cast<int>(buffer.size()));
        // Stops at the first non-positive result so a broken session ends the test instead of
        // looping forever.
        if (n <= 0) {
            ADD_FAILURE() << "receive ended with " << n << ": " << t.GetErrorText();
            break;
        }
        received.append(buffer.data(), static_cast<std::size_t>(n));
    }
    writer.join();
    EXPECT_FALSE(sendFailed);
    EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size();
}

TEST_F(TunnelerTest, ByteStreamBothWaysDirect) {
    // A 300 ms poll makes idle periods between pieces end in expiries, so reposting is exercised
    // during the transfer.
    server.SetPollTimeoutMs(300);
    tunneler.SetTarget("127.0.0.1", echo.Port());
    ASSERT_EQ(tunneler.Open(), 0);
    EXPECT_EQ(tunneler.ClientSeq(), 1);
    EXPECT_EQ(tunneler.ServerSeq(), 1);
    CarryBothWays(tunneler, 200000);
    // A quiet endpoint: the long poll expires at least once and is posted again.
    char byte = 0;
    // The 700 ms wait outlasts the 300 ms poll, so the single-byte Receive has to survive an
    // expiry before the '!' arrives.
    std::thread late([this] {
        platform::Sleep(700);
        tunneler.Send("!", 1);
    });
    EXPECT_EQ(tunneler.Receive(&byte, 1), 1);
    late.join();
    EXPECT_EQ(byte, '!');
    EXPECT_EQ(tunneler.Close(), 0);
    EXPECT_EQ(tunneler.Sid(), "");
    // Everything, including the late byte, went through one session.
    EXPECT_EQ(server.SessionsOpened(), 1);
    for (const auto& r : server.Requests()) {
        EXPECT_TRUE(r.tokenValid);
    }
}

TEST_F(TunnelerTest, EndpointHangingUpResetsTheSession) {
    // The speaker sends "BYE" and hangs up, so Receive is looped until it returns a non-positive
    // value.
    Endpoint speaker("BYE");
    tunneler.SetTarget("127.0.0.1", speaker.Port());
    ASSERT_EQ(tunneler.Open(), 0);
    char buffer[16];
    std::string got;
    int n = 0;
    while ((n = tunneler.Receive(buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "BYE");
    // The end shows as 0 with -10054, the Sid is cleared, and exactly one close request was sent.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(tunneler.GetLastError(), -10054);
    EXPECT_EQ(tunneler.Sid(), "");
    EXPECT_EQ(Verb("close").size(), 1u);
}

TEST_F(TunnelerTest, ForgottenSession) {
    ASSERT_EQ(tunneler.Open(), 0);
    // The server drops all sessions, so the next recv is answered with -513.
    server.ForgetSessions();
    char buffer[8];
    EXPECT_EQ(tunneler.Receive(buffer, sizeof buffer), 0);
    EXPECT_EQ(tunneler.GetLastError(), -10053);
    EXPECT_EQ(tunneler.GetErrorText(), "receive.102: SID errato");
    EXPECT_EQ(tunneler.Sid().empty(), false);  // a recv's -513 does not end the session
    // The close is answered -503, which does end the session, with last error -10057.
    EXPECT_EQ(tunneler.Close(), -503);
    EXPECT_EQ(tunneler.GetLastError(), -10057);
    EXPECT_EQ(tunneler.GetErrorText(), "close.102: SID errato");
    EXPECT_EQ(tunneler.Sid(), "");

    // A long poll in progress is woken and told.
    server.SetPollTimeoutMs(10000);
    ASSERT_EQ(tunneler.Open(), 0);
    std::thread forget([this] {
        platform::Sleep(200);
        server.ForgetSessions();
    });
    EXPECT_EQ(tunneler.Receive(buffer, sizeof buffer), 0);
    forget.join();
    EXPECT_EQ(tunneler.GetLastError(), -10053);
}

// A reader sits in 100 ms polls while the main thread closes after 350 ms. At least two polls were
// posted, and once the one in flight expires, Receive returns -10057 instead of posting again.
TEST_F(TunnelerTest, LongPollEndsOnceTheSessionIsClosed) {
    server.SetPollTimeoutMs(100);
    ASSERT_EQ(tunneler.Open(), 0);
    int result = 1;
    int error = 0;
    std::thread reader([&] {
        char buffer[8];
        result = tunneler.Receive(buffer, sizeof buffer);
        error = tunneler.GetLastError();
    });
    platform::Sleep(350);
    // The server keeps its side, so the poll in flight expires as usual.
    server.ScriptNextAnswer("close", "Status=0\n");
    EXPECT_EQ(tunneler.Close(), 0);
    reader.join();
    EXPECT_EQ(result, -10057);
    EXPECT_EQ(error, -10057);
    EXPECT_GE(Verb("recv").size(), 2u);

    // The socket closing stops the poll even while the session lives on; Open clears it.
    ASSERT_EQ(tunneler.Open(), 0);
    // StopPolling makes the pending Receive return -10057 while the Sid stays, so Close still
    // succeeds.
    std::thread stopper([this] {
        platform::Sleep(250);
        tunneler.StopPolling();
    });
    char buffer[8];
    EXPECT_EQ(tunneler.Receive(buffer, sizeof buffer), -10057);
    stopper.join();
    EXPECT_NE(tunneler.Sid(), "");
    EXPECT_EQ(tunneler.Close(), 0);
    // After a reopen the echo endpoint answers again, showing that the stop no longer holds.
    ASSERT_EQ(tunneler.Open(), 0);
    ASSERT_EQ(tunneler.Send("k", 1), 1);
    EXPECT_EQ(tunneler.Receive(buffer, sizeof buffer), 1);
}

// Starting sequences of 10 and 20 make the acknowledgements checkable: 10 gives ClientMsgSeq=11,
// and one relayed message moves the server sequence from 20 to 21.
TEST_F(TunnelerTest, ServerRelaysARepeatedSendOnce) {
    // What the test server promises the tunnel socket's tests: a repeated cseq is acknowledged
    // without relaying the bytes again, a gap is refused, a bad token gets HTTP 400.
    server.SetInitialSequence(10, 20);
    ASSERT_EQ(tunneler.Open(), 0);
    const std::string sid = tunneler.Sid();
    // Posts through a separate Browser with a token of its own, using the tunneler's sid. The
    // status is 200 when Browser reports 0, else Browser's Detail().
    auto post = [&](const std::string& token, const std::string& query, const std::string& body,
                    int* status) {
        Browser b;
        b.SetUrl("http://127.0.0.1:" + std::to_string(server.Port()) + "/hc/" + token + query);
        b.SetPost();
        b.UseNoProxy();
        int size = static_cast<int>(body.size());
        // The size is passed by address as the call requires; it is a local copy of the body's
        // length.
        b.SetPostData(body.data(), &size);
        int length = 0;
        // Fetch returns a buffer released with std::free; a null result becomes an empty string.
        char* data = b.Fetch(&length);
        *status = b.Status() == 0 ? 200 : b.Detail();
        std::string out = data ? std::string(data, length) : std::string();
        std::free(data);
        return out;
    };
    int status = 0;
    const std::string token = MakeTunnelToken(1);
    EXPECT_EQ(post(token, "/send?sid=" + sid + "&cseq=10", "msg=one", &status),
              "Status=0\nClientMsgSeq=11\n");
    EXPECT_EQ(post(token, "/send?sid=" + sid + "&cseq=10", "msg=one", &status),
              "Status=0\nClientMsgSeq=11\n");
    // cseq 13 skips 11 and 12, so the server refuses it with -512.
    EXPECT_EQ(post(token, "/send?sid=" + sid + "&cseq=13", "msg=two", &status), "Status=-512\n");
    std::string bad = token;
    // Changing only the check letter makes the token invalid, which the server answers with HTTP
    // 400.
    bad[31] = bad[31] == 'A' ? 'B' : 'A';
    post(bad, "/send?sid=" + sid + "&cseq=11", "msg=two", &status);
    EXPECT_EQ(status, 400);
    EXPECT_FALSE(server.Requests().back().tokenValid);

    char buffer[16];
    std::string got;
    while (got.size() < 3) {
        int n = tunneler.Receive(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, n);
    }
    // The repeated "msg=one" was relayed once, and the refused and rejected posts not at all, so
    // only "one" arrives.
    EXPECT_EQ(got, "one");
    EXPECT_EQ(tunneler.ServerSeq(), 21);
}

TEST_F(TunnelerTest, ProxyDiscoveryWithoutSettingsGoesDirect) {
    // Kind 0 asks for discovery; with no proxy variables set, Open goes direct and the kind reads
    // back as 1.
    tunneler.SetProxyKind(0);
    ASSERT_EQ(tunneler.Open(), 0);
    EXPECT_EQ(tunneler.GetProxyKind(), 1);
}

TEST_F(TunnelerTest, ThroughTinyproxyWithBasic) {
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    nettest::CaptureLogger capture;
    // SetLogger takes the address of this holder, so the holder must outlive every call that logs.
    logger* holder = &capture;
    tunneler.SetLogger(&holder);
    tunneler.SetProxyKind(3);
    tunneler.SetProxy("127.0.0.1", tinyproxy.Port());

    // Without credentials the proxy answers 407.
    EXPECT_EQ(tunneler.Open(), -407) << tinyproxy.Diagnostics();
    EXPECT_EQ(tunneler.GetLastError(), -10061);

    tunneler.SetProxyCredentials(TinyproxyPeer::kUser, TinyproxyPeer::kPassword);
    server.SetPollTimeoutMs(500);
    ASSERT_EQ(tunneler.Open(), 0) << tunneler.GetErrorText() << tinyproxy.Diagnostics();
    CarryBothWays(tunneler, 100000);

    // A send and a recv refused by the proxy map as their operations say.
    tunneler.SetProxyCredentials(TinyproxyPeer::kUser, "");
    EXPECT_EQ(tunneler.Send("x", 1), -407);
    EXPECT_EQ(tunneler.GetLastError(), -10065);
    char buffer[4];
    EXPECT_EQ(tunneler.Receive(buffer, sizeof buffer), -407);
    EXPECT_EQ(tunneler.GetLastError(), -10053);

    // Good credentials are restored so the close request passes the proxy.
    tunneler.SetProxyCredentials(TinyproxyPeer::kUser, TinyproxyPeer::kPassword);
    EXPECT_EQ(tunneler.Close(), 0);
    // No captured log line may contain the proxy password.
    for (const std::string& line : capture.Lines()) {
        EXPECT_EQ(line.find(TinyproxyPeer::kPassword), std::string::npos) << line;
    }
}

TEST_F(TunnelerTest, ThroughSquidWithNtlm) {
    SquidPeer squid;
    ASSERT_TRUE(Started(squid));
    tunneler.SetProxyKind(3);
    tunneler.SetProxy("127.0.0.1", squid.Port());
    // The user name carries a domain before the backslash; squid's NTLM exchange must succeed
    // before the stream test runs.
    tunneler.SetProxyCredentials("QORDOM\\alice", "SecREt01");
    server.SetPollTimeoutMs(500);
    ASSERT_EQ(tunneler.Open(), 0) << tunneler.GetErrorText() << squid.Diagnostics();
    CarryBothWays(tunneler, 100000);
    EXPECT_EQ(tunneler.Close(), 0);
}

}  // namespace
}  // namespace qvtest
