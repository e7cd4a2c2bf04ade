// The socket-free parts of proxy authentication: base64 as the headers carry it, and
// the NTLM version 1 messages and responses, against published values and against the
// test proxy's own, separately written computation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/ProxyAuth.h"
#include "tests/support/HttpProxyTestServer.h"

namespace {

// Each byte becomes two lowercase hex digits, high half first, so 0xab gives "ab"; comparing hex
// strings makes a failed expectation print readable bytes instead of raw ones.
std::string Hex(const std::uint8_t* bytes, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    return Hex(bytes.data(), bytes.size());
}

// The server challenge of the published example, shared by every NTLM test here so their responses
// can be checked against the same known values.
const std::uint8_t kChallenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// The published NTLMv1 example: password "SecREt01", server challenge 0123456789abcdef.
TEST(Ntlm, ResponsesMatchThePublishedExample) {
    // One 24-byte buffer is reused: each call overwrites it whole, so the LM result is compared
    // before the NT call replaces it.
    std::uint8_t response[24];
    proxyauth::NtlmLmResponse("SecREt01", kChallenge, response);
    EXPECT_EQ(Hex(response, 24), "c337cd5cbd44fc9782a667af6d427c6de67c20c2d3e77c56");
    proxyauth::NtlmNtResponse("SecREt01", kChallenge, response);
    EXPECT_EQ(Hex(response, 24), "25a98c1c31e81847466b29b2df4680f39958fb8c213a9cc6");

    // The LM response ignores case and everything past 14 characters; the NT one does not.
    std::uint8_t other[24];
    proxyauth::NtlmLmResponse("secret01", kChallenge, response);
    proxyauth::NtlmLmResponse("SECRET01", kChallenge, other);
    EXPECT_EQ(Hex(response, 24), Hex(other, 24));
    // Seventeen characters whose first fourteen, upper-cased, are "ABCDEFGHIJKLMN", so only the
    // cut at fourteen and the case folding can make the two responses equal.
    proxyauth::NtlmLmResponse("abcdefghijklmnXYZ", kChallenge, response);
    proxyauth::NtlmLmResponse("ABCDEFGHIJKLMN", kChallenge, other);
    EXPECT_EQ(Hex(response, 24), Hex(other, 24));
    proxyauth::NtlmNtResponse("secret01", kChallenge, response);
    proxyauth::NtlmNtResponse("SecREt01", kChallenge, other);
    EXPECT_NE(Hex(response, 24), Hex(other, 24));
}

// Thirty-two bytes: signature, type 1, flags, then two empty buffers, each with length 0, maximum
// 0 and offset 0x20, which is 32, the end of the message.
TEST(Ntlm, Type1IsTheFixed32Bytes) {
    EXPECT_EQ(Hex(proxyauth::NtlmType1Message()),
              "4e544c4d53535000"
              "01000000"
              "02020000"
              "0000000020000000"
              "0000000020000000");
    // The test proxy builds its expected type-1 message separately, so this ties the client's
    // bytes to what the server side checks.
    EXPECT_EQ(proxyauth::NtlmType1Message(), qvtest::HttpProxyTestServer::ExpectedType1());
    // Thirty-two bytes are ten groups of three plus two left over, so the text is 44 characters
    // ending in one '='.
    EXPECT_EQ(proxyauth::Base64Encode(proxyauth::NtlmType1Message().data(), 32),
              "TlRMTVNTUAABAAAAAgIAAAAAAAAgAAAAAAAAACAAAAA=");
}

TEST(Ntlm, Type3LayoutFlagsAndResponses) {
    std::vector<std::uint8_t> m;
    ASSERT_TRUE(proxyauth::NtlmType3Message("DOMAIN\\user", "SecREt01", kChallenge, m));
    // A 64-byte header, 6 bytes of domain, 4 of user and two 24-byte responses: 122 bytes, which
    // is the 0x7a in the header.
    ASSERT_EQ(m.size(), 64u + 6 + 4 + 48);
    // Header: signature, type, LM (24, 24, at 74), NT (24, 24, at 98), domain (6, 6, at
    // 64), user (4, 4, at 70), empty workstation at 74, total 122, flags 02 82 00 00.
    EXPECT_EQ(Hex(m.data(), 64),
              "4e544c4d53535000"
              "03000000"
              "180018004a000000"
              "1800180062000000"
              "0600060040000000"
              "0400040046000000"
              "000000004a00000000000000"
              "7a000000"
              "02820000");
    // The domain and the user are stored as plain 8-bit text, domain first and without the
    // backslash between them.
    EXPECT_EQ(std::string(m.begin() + 64, m.begin() + 74), "DOMAINuser");
    // These are the same two values as the published example, so the user name has no part in
    // either response.
    EXPECT_EQ(Hex(m.data() + 74, 24), "c337cd5cbd44fc9782a667af6d427c6de67c20c2d3e77c56");
    EXPECT_EQ(Hex(m.data() + 98, 24), "25a98c1c31e81847466b29b2df4680f39958fb8c213a9cc6");

    // ExpectedType3 takes a std::array, so the shared C array is copied into one first.
    std::array<std::uint8_t, 8> challenge;
    std::copy(kChallenge, kChallenge + 8, challenge.begin());
    EXPECT_EQ(m, qvtest::HttpProxyTestServer::ExpectedType3("DOMAIN\\user", "SecREt01", challenge));
}

TEST(Ntlm, UserTextSplitsAtBackslashFirst) {
    struct Case {
        const char* text;
        const char* domain;
        const char* user;
    } cases[] = {
        {"DOM\\alice", "DOM", "alice"},
        {"DOM/alice", "DOM", "alice"},
        {"x/DOM\\alice", "x/DOM", "alice"},
        {"DOM\\a/b", "DOM", "a/b"},
        {"alice", "", "alice"},
        {"\\alice", "", "alice"},
        {"", "", ""},
    };
    // The table shows the split rule: a backslash is looked for first, so "x/DOM\\alice" keeps the
    // slash in the domain; a slash splits only when no backslash is present; with neither, the
    // domain is empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string domain;
        std::string user;
        proxyauth::NtlmSplitUser(c.text, domain, user);
        EXPECT_EQ(domain, c.domain);
        EXPECT_EQ(user, c.user);
        std::vector<std::uint8_t> m;
        // The type-3 message must use this same split, so its text at offset 64 is checked against
        // the two parts joined.
        ASSERT_TRUE(proxyauth::NtlmType3Message(c.text, "pw", kChallenge, m));
        EXPECT_EQ(std::string(m.begin() + 64, m.begin() + 64 + domain.size() + user.size()),
                  domain + user);
    }
}

TEST(Ntlm, LongNamesDropResponsesThenFail) {
    std::vector<std::uint8_t> m;
    // 64 + 150 leaves room for the LM response only (the NT one would start at 238).
    ASSERT_TRUE(proxyauth::NtlmType3Message("D\\" + std::string(149, 'u'), "pw", kChallenge, m));
    // One byte of domain and 149 of user make 150 bytes after the header; the LM response then
    // ends at 238, and an NT response would end at 262, past 255, so only the LM response is
    // written.
    EXPECT_EQ(m.size(), 64u + 150 + 24);
    // Bytes 56 and 57 hold the total length, low byte first, and must match the shortened message.
    EXPECT_EQ(m[56] | (m[57] << 8), static_cast<int>(m.size()));
    // 64 + 191 = 255: no response fits, the offsets still say where they would be.
    ASSERT_TRUE(proxyauth::NtlmType3Message(std::string(191, 'u'), "pw", kChallenge, m));
    EXPECT_EQ(m.size(), 255u);
    // Bytes 16 and 17 are the LM response's offset: 255, the end of a message that holds no
    // response at all.
    EXPECT_EQ(m[16] | (m[17] << 8), 255);
    // 64 + 192 reaches 256: refused.
    EXPECT_FALSE(proxyauth::NtlmType3Message(std::string(192, 'u'), "pw", kChallenge, m));
    // A name of 100000 bytes cannot fit in any message under 256 bytes, so the call must fail
    // rather than build one.
    EXPECT_FALSE(
        proxyauth::NtlmType3Message(std::string(100000, 'u') + "\\x", "pw", kChallenge, m));
}

TEST(Base64, EncodesAndDecodesStrictly) {
    EXPECT_EQ(proxyauth::Base64Encode("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(proxyauth::Base64Encode(":"), "Og==");
    // Short inputs cover every amount of padding, and each encoding is checked against the test
    // server's own encoder.
    for (const std::string text : {"", "a", "ab", "abc", "abcd", "\xff\x00\x80 x"}) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        std::string encoded = proxyauth::Base64Encode(text);
        EXPECT_EQ(encoded, qvtest::TestBase64Encode(bytes));
        std::vector<std::uint8_t> back;
        // The empty string is not decoded back, because Base64Decode refuses empty input, as the
        // list of bad inputs below expects.
        if (!text.empty()) {
            ASSERT_TRUE(proxyauth::Base64Decode(encoded, back)) << encoded;
            EXPECT_EQ(back, bytes);
        }
    }
    std::vector<std::uint8_t> out;
    // These cover empty input, missing padding, too much padding, data after padding, a space, a
    // line end, padding in the middle, characters outside the alphabet and a control byte.
    for (const char* bad :
         {"", "Og=", "O===", "====", "Og=a", "a b=", "Og==\r\n", "QQ==QQ==", "!!!!", "TlRM\x01"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(proxyauth::Base64Decode(bad, out));
        // The same vector is passed to every refused decode, and it must still be empty after each
        // one.
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
