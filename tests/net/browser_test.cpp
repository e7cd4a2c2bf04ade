// Browser::Fetch against our loopback HTTP server, a loopback stand-in proxy that shows
// what reaches it, and the real tinyproxy (Basic) and squid (NTLM) daemons.
#include "net/Browser.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/net/NetTestSupport.h"
#include "tests/support/DaemonStarted.h"
#include "tests/support/HttpProxyTestServer.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/SquidPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TinyproxyPeer.h"

namespace qvtest {
namespace {

// Eleven bytes with a zero byte after "hello", so a fetch that stopped at the first zero would
// return only five bytes and fail both the body and the length checks.
const std::string kBinary("hello\0world", 11);

// Picks one answer per path; any other path gets 404 with a body, so the failure cases can show
// that a refused answer hands back no body at all.
HttpResponse Origin(const HttpRequest& request) {
    HttpResponse response;
    if (request.path == "/hello") {
        response.body = kBinary;
    } else if (request.path == "/empty") {
    } else if (request.path == "/echo") {
        // Joins the method and the body with a colon, so a POST of "ab" comes back as "POST:ab"
        // and a test sees both the verb and the exact bytes that arrived.
        response.body = request.method + ":" + request.body;
    } else if (request.path == "/slow") {
        // Held back 5 seconds, far longer than the 300 ms time-out and the 200 ms cancel used
        // below, so those fetches must end well before "late" could arrive.
        response.delayMs = 5000;
        response.body = "late";
    } else if (request.path == "/big") {
        response.body = std::string(4000, 'b');
    } else if (request.path == "/endless") {
        // Unlike /big, this body ends below with CURLE_WRITE_ERROR rather than
        // CURLE_FILESIZE_EXCEEDED, so the limit is met while the bytes are arriving.
        response.endlessBody = 200000;
    } else if (request.path == "/huge") {
        // 100000 bytes past the default limit, so only the default, with no SetSizeLimit call, has
        // to stop it.
        response.endlessBody = Browser::kDefaultSizeLimit + 100000;
    } else if (request.path == "/redirect") {
        response.status = 302;
        response.reason = "Found";
        // A relative Location; following it must give the /hello body with status 0.
        response.extraHeaders.push_back("Location: /hello");
    } else if (request.path == "/to-file") {
        response.status = 302;
        response.reason = "Found";
        // A redirect into the file scheme, which the fetch must refuse to follow, reporting the
        // 302 itself as the detail.
        response.extraHeaders.push_back("Location: file:///etc/hostname");
    } else {
        response.status = 404;
        response.reason = "Not Found";
        response.body = "no such page";
    }
    return response;
}

// The result of one fetch, the buffer freed.
struct Fetched {
    bool ok = false;
    std::string body;
    // Starts at -1 so that the expected 0 on a failed fetch proves Fetch wrote the length itself.
    int length = -1;
    int status = 0;
    int detail = 0;
};

// The caller owns the buffer Fetch returns; it is copied into a string and released with std::free
// straight away.
Fetched FetchAll(Browser& browser) {
    Fetched f;
    char* data = browser.Fetch(&f.length);
    f.ok = data != nullptr;
    if (data != nullptr) {
        // Reads the byte just past the body: the buffer must hold length plus one bytes ending in
        // a zero, even when the body itself holds zeros as kBinary does.
        EXPECT_EQ(data[f.length], '\0') << "the body is followed by a zero byte";
        // The explicit length keeps everything after an embedded zero.
        f.body.assign(data, static_cast<std::size_t>(f.length));
        std::free(data);
    }
    // Read on failure too, since Status and Detail carry the cause of a failed fetch.
    f.status = browser.Status();
    f.detail = browser.Detail();
    return f;
}

class BrowserTest : public ::testing::Test {
protected:
    IsolatedTestEnv env_;
    // The environment's proxy must never be used unless asked for.
    ScopedEnv httpProxy_{"http_proxy", std::nullopt};
    // Both spellings are cleared for the fixture's lifetime, so a proxy set in the shell that runs
    // the tests cannot reroute the requests.
    ScopedEnv httpProxyUpper_{"HTTP_PROXY", std::nullopt};
    HttpTestServer origin_{Origin};
};

TEST_F(BrowserTest, GetAnswersAndFailures) {
    struct Case {
        const char* path;
        std::function<void(Browser&)> setup;
        bool ok;
        std::string body;
        // 0 on success; -12 with the HTTP code or a libcurl code in detail; kStatusLimit with the
        // libcurl code when a time or size limit ends the transfer.
        int status;
        int detail;
    };
    const Case cases[] = {
        {"/hello", nullptr, true, kBinary, 0, 0},
        {"/empty", nullptr, true, "", 0, 0},
        {"/redirect", nullptr, true, kBinary, 0, 0},
        {"/missing", nullptr, false, "", -12, 404},
        // A redirect may not lead out of http and https.
        {"/to-file", nullptr, false, "", -12, 302},
        {"/slow", [](Browser& b) { b.SetTimeout(300); }, false, "", Browser::kStatusLimit,
         CURLE_OPERATION_TIMEDOUT},
        {"/big", [](Browser& b) { b.SetSizeLimit(1000); }, false, "", Browser::kStatusLimit,
         CURLE_FILESIZE_EXCEEDED},
        {"/big", [](Browser& b) { b.SetSizeLimit(4000); }, true, std::string(4000, 'b'), 0, 0},
        {"/endless", [](Browser& b) { b.SetSizeLimit(100000); }, false, "", Browser::kStatusLimit,
         CURLE_WRITE_ERROR},
        // The default limit holds a body that never ends too.
        {"/huge", nullptr, false, "", Browser::kStatusLimit, CURLE_WRITE_ERROR},
    };
    // A fresh Browser per case, so a time-out or size limit set for one case never carries into
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Browser browser;
        browser.SetUrl(origin_.BaseUrl() + c.path);
        if (c.setup) {
            c.setup(browser);
        }
        Fetched f = FetchAll(browser);
        EXPECT_EQ(f.ok, c.ok);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.detail, c.detail);
        if (c.ok) {
            EXPECT_EQ(f.body, c.body);
            EXPECT_EQ(f.length, static_cast<int>(c.body.size()));
        } else {
            // A failed fetch must still set the length, and to 0.
            EXPECT_EQ(f.length, 0);
        }
    }
}

TEST_F(BrowserTest, PostSendsTheBytesAsGiven) {
    // A zero byte, '&' and '=' followed by 3000 bytes: the echo shows the bytes go out as given,
    // neither encoded nor cut at the zero.
    const std::string payload = std::string("a\0b&c=d", 7) + std::string(3000, 'x');
    // The second round posts an empty body, which must still be sent as a POST.
    for (const std::string& body : {payload, std::string()}) {
        Browser browser;
        browser.SetUrl(origin_.BaseUrl() + "/echo");
        browser.SetPost();
        const int size = static_cast<int>(body.size());
        browser.SetPostData(body.data(), &size);
        Fetched f = FetchAll(browser);
        ASSERT_TRUE(f.ok) << f.status << "/" << f.detail;
        EXPECT_EQ(f.body, "POST:" + body);
    }
    const auto requests = origin_.Requests();
    // One request per round, the empty POST included.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
    // No Expect header, so the 3007-byte body goes out without waiting for a 100 Continue answer.
    EXPECT_EQ(requests[0].headers.count("expect"), 0u);
}

TEST_F(BrowserTest, PostWithoutUsableDataIsRefused) {
    Browser browser;
    browser.SetUrl(origin_.BaseUrl() + "/echo");
    browser.SetPost();
    const int size = 10;
    // A null pointer with a non-zero size is refused before any request, with status -10.
    browser.SetPostData(nullptr, &size);
    EXPECT_FALSE(FetchAll(browser).ok);
    EXPECT_EQ(browser.Status(), -10);
    const int negative = -1;
    // A negative size is refused too, with its own status -11.
    browser.SetPostData("abc", &negative);
    EXPECT_FALSE(FetchAll(browser).ok);
    EXPECT_EQ(browser.Status(), -11);
    // Neither refused fetch reached the server.
    EXPECT_TRUE(origin_.Requests().empty());
}

TEST_F(BrowserTest, ConnectionRefusedAndBadUrl) {
    // The port of a server that has already been destroyed, so nothing listens on it when the
    // fetch connects.
    std::uint16_t closedPort = 0;
    {
        HttpTestServer gone(Origin);
        closedPort = gone.Port();
    }
    Browser browser;
    browser.SetUrl("http://127.0.0.1:" + std::to_string(closedPort) + "/");
    Fetched f = FetchAll(browser);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.status, -12);
    // A refused connection reports -12 with detail 0, unlike the scheme refusal below whose detail
    // is the libcurl code.
    EXPECT_EQ(f.detail, 0);

    // A scheme that is not allowed: no HTTP code, so the cause is libcurl's.
    browser.SetUrl("file:///etc/hostname");
    f = FetchAll(browser);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.status, -12);
    EXPECT_EQ(f.detail, CURLE_UNSUPPORTED_PROTOCOL);
}

TEST_F(BrowserTest, FileUrlsOnlyWhenAllowedAndNeverByRedirect) {
    const std::string path = env_.File("local.pac");
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("local body", file);
        std::fclose(file);
    }
    Browser browser;
    // Allows the file scheme for a URL given directly; the redirect case further down shows it
    // still does not apply to redirects.
    browser.AllowFileUrl(true);
    browser.SetUrl("file://" + path);
    Fetched f = FetchAll(browser);
    ASSERT_TRUE(f.ok) << f.status << "/" << f.detail;
    EXPECT_EQ(f.body, "local body");

    browser.SetUrl("file://" + env_.File("missing.pac"));
    f = FetchAll(browser);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.status, -12);
    // A missing file is a libcurl failure, so the detail is its code rather than an HTTP status.
    EXPECT_EQ(f.detail, CURLE_FILE_COULDNT_READ_FILE);

    // A server still cannot send us to a file.
    browser.SetUrl(origin_.BaseUrl() + "/to-file");
    f = FetchAll(browser);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.status, -12);
    // Even with file URLs allowed, the server's redirect into the file scheme is refused and the
    // 302 is the detail.
    EXPECT_EQ(f.detail, 302);
}

TEST_F(BrowserTest, RaisedCancelFlagEndsTheTransfer) {
    std::atomic<bool> cancel{false};
    Browser browser;
    browser.SetUrl(origin_.BaseUrl() + "/slow");
    // The browser keeps a pointer to the flag and watches it during the transfer, so the flag must
    // outlive the fetch.
    browser.SetCancelFlag(&cancel);
    std::thread raise([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    Fetched f = FetchAll(browser);
    raise.join();
    // 2500 ms is far below /slow's 5000 ms delay, so passing shows the transfer ended soon after
    // the flag rose rather than when the body came.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.status, Browser::kStatusCancelled);
    EXPECT_EQ(f.detail, CURLE_ABORTED_BY_CALLBACK);
    // Raised before: no request at all.
    const std::size_t requests = origin_.Requests().size();
    // The flag is still raised, so this fetch is refused before connecting; the request count
    // stays the same.
    FetchAll(browser);
    EXPECT_EQ(browser.Status(), Browser::kStatusCancelled);
    EXPECT_EQ(origin_.Requests().size(), requests);
}

// A stand-in proxy: answers every request itself, demanding Basic credentials when
// `demand` is set, and records what it was sent.
HttpTestServer::Handler StandInProxy(bool demand) {
    // Captures demand by value, so the handler stays usable after StandInProxy returns.
    return [demand](const HttpRequest& request) {
        HttpResponse response;
        // Only the presence of the header is tested, not its value; a request without it gets 407
        // with a Basic challenge.
        if (demand && request.headers.count("proxy-authorization") == 0) {
            response.status = 407;
            response.reason = "Proxy Authentication Required";
            response.extraHeaders.push_back("Proxy-Authenticate: Basic realm=\"test\"");
            return response;
        }
        // Echoes the request target, which is the full absolute URL when a client goes through a
        // proxy, so the body shows what reached the proxy.
        response.body = "via proxy: " + request.target;
        return response;
    };
}

TEST_F(BrowserTest, ProxyKindTextAndCredentials) {
    HttpTestServer proxy(StandInProxy(false));
    const std::string proxyText = "127.0.0.1:" + std::to_string(proxy.Port());
    const std::string url = origin_.BaseUrl() + "/hello";
    // Even with the environment naming a proxy, a browser without one goes direct.
    ScopedEnv envProxy("http_proxy", "http://" + proxyText + "/");

    struct Case {
        const char* name;
        int kind;  // 0 none set, 1 UseNoProxy, 3 UseHttpProxy
        std::string proxyText, user, password;
        bool viaProxy;
        std::optional<std::string> authorization;
    };
    const std::string longPassword(1000, 'p');
    // Only UseHttpProxy with non-empty proxy text goes through the proxy; the default, UseNoProxy
    // and empty text all go direct.
    const Case cases[] = {
        {"default", 0, proxyText, "u", "p", false, std::nullopt},
        {"no proxy", 1, proxyText, "", "", false, std::nullopt},
        {"empty proxy text", 3, "", "u", "p", false, std::nullopt},
        {"proxy", 3, proxyText, "", "", true, std::nullopt},
        {"user without password", 3, proxyText, "user", "", true, std::nullopt},
        {"password without user", 3, proxyText, "", "pw", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = proxy.Requests().size();
        Browser browser;
        browser.SetUrl(url);
        if (c.kind == 1) {
            browser.UseNoProxy();
        } else if (c.kind == 3) {
            browser.UseHttpProxy();
        }
        // Proxy text and credentials are set in every case, also for the kinds that must ignore
        // them.
        browser.SetProxy(c.proxyText);
        browser.SetProxyCredentials(c.user, c.password);
        Fetched f = FetchAll(browser);
        ASSERT_TRUE(f.ok) << f.status << "/" << f.detail;
        const auto requests = proxy.Requests();
        if (!c.viaProxy) {
            EXPECT_EQ(f.body, kBinary);
            EXPECT_EQ(requests.size(), before);
            continue;
        }
        EXPECT_EQ(f.body, "via proxy: " + url);
        ASSERT_EQ(requests.size(), before + 1);
        // This proxy never asks, so no credentials go out unasked, not even when a user or
        // password is set.
        EXPECT_EQ(requests.back().headers.count("proxy-authorization"), 0u);
    }
}

TEST_F(BrowserTest, CredentialsOfAnyLengthGoWhenTheProxyAsks) {
    HttpTestServer proxy(StandInProxy(true));
    const std::string user(300, 'u');
    // A 1000-character password that holds a colon, with a 300-character user: any cut or any
    // split at that colon would change the encoded header.
    const std::string password = "p:w" + std::string(1000, 'p');
    Browser browser;
    browser.SetUrl(origin_.BaseUrl() + "/hello");
    browser.UseHttpProxy();
    browser.SetProxy(std::string("127.0.0.1:") + std::to_string(proxy.Port()));
    browser.SetProxyCredentials(user, password);
    Fetched f = FetchAll(browser);
    ASSERT_TRUE(f.ok) << f.status << "/" << f.detail;
    const auto requests = proxy.Requests();
    // The first request goes without credentials and draws the 407; the second repeats it with
    // them.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.count("proxy-authorization"), 0u);
    std::string joined = user + ":" + password;
    std::vector<std::uint8_t> bytes(joined.begin(), joined.end());
    // The header must be "Basic " plus the base64 of the whole "user:password".
    EXPECT_EQ(requests[1].headers.at("proxy-authorization"), "Basic " + TestBase64Encode(bytes));

    // Without credentials the 407 is the answer.
    Browser bare;
    bare.SetUrl(origin_.BaseUrl() + "/hello");
    bare.UseHttpProxy();
    bare.SetProxy(std::string("127.0.0.1:") + std::to_string(proxy.Port()));
    f = FetchAll(bare);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.status, -12);
    // With no credentials to offer, the 407 ends the fetch and is the detail.
    EXPECT_EQ(f.detail, 407);
}

TEST_F(BrowserTest, LogLineNamesTheObject) {
    nettest::CaptureLogger capture;
    // Declared before browser, so it outlives it; SetLogger takes the address of this pointer, not
    // the logger.
    logger* sink = &capture;
    Browser browser;
    // No logger yet: the line goes nowhere, which is why only one line is captured.
    browser.Log("nothing attached %d", 1);
    browser.SetLogger(&sink);
    browser.Log("value %d and %s", 42, "text");
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Every line starts with the tag and the low 32 bits of the browser's address in hex.
    EXPECT_EQ(lines[0], nettest::Prefix("[browser]", &browser) + "value 42 and text");
}

// Through the real daemons to our origin on loopback: GET and POST with credentials,
// and the proxy's 407 without them.
template <class Peer>
void FetchThroughDaemon(Peer& peer, HttpTestServer& origin, const std::string& user,
                        const std::string& password) {
    const std::string proxy = "127.0.0.1:" + std::to_string(peer.Port());
    for (bool post : {false, true}) {
        SCOPED_TRACE(post ? "POST" : "GET");
        Browser browser;
        browser.SetUrl(origin.BaseUrl() + (post ? "/echo" : "/hello"));
        browser.UseHttpProxy();
        browser.SetProxy(proxy);
        browser.SetProxyCredentials(user, password);
        // A 5000-byte body, so the POST has to cross the proxy in more than one small piece.
        const std::string body(5000, 'z');
        const int size = static_cast<int>(body.size());
        if (post) {
            browser.SetPost();
            browser.SetPostData(body.data(), &size);
        }
        Fetched f = FetchAll(browser);
        // On failure the daemon's own diagnostics are printed too.
        ASSERT_TRUE(f.ok) << f.status << "/" << f.detail << "\n" << peer.Diagnostics();
        EXPECT_EQ(f.body, post ? "POST:" + body : kBinary);
    }
    Browser bare;
    bare.SetUrl(origin.BaseUrl() + "/hello");
    bare.UseHttpProxy();
    bare.SetProxy(proxy);
    Fetched f = FetchAll(bare);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.status, -12);
    // Without credentials the daemon itself answers 407.
    EXPECT_EQ(f.detail, 407);
}

TEST_F(BrowserTest, ThroughTinyproxyWithBasic) {
    TinyproxyPeer tinyproxy;
    ASSERT_TRUE(Started(tinyproxy));
    FetchThroughDaemon(tinyproxy, origin_, TinyproxyPeer::kUser, TinyproxyPeer::kPassword);
}

TEST_F(BrowserTest, ThroughSquidWithNtlm) {
    SquidPeer squid;
    ASSERT_TRUE(Started(squid));
    // The user is given as domain, backslash, name, the form used for the NTLM login here.
    FetchThroughDaemon(squid, origin_, "QVDOMAIN\\someone", "secret");
}

}  // namespace
}  // namespace qvtest
