// The network parsers fed straight with bytes, no sockets: the proxy's CONNECT answer,
// the SOCKS messages and replies, the tunnel server's answers and the fetch outcome.
// Each gets malformed and truncated input besides the good forms.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/Browser.h"
#include "net/FetchOutcome.h"
#include "net/ProxyAnswer.h"
#include "net/ProxyAuth.h"
#include "net/SocksMessages.h"
#include "net/TunnelProtocol.h"

namespace {

// AnswerCase::used: the answer is all the bytes, or its length is not checked.
constexpr std::size_t kAll = std::string::npos;
// One below npos, so this marker cannot be mistaken for kAll or for any real length.
constexpr std::size_t kUnchecked = std::string::npos - 1;

// One proxy answer fed to the parser: result is the HTTP status or a negative error, and
// authScheme and ntlmState are what the parser reports afterwards.
struct AnswerCase {
    const char* name;
    std::string bytes;
    int result;
    std::size_t used;  // bytes that belong to the answer
    int authScheme;
    int ntlmState;
};

TEST(ProxyAnswerBytes, ResultsAndWhatIsLeftInTheStream) {
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    const std::string basic =
        "HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 5\r\n\r\n";
    // The parser is built with 8 as its first argument, and every case that offers no Basic
    // challenge reports 8 back as its scheme. Used counts only the bytes that were read: "HTTP/1.2
    // 200 OK\r\n" is 17, "HTTP/1.1 abc\r\n" is 14, and "HTTP/1.1 407 x\r\n" is 16.
    const std::vector<AnswerCase> cases = {
        {"200 leaves the tunnel's bytes", ok + "RFB 003.008\n", 200, ok.size(), 8, 0},
        {"407 body skipped", basic + "abcdeRFB", 407, basic.size() + 5, 1, 0},
        {"Basic asked for", basic + "abcde", 407, kAll, 1, 0},
        {"nothing at all", "", -50, 0, 8, 0},
        {"status line cut", "HTTP/1.1 200", -50, 0, 8, 0},
        {"HTTP/1.2", "HTTP/1.2 200 OK\r\n\r\n", -51, 17, 8, 0},
        {"status not a number", "HTTP/1.1 abc\r\n\r\n", -50, 14, 8, 0},
        {"headers cut", "HTTP/1.1 407 x\r\nProxy-Auth", -53, 16, 8, 0},
        {"body cut", basic + "ab", -54, kAll, 1, 0},
        {"body too long", "HTTP/1.1 502 x\r\nContent-Length: 99999999\r\n\r\n", -54, kAll, 8, 0},
        {"challenge not base64", "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM ***\r\n\r\n", -52,
         kUnchecked, 8, 0},
        {"bare NTLM offer", "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\n\r\n", 407, kAll, 8, 1},
        {"Negotiate only", "HTTP/1.1 407 x\r\nProxy-Authenticate: Negotiate\r\n\r\n", 407, kAll, 8,
         0},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An all-zero challenge: these cases check only the results and the counts, never the
        // challenge itself.
        const std::uint8_t challenge[8] = {};
        ProxyAnswerParser parser(8, 0, challenge, nullptr);
        std::size_t used = 0;
        // Used receives how many bytes of the stream belong to the answer, and is compared below
        // only when the case sets a value for it.
        EXPECT_EQ(ParseProxyAnswer(c.bytes, parser, &used), c.result);
        if (c.used == kAll) {
            EXPECT_EQ(used, c.bytes.size());
        } else if (c.used != kUnchecked) {
            EXPECT_EQ(used, c.used);
        }
        EXPECT_EQ(parser.AuthScheme(), c.authScheme);
        EXPECT_EQ(parser.NtlmState(), c.ntlmState);
    }
}

TEST(ProxyAnswerBytes, NtlmChallengeIsTakenAndLoggedLinesComeInOrder) {
    // Forty-eight bytes of type-2 message, with the eight challenge bytes A0 to A7 placed at
    // offset 24.
    std::vector<std::uint8_t> type2(48, 0);
    for (int i = 0; i < 8; ++i) {
        type2[24 + i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    const std::string bytes =
        "HTTP/1.1 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: NTLM " +
        proxyauth::Base64Encode(type2.data(), type2.size()) + "\r\n\r\n";
    const std::uint8_t old[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::string> lines;
    ProxyAnswerParser parser(1, 0, old,
                             [&lines](const std::string& text) { lines.push_back(text); });
    // Once a challenge is taken, the result is 0 rather than 407, and the NTLM state moves on to
    // 2.
    EXPECT_EQ(ParseProxyAnswer(bytes, parser), 0);
    EXPECT_EQ(parser.NtlmState(), 2);
    EXPECT_EQ(std::vector<std::uint8_t>(parser.Challenge(), parser.Challenge() + 8),
              std::vector<std::uint8_t>(type2.begin() + 24, type2.begin() + 32));
    // Each callback call delivers one line, and the lines must arrive in the order in which the
    // parser wrote them.
    EXPECT_EQ(lines, (std::vector<std::string>{"PDC: parseHTTP: code = 407",
                                               "PDC: parseHTTP: require auth NTLM"}));

    // A short type-2 message keeps the old challenge.
    const std::string shortOne =
        "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM " + proxyauth::Base64Encode("abc") + "\r\n\r\n";
    ProxyAnswerParser second(8, 0, old, nullptr);
    EXPECT_EQ(ParseProxyAnswer(shortOne, second), 0);
    EXPECT_EQ(second.Challenge()[0], 1);
}

TEST(ProxyAnswerBytes, HeaderLinesAreCounted) {
    std::string bytes = "HTTP/1.1 407 x\r\n";
    // A status line plus kMaxHeaderLines - 1 fillers is the most that is accepted; one more line
    // makes the result -53.
    for (int i = 0; i < ProxyAnswerParser::kMaxHeaderLines - 1; ++i) {
        bytes += "X-Filler: y\r\n";
    }
    const std::uint8_t challenge[8] = {};
    ProxyAnswerParser fits(1, 0, challenge, nullptr);
    EXPECT_EQ(ParseProxyAnswer(bytes + "\r\n", fits), 407);
    ProxyAnswerParser tooMany(1, 0, challenge, nullptr);
    EXPECT_EQ(ParseProxyAnswer(bytes + "X-One-More: z\r\n\r\n", tooMany), -53);
    // A line past the bound is no line.
    ProxyAnswerParser longLine(1, 0, challenge, nullptr);
    // A status line of 70000 characters is given the same -50 as a status line that was cut short.
    EXPECT_EQ(ParseProxyAnswer("HTTP/1.1 200 " + std::string(70000, 'x') + "\r\n\r\n", longLine),
              -50);
}

// Takes ints so that byte lists can be written with values such as 0x90 without a cast on each
// one.
std::vector<char> Chars(std::initializer_list<int> values) {
    std::vector<char> out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

TEST(SocksMessages, RequestsByteForByte) {
    EXPECT_EQ(socks::Socks4Request("ab", 0x1F90),
              Chars({4, 1, 0x1F, 0x90, 0, 0, 0, 1, 0, 'a', 'b', 0}));
    EXPECT_EQ(socks::Socks5Greeting(false), Chars({5, 1, 0}));
    // With a login offered the greeting lists two methods, 2 and then 0.
    EXPECT_EQ(socks::Socks5Greeting(true), Chars({5, 2, 2, 0}));
    EXPECT_EQ(socks::Socks5Login("u", "pw"), Chars({1, 1, 'u', 2, 'p', 'w'}));
    // Address type 3 is a name, here preceded by its length of 2; the port 5900 is 0x170C, high
    // byte first.
    EXPECT_EQ(socks::Socks5ConnectRequest("ab", 5900),
              Chars({5, 1, 0, 3, 2, 'a', 'b', 0x17, 0x0C}));
}

TEST(SocksMessages, GreetingAndLoginReplies) {
    using socks::MethodChoice;
    struct Case {
        unsigned char reply[2];
        bool offered;
        MethodChoice choice;
    };
    // Method 0 means no login whether or not one was offered, while method 2 counts only if a
    // login was offered; 255 and a reply with the wrong version are both refusals.
    const Case cases[] = {
        {{5, 0}, false, MethodChoice::kNone},
        {{5, 0}, true, MethodChoice::kNone},
        {{5, 2}, true, MethodChoice::kLogin},
        {{5, 2}, false, MethodChoice::kLoginNotOffered},
        {{5, 1}, true, MethodChoice::kUnknownMethod},
        {{5, 255}, true, MethodChoice::kRefused},
        {{4, 0}, false, MethodChoice::kRefused},
    };
    for (const Case& c : cases) {
        // The trace tags each case with its two reply bytes as one number, so {5, 2} shows as
        // 5002.
        SCOPED_TRACE(static_cast<int>(c.reply[0]) * 1000 + c.reply[1]);
        EXPECT_EQ(socks::ParseMethodChoice(c.reply, c.offered), c.choice);
    }
    const unsigned char accepted[2] = {1, 0};
    const unsigned char refused[2] = {1, 1};
    // A login reply must carry version 1; {5, 0} is refused although its status byte is 0.
    const unsigned char wrong[2] = {5, 0};
    EXPECT_TRUE(socks::LoginAccepted(accepted));
    EXPECT_FALSE(socks::LoginAccepted(refused));
    EXPECT_FALSE(socks::LoginAccepted(wrong));
    // A SOCKS4 reply grants the request only when its second byte is 90.
    const unsigned char granted4[8] = {0, 90, 0, 0, 0, 0, 0, 0};
    const unsigned char refused4[8] = {0, 91, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(socks::Socks4Granted(granted4));
    EXPECT_FALSE(socks::Socks4Granted(refused4));
}

TEST(SocksMessages, ConnectReplyIsReadAsFarAsItSaysItGoes) {
    using Verdict = socks::ConnectReply::Verdict;
    auto parse = [](std::initializer_list<int> values) {
        std::vector<unsigned char> bytes;
        for (int v : values) {
            bytes.push_back(static_cast<unsigned char>(v));
        }
        return socks::ParseConnectReply(bytes.data(), bytes.size());
    };
    // Length is the number of bytes the reply needs so far. Four are needed to learn the address
    // type; type 1 then needs 4 + 4 + 2 = 10 and type 4 needs 4 + 16 + 2 = 22.
    socks::ConnectReply r = parse({});
    EXPECT_EQ(r.verdict, Verdict::kNeedMore);
    EXPECT_EQ(r.length, 4u);
    r = parse({5, 0, 0, 1});
    EXPECT_EQ(r.verdict, Verdict::kNeedMore);
    EXPECT_EQ(r.length, 10u);
    EXPECT_EQ(parse({5, 0, 0, 1, 127, 0, 0, 1, 0, 80}).verdict, Verdict::kGranted);
    EXPECT_EQ(parse({5, 0, 0, 4}).length, 22u);
    // A domain name: its length byte first, then the name and the port.
    EXPECT_EQ(parse({5, 0, 0, 3}).length, 5u);
    r = parse({5, 0, 0, 3, 255});
    EXPECT_EQ(r.verdict, Verdict::kNeedMore);
    EXPECT_EQ(r.length, 4u + 1 + 255 + 2);
    r = parse({5, 0, 0, 3, 1, 'h', 0, 80});
    EXPECT_EQ(r.verdict, Verdict::kGranted);
    EXPECT_EQ(r.length, 8u);
    // A refusal is decided from the first four bytes alone, and its status byte is passed on as
    // code.
    r = parse({5, 5, 0, 1});
    EXPECT_EQ(r.verdict, Verdict::kRefused);
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(parse({4, 0, 0, 1}).verdict, Verdict::kRefused);
    r = parse({5, 0, 0, 9});
    EXPECT_EQ(r.verdict, Verdict::kBadAddressType);
    EXPECT_EQ(r.addressType, 9);
}

TEST(TunnelAnswerBytes, TextAndPayloadAreSplitAtTheMarker) {
    // The text is everything before "Messaggio=\n", and the payload is everything after it; the
    // marker itself belongs to neither.
    const std::string recv = "Status=0\nServerMsgSeq=8\nMessaggio=\nABC";
    TunnelAnswer a = SplitTunnelAnswer(recv.data(), recv.size(), true);
    EXPECT_EQ(a.text, "Status=0\nServerMsgSeq=8\n");
    EXPECT_EQ(recv.substr(a.payloadStart, a.payloadLength), "ABC");
    // Without a payload wanted the whole body is text.
    EXPECT_EQ(SplitTunnelAnswer(recv.data(), recv.size(), false).text, recv);
    // Cut short: the marker without its separator, the marker cut, no marker at all.
    for (const std::string& body :
         {std::string("Status=-508\nMessaggio="), std::string("Status=-508\nMessaggio=\n"),
          std::string("Status=0\nMessag"), std::string()}) {
        SCOPED_TRACE(body);
        a = SplitTunnelAnswer(body.data(), body.size(), true);
        EXPECT_EQ(a.payloadLength, 0u);
    }
    // With a payload wanted and no complete marker found, the text comes back empty instead of
    // holding the part that was read.
    EXPECT_EQ(SplitTunnelAnswer("Status=0\nMessag", 15, true).text, "");
    // Binary payload, zero bytes and a second marker included.
    const std::string binary = std::string("Messaggio=\n\0Messaggio=\xff", 23);
    a = SplitTunnelAnswer(binary.data(), binary.size(), true);
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(a.payloadLength, 12u);
}

TEST(TunnelAnswerBytes, FieldsOfTheResponseText) {
    // A field line may end in "\r\n" as well as in "\n".
    TunnelFields f =
        ParseTunnelFields("Status=0\r\nSid=abc\nClientMsgSeq=5\nServerMsgSeq=7\nTimeout=30\n");
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.sid, "abc");
    EXPECT_EQ(f.clientSeq, 5);
    EXPECT_EQ(f.serverSeq, 7);
    EXPECT_EQ(f.timeoutSeconds, 30);

    // Absent, empty, cut before the line end, not a number, past an int.
    f = ParseTunnelFields("Status=\nSid=x\nClientMsgSeq=5x\nServerMsgSeq=99999999999\nTimeout=3");
    EXPECT_EQ(f.status, -1);
    EXPECT_EQ(f.sid, "x");
    EXPECT_FALSE(f.clientSeq);
    EXPECT_FALSE(f.serverSeq);
    EXPECT_FALSE(f.timeoutSeconds);
    f = ParseTunnelFields("");
    EXPECT_EQ(f.status, -1);
    EXPECT_FALSE(f.sid);
    EXPECT_EQ(ParseTunnelFields("Status=-513\n").status, -513);
}

TEST(FetchOutcome, FailedTransfersGetTheirStatusAndDetail) {
    struct Case {
        const char* name;
        FetchFailure failure;
        int status;
        int detail;
    };
    // A failure holding only the curl result, the HTTP response code and the proxy's CONNECT code;
    // each flag stays false unless a case sets it.
    auto failure = [](int result, long response, long connect) {
        FetchFailure f;
        f.result = result;
        f.responseCode = response;
        f.connectCode = connect;
        return f;
    };
    // The same write error is put into a limit status only when overLimit is set; without the flag
    // it becomes -12, with the response code as detail.
    FetchFailure overLimit = failure(CURLE_WRITE_ERROR, 200, 0);
    overLimit.overLimit = true;
    FetchFailure cancelled = failure(CURLE_ABORTED_BY_CALLBACK, 0, 0);
    cancelled.cancellable = true;
    FetchFailure noResponse = failure(CURLE_HTTP_RETURNED_ERROR, 0, 0);
    noResponse.responseInfo = CURLE_UNKNOWN_OPTION;
    FetchFailure noConnect = failure(CURLE_COULDNT_CONNECT, 0, 0);
    noConnect.connectInfo = CURLE_UNKNOWN_OPTION;
    FetchFailure file = failure(CURLE_FILE_COULDNT_READ_FILE, 0, 0);
    file.fileUrl = true;
    // The detail is the HTTP response code when there is one, otherwise the proxy's code,
    // otherwise the curl result. Failing to read either code gives its own status, with the curl
    // result of that read as the detail.
    const Case cases[] = {
        {"404", failure(CURLE_HTTP_RETURNED_ERROR, 404, 0), -12, 404},
        {"proxy 407", failure(CURLE_COULDNT_CONNECT, 0, 407), -12, 407},
        {"refused", failure(CURLE_COULDNT_CONNECT, 0, 0), -12, 0},
        {"bad scheme", failure(CURLE_UNSUPPORTED_PROTOCOL, 0, 0), -12, CURLE_UNSUPPORTED_PROTOCOL},
        {"file", file, -12, CURLE_FILE_COULDNT_READ_FILE},
        {"time-out", failure(CURLE_OPERATION_TIMEDOUT, 0, 0), Browser::kStatusLimit,
         CURLE_OPERATION_TIMEDOUT},
        {"body over the limit", overLimit, Browser::kStatusLimit, CURLE_WRITE_ERROR},
        {"write failed otherwise", failure(CURLE_WRITE_ERROR, 200, 0), -12, 200},
        {"cancelled", cancelled, Browser::kStatusCancelled, CURLE_ABORTED_BY_CALLBACK},
        {"aborted with no flag", failure(CURLE_ABORTED_BY_CALLBACK, 0, 0), -12, 0},
        {"response code unreadable", noResponse, -4, CURLE_UNKNOWN_OPTION},
        {"connect code unreadable", noConnect, -13, CURLE_UNKNOWN_OPTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FetchStatus s = ClassifyFetchFailure(c.failure);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.detail, c.detail);
    }
}

TEST(FetchOutcome, BodyStopsAtItsLimit) {
    // A limit of 10 bytes. Append returns the number of bytes it accepted, size times count, or 0
    // to refuse, so 4 + 4 fills 8 of them.
    FetchBody body(10);
    EXPECT_EQ(body.Append("abcd", 1, 4), 4u);
    EXPECT_EQ(body.Append("efgh", 2, 2), 4u);
    // Eight bytes plus three would make 11, which is over 10, so the append is refused and the
    // body is marked over its limit.
    EXPECT_EQ(body.Append("ijk", 1, 3), 0u);
    EXPECT_TRUE(body.OverLimit());
    // Two bytes make exactly 10, which is still accepted after the earlier refusal.
    EXPECT_EQ(body.Append("ij", 1, 2), 2u);
    EXPECT_EQ(body.Append("x", SIZE_MAX, 2), 0u);  // a size that overflows is refused
    char* copy = body.Copy();
    ASSERT_NE(copy, nullptr);
    // Copy returns a malloc'd buffer with a zero after the last byte, which the caller releases
    // with free.
    EXPECT_EQ(std::string(copy, body.Length() + 1), std::string("abcdefghij\0", 11));
    std::free(copy);

    FetchBody empty(10);
    // An empty body still gives a real buffer that holds only the terminating zero.
    copy = empty.Copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], '\0');
    std::free(copy);
}

}  // namespace
