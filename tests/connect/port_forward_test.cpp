// The relay lookup at the operator console's web service: the answers it accepts and
// drops, its failure lines, and the proxy-credential rounds, against the test service
// directly, behind a real tinyproxy, and behind a loopback proxy that records what it
// was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connect/ConnectTranscript.h"
#include "tests/connect/ConnectorFixture.h"
#include "tests/support/DaemonStarted.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/PortForwardService.h"
#include "tests/support/TinyproxyPeer.h"

namespace qvtest {
namespace {

// Points the connector's relay lookup at the local PortForwardService and seeds a known relay, so
// every test can tell an accepted answer, which replaces the relay, from a dropped one, which
// leaves it.
class PortForwardTest : public ConnectorFixture {
protected:
    // Runs after the `service` member is constructed, since members are initialised before the
    // constructor body, so `service.Port()` already names a listening port here.
    PortForwardTest() {
        connector->SetMorvaneHost("127.0.0.1");
        connector->SetMorvanePort(service.Port());
        KeepRelay();
    }

    // A relay already known, which every failure must leave alone.
    void KeepRelay() { connector->SetPortForward("kept", 2000, 0, "op", "op"); }

    // Compares against the seed of KeepRelay ("kept", 2000, kind 0); `what` labels the failing
    // case in the test output.
    void ExpectRelayKept(const std::string& what) {
        EXPECT_EQ(connector->PfHost(), "kept") << what;
        EXPECT_EQ(connector->PfPort(), 2000) << what;
        EXPECT_EQ(connector->PfKind(), 0) << what;
    }

    // Empty user and password mean no login is known, so a 407 from the proxy leads to the
    // credentials question rather than to a login sent at once.
    void UseProxy(std::uint16_t port, const std::string& user, const std::string& password) {
        connector->SetProxyHost("127.0.0.1");
        connector->SetProxyPort(port);
        connector->SetProxyUser(user);
        connector->SetProxyPassword(password);
    }

    // "Fail PF retrieve" for the service, without or through the proxy.
    std::string FailLine(const std::string& tail, bool viaProxy = false, int proxyPort = 0) {
        return "Fail PF retrieve: 127.0.0.1 - " + std::string(viaProxy ? "1" : "0") + " - PROXY <" +
               (viaProxy ? "127.0.0.1" : "") + ">:<" + std::to_string(proxyPort) + "> " + tail +
               "\n";
    }

    // Its request counter is cumulative over the whole test, which the tests below rely on when
    // they compare it with running totals.
    PortForwardService service;
};

// Answers are '#'-separated: four or six fields, with or without a trailing '#', set host, port
// and kind 3; other field counts, a non-numeric, zero, negative or over-range port, an empty host,
// a colon or a control byte keep the relay.
TEST_F(PortForwardTest, AnswersOfFourOrSixFieldsSetTheRelayOthersAreDropped) {
    struct Case {
        const char* answer;
        const char* host;  // null: dropped, the relay kept
        int port;
    };
    // Example: "relay.example#1080#a#b#" has four fields plus a trailing '#' and is taken, while
    // "relay#1080#a#b#c" has five and is dropped; 15 cases give 15 fetches.
    const Case cases[] = {
        {"relay.example#1080#a#b", "relay.example", 1080},
        {"relay.example#1080#a#b#", "relay.example", 1080},
        {"10.1.2.3#5000#a#b#c#d", "10.1.2.3", 5000},
        {"10.1.2.3#5000#a#b#c#d#", "10.1.2.3", 5000},
        {"relay#1080#a#b#c", nullptr, 0},
        {"relay#1080#a", nullptr, 0},
        {"relay#1080#a#b#c#d#e", nullptr, 0},
        {"garbage", nullptr, 0},
        {"relay#socks#a#b", nullptr, 0},
        {"relay#70000#a#b", nullptr, 0},
        {"relay#0#a#b", nullptr, 0},
        {"relay#-1#a#b", nullptr, 0},
        {"#1080#a#b", nullptr, 0},
        // A colon would break the remembered mode's layout once stored.
        {"re:lay#1080#a#b", nullptr, 0},
        {"relay\x01#1080#a#b", nullptr, 0},
    };
    // Counts the expected fetches, so each case is checked to cost exactly one request, with no
    // retry on a malformed answer.
    int fetches = 0;
    for (const Case& c : cases) {
        // Reseeded before each case because an accepted answer replaced the relay, and the next
        // dropped case is compared against "kept".
        KeepRelay();
        service.SetAnswer(c.answer);
        connector->RetrievePortForward(false);
        EXPECT_EQ(service.Requests(), ++fetches) << c.answer;
        if (c.host != nullptr) {
            EXPECT_EQ(connector->PfHost(), c.host) << c.answer;
            EXPECT_EQ(connector->PfPort(), c.port) << c.answer;
            EXPECT_EQ(connector->PfKind(), 3) << c.answer;
        } else {
            ExpectRelayKept(c.answer);
        }
    }
    const std::string text = LogText();
    // A malformed answer is dropped without a line; the relay user is never touched.
    EXPECT_EQ(Count(text, "Fail PF retrieve"), 0) << text;
    // Each fetch, accepted or dropped, logs one "try 1" line with code 0, so the count equals
    // `fetches`.
    EXPECT_EQ(Count(text, "HTTP response: 0 - try 1\n"), fetches) << text;
}

// Every failure mode is run in turn on one fixture, so the log counts at the end add up over all
// of them.
TEST_F(PortForwardTest, FailuresAreLoggedAndLeaveTheRelay) {
    // An empty answer counts as none.
    service.SetAnswer("");
    connector->RetrievePortForward(false);
    ExpectRelayKept("empty");

    // A non-200 status is logged as "return <status>" and the relay is kept.
    service.AnswerStatus(500);
    connector->RetrievePortForward(false);
    ExpectRelayKept("500");
    service.AnswerStatus(404);
    connector->RetrievePortForward(false);
    ExpectRelayKept("404");

    // A service that answers 407 on its own is asked again, four times in all.
    service.AnswerStatus(0);
    // A valid answer is set so that only the 407 refusals stand between the lookup and a new
    // relay.
    service.SetAnswer("relay#1080#a#b");
    service.Answer407(PortForwardService::kForever);
    connector->RetrievePortForward(false);
    ExpectRelayKept("407");
    // Seven requests: the empty answer, the 500 and the 404 take one each, and the refused lookup
    // tries four times.
    EXPECT_EQ(service.Requests(), 7);
    // Without the proxy (`false`), a 407 from the service itself never opens the credentials
    // question.
    EXPECT_EQ(connector->RetrievalCredentialRequests(), 0);

    // Nothing listening: no HTTP code at all.
    service.Stop();
    // No HTTP code reaches the lookup here, so this failure is logged the same way as the empty
    // answer.
    connector->RetrievePortForward(false);
    ExpectRelayKept("stopped");

    const std::string text = LogText();
    // Two "NULL response" lines: one for the empty answer, one for the stopped service.
    EXPECT_EQ(Count(text, FailLine("NULL response")), 2) << text;
    EXPECT_EQ(Count(text, FailLine("return 500")), 1) << text;
    EXPECT_EQ(Count(text, FailLine("return 404")), 1) << text;
    EXPECT_EQ(Count(text, FailLine("return 407")), 1) << text;
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(Count(text, "HTTP response: 407 - try " + std::to_string(i) + "\n"), 1) << text;
    }
    EXPECT_EQ(Count(text, "require Authentication"), 0) << text;
}

TEST_F(PortForwardTest, AFewRefusalsFromTheServiceAreRetriedThrough) {
    service.Answer407(2);
    connector->RetrievePortForward(false);
    EXPECT_EQ(service.Requests(), 3);
    EXPECT_EQ(connector->PfHost(), "127.0.0.1");
    EXPECT_EQ(connector->PfPort(), 1080);
}

// Each address is rejected before any request goes out: four service hosts, then one proxy host
// carrying a scheme, give five "invalid address" lines and zero requests.
TEST_F(PortForwardTest, AnAddressThatWouldChangeTheRequestIsNotFetched) {
    const std::string hosts[] = {"", "evil.example/x?", "user@127.0.0.1", "127.0.0.1#frag"};
    for (const std::string& host : hosts) {
        connector->SetMorvaneHost(host);
        connector->RetrievePortForward(false);
    }
    connector->SetMorvaneHost("127.0.0.1");
    // The port set here is never contacted, since the proxy host set on the next line is refused
    // first.
    UseProxy(3128, "", "");
    connector->SetProxyHost("socks5://127.0.0.1");
    connector->RetrievePortForward(true);
    EXPECT_EQ(service.Requests(), 0);
    ExpectRelayKept("bad address");
    EXPECT_EQ(Count(LogText(), "> invalid address\n"), 5) << LogText();
}

TEST_F(PortForwardTest, LongHugeAndStalledAnswersEndWithinTheirBounds) {
    // Well-formed but far longer than any relay answer: refused by its announced length.
    service.SetAnswer("relay#1080#a#" + std::string(8000, 'x'));
    connector->RetrievePortForward(false);
    ExpectRelayKept("long");

    // 4 << 30 is 4294967296 bytes, far more than could be sent within the three seconds checked
    // below.
    service.StreamBody(std::size_t{4} << 30);
    const auto start = std::chrono::steady_clock::now();
    connector->RetrievePortForward(false);
    ExpectRelayKept("huge");
    // The body is cut off long before it is all sent.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    // The stall is tested alone, with streaming set back to 0 first.
    service.StreamBody(0);
    service.Stall(60000);
    const auto stallStart = std::chrono::steady_clock::now();
    connector->RetrievePortForward(false);
    const auto waited = std::chrono::steady_clock::now() - stallStart;
    ExpectRelayKept("stalled");
    // The lower bound shows the lookup waited for its five-second time-out rather than failing
    // early; 15 seconds caps it well short of the 60-second stall.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::seconds(15));

    const std::string text = LogText();
    // libcurl's codes: a length over the limit, a write refused at the limit, the time-out.
    EXPECT_EQ(Count(text, FailLine("return 63")), 1) << text;
    EXPECT_EQ(Count(text, FailLine("return 23")), 1) << text;
    EXPECT_EQ(Count(text, FailLine("return 28")), 1) << text;
}

TEST_F(PortForwardTest, CancelOnTheConnectingWindowEndsAStalledLookup) {
    service.Stall(60000);
    // Cancels from a second thread 300 ms in, while RetrievePortForward is still blocked on the
    // stalled service.
    std::thread user([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        connector->RequestCancel();
    });
    const auto start = std::chrono::steady_clock::now();
    connector->RetrievePortForward(false);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Joined before any assertion can leave the scope, since destroying a joinable std::thread
    // calls std::terminate.
    user.join();
    ExpectRelayKept("cancelled");
    // Well before the five-second time-out.
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    // libcurl's code for a transfer its owner aborted.
    EXPECT_EQ(Count(LogText(), FailLine("return 42")), 1) << LogText();
}

// Adds a scripted answer for the credentials question to the relay-lookup fixture, for lookups
// made through a proxy.
class PortForwardProxyTest : public PortForwardTest {
protected:
    // Stands in for the credentials dialog: each question is answered with the next
    // login of the list (the last one again when the list runs out).
    void AnswerWith(std::vector<std::pair<std::string, std::string>> logins) {
        // The lambda owns a copy of the list and a counter, `mutable` so `n` advances on each
        // question; with {A, B} the questions get A, B, B, ... The list must hold at least one
        // login, since `size() - 1` indexes its last entry.
        connector->SetCredentialsPromptForTesting([this, logins, n = std::size_t{0}]() mutable {
            const auto& login = logins[std::min(n++, logins.size() - 1)];
            // Sets the login as the dialog would and returns true, which the connector treats as
            // the dialog being confirmed.
            connector->SetCredentialsFromDialog(login.first, login.second, 0);
            return true;
        });
    }
};

// The command-line login matches tinyproxy's own, so the lookup passes on its first fetch with no
// question asked.
TEST_F(PortForwardProxyTest, ThroughTinyproxyWithItsCredentials) {
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    UseProxy(tinyproxy.Port(), TinyproxyPeer::kUser, TinyproxyPeer::kPassword);
    service.SetAnswer("relay.example#1080#x#y#");
    connector->RetrievePortForward(true);
    EXPECT_EQ(connector->PfHost(), "relay.example") << LogText() << tinyproxy.Diagnostics();
    EXPECT_EQ(connector->PfPort(), 1080);
    EXPECT_EQ(connector->PfKind(), 3);
    EXPECT_EQ(service.Requests(), 1);
    EXPECT_EQ(connector->RetrievalCredentialRequests(), 0);
    // The service path appearing in tinyproxy's diagnostics shows the request really went through
    // the proxy.
    EXPECT_NE(tinyproxy.Diagnostics().find("fetchSocksParameters"), std::string::npos)
        << tinyproxy.Diagnostics();
    const std::string text = LogText();
    EXPECT_EQ(Count(text, "HTTP response: 0 - try 1\n"), 1) << text;
    EXPECT_EQ(Count(text, TinyproxyPeer::kPassword), 0) << text;
}

TEST_F(PortForwardProxyTest, TheDialogsCancelEndsTheRetrieval) {
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    UseProxy(tinyproxy.Port(), "", "");
    // Cancels the dialog and returns false, which ends the lookup after the first 407.
    connector->SetCredentialsPromptForTesting([this] {
        connector->CancelDialog();
        return false;
    });
    connector->RetrievePortForward(true);
    ExpectRelayKept("cancelled");
    EXPECT_EQ(connector->RetrievalCredentialRequests(), 1);
    const std::string text = LogText();
    const std::string port = std::to_string(tinyproxy.Port());
    EXPECT_EQ(Count(text, "HTTP response: 407 - try 1\n"), 1) << text;
    EXPECT_EQ(Count(text, "PROXY <127.0.0.1>:<" + port + "> require Authentication\n"), 1) << text;
    // After the cancel there is no second fetch, no login line and no failure line: a cancelled
    // question is not logged as a failed lookup.
    EXPECT_EQ(Count(text, "try 2"), 0) << text;
    EXPECT_EQ(Count(text, "PROXY auth"), 0) << text;
    EXPECT_EQ(Count(text, "Fail PF retrieve"), 0) << text;
}

TEST_F(PortForwardProxyTest, TheRightLoginFromTheDialogGetsThrough) {
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    // The transcript is opened so the test can check that it, too, records the credentials
    // question and never the password.
    ASSERT_TRUE(ConnectTranscript::Open(env.Dir().Path(), "test"));
    UseProxy(tinyproxy.Port(), "", "");
    AnswerWith({{TinyproxyPeer::kUser, TinyproxyPeer::kPassword}});
    connector->RetrievePortForward(true);
    // Closed before its file is read back below.
    ConnectTranscript::Close();
    EXPECT_EQ(connector->PfHost(), "127.0.0.1") << LogText();
    EXPECT_EQ(connector->PfPort(), 1080);
    // One question and one service request: the first 407 came from tinyproxy, and the request
    // retried with the dialog's login was the only one forwarded.
    EXPECT_EQ(connector->RetrievalCredentialRequests(), 1);
    EXPECT_EQ(service.Requests(), 1);

    const std::string log = LogText();
    const std::string transcript = ReadFile(ConnectTranscript::PathOf(env.Dir().Path(), 0));
    EXPECT_EQ(Count(log, "HTTP response: 407 - try 1\n"), 1) << log;
    EXPECT_EQ(Count(log, "HTTP response: 0 - try 2\n"), 1) << log;
    EXPECT_EQ(Count(transcript, "require Authentication\n"), 1) << transcript;
    for (const std::string& text : {log, transcript}) {
        EXPECT_EQ(Count(text, TinyproxyPeer::kPassword), 0) << text;
    }
}

// A proxy of our own that refuses every request with 407 and keeps what it was sent.
HttpTestServer::Handler Refusing() {
    // Answers every request with 407 and a Basic challenge, so no login can ever pass and every
    // lookup runs out its fetches.
    return [](const HttpRequest&) {
        HttpResponse response;
        response.status = 407;
        response.reason = "Proxy Authentication Required";
        response.extraHeaders.push_back("Proxy-Authenticate: Basic realm=\"test\"");
        return response;
    };
}

// Worked counts: without a known login, the question follows fetches 1, 2 and 3 (3); with a known
// login, fetch 1 uses it and questions follow fetches 2 and 3 (2 each); 3 + 2 + 2 = 7 questions in
// all.
TEST_F(PortForwardProxyTest, RefusedLoginsAreAskedForAfterEachRefusalUpToFourFetches) {
    HttpTestServer proxy(Refusing());
    struct Case {
        const char* user;
        const char* password;
        int questions;  // after the first fetch only when no login was known
    };
    const Case cases[] = {{"", "", 3}, {"alice", "wrong", 2}, {"alice", "", 2}};
    int questions = 0;
    for (const Case& c : cases) {
        UseProxy(proxy.Port(), c.user, c.password);
        // Every question is answered with "still-wrong", which has 11 characters; that length
        // shows up in the "PASSWORD SIZE 11" count below.
        AnswerWith({{"alice", "still-wrong"}});
        connector->RetrievePortForward(true);
        questions += c.questions;
        EXPECT_EQ(connector->RetrievalCredentialRequests(), questions) << c.user << c.password;
        ExpectRelayKept(c.user);
    }
    // The refusing proxy never forwards, so the service sees no request at all.
    EXPECT_EQ(service.Requests(), 0);
    const std::string text = LogText();
    const int port = proxy.Port();
    EXPECT_EQ(Count(text, FailLine("return 407", true, port)), 3) << text;
    EXPECT_EQ(Count(text, "HTTP response: 407 - try 4\n"), 3) << text;
    EXPECT_EQ(Count(text, "try 5"), 0) << text;
    EXPECT_EQ(Count(text, "require Authentication\n"), 3) << text;
    // Seven lines of size 11, one per answered question; "wrong" (5) and the empty password (0)
    // are each logged once, from the first fetch of their case.
    EXPECT_EQ(Count(text, "PROXY auth <alice>:<PASSWORD SIZE 11>\n"), 7) << text;
    EXPECT_EQ(Count(text, "PROXY auth <alice>:<PASSWORD SIZE 5>\n"), 1) << text;
    EXPECT_EQ(Count(text, "PROXY auth <alice>:<PASSWORD SIZE 0>\n"), 1) << text;
    EXPECT_EQ(Count(text, "wrong"), 0) << text;
}

TEST_F(PortForwardProxyTest, AUserWithoutPasswordIsSentAsNoLoginAtAll) {
    HttpTestServer proxy(Refusing());
    struct Case {
        const char* user;
        const char* password;
        bool loginSent;
    };
    const Case cases[] = {{"alice", "", false}, {"", "pw", false}, {"alice", "pw", true}};
    // An index into the proxy's cumulative request list, so each case examines only the requests
    // it made itself.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        UseProxy(proxy.Port(), c.user, c.password);
        AnswerWith({{c.user, c.password}});
        connector->RetrievePortForward(true);
        const std::vector<HttpRequest> requests = proxy.Requests();
        bool sent = false;
        for (std::size_t i = seen; i < requests.size(); ++i) {
            EXPECT_NE(requests[i].target.find("/fetchSocksParameters.php?svc=AS"),
                      std::string::npos);
            // Header names are looked up in lower case; one Proxy-Authorization header anywhere in
            // the case counts as a login sent.
            sent = sent || requests[i].headers.count("proxy-authorization") != 0;
        }
        // At least four requests per case, one per fetch, so that a login could have been sent on
        // any of them.
        EXPECT_GE(requests.size() - seen, 4u) << c.user << ":" << c.password;
        EXPECT_EQ(sent, c.loginSent) << c.user << ":" << c.password;
        seen = requests.size();
        ExpectRelayKept(c.user);
    }
    // Three cases, each ending at its fourth fetch.
    EXPECT_EQ(Count(LogText(), "HTTP response: 407 - try 4\n"), 3) << LogText();
}

}  // namespace
}  // namespace qvtest
