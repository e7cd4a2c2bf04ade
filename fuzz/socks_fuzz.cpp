// Arbitrary bytes as a SOCKS relay's replies: the SOCKS 4a grant, the SOCKS 5 method
// choice, the user-name/password result and the CONNECT reply with any bound-address
// type, and (mode 3) an HTTP proxy's answer to CONNECT before the SOCKS 5 conversation
// that goes through it. The negotiation runs on a real socket (fuzz/StreamPeer.h).
//
// Input: byte 0 picks the mode (0 SOCKS 4a, 1 SOCKS 5, 2 SOCKS 5 offering a login,
// 3 SOCKS 5 with a login through an HTTP proxy); the rest is what the far end sends.
//
// Besides the sanitizers, a granted negotiation must leave exactly the bytes after the
// replies unread: the session's stream starts with the first byte past them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "StreamPeer.h"
#include "net/ProxyAnswer.h"
#include "net/SocksMessages.h"

namespace {

constexpr char kHost[] = "rfb.example";
constexpr std::uint16_t kPort = 5900;

// The replies' length as the pure parsers read them, or 0 when they say more is needed.
std::size_t Socks5Length(const std::uint8_t* data, std::size_t size, bool loginOffered) {
    if (size < 2) {
        return 0;
    }
    const unsigned char choice[2] = {data[0], data[1]};
    std::size_t used = 2;
    if (socks::ParseMethodChoice(choice, loginOffered) == socks::MethodChoice::kLogin) {
        used += 2;
    }
    if (size < used) {
        return 0;
    }
    const socks::ConnectReply reply = socks::ParseConnectReply(data + used, size - used);
    if (reply.verdict != socks::ConnectReply::Verdict::kGranted) {
        return 0;
    }
    return used + reply.length;
}

void CheckConnectReply(const std::uint8_t* data, std::size_t size) {
    using Verdict = socks::ConnectReply::Verdict;
    const socks::ConnectReply reply = socks::ParseConnectReply(data, size);
    // The reader sizes its buffer for the longest reply there is.
    if (reply.length > 4 + 1 + 255 + 2 ||
        (reply.verdict == Verdict::kNeedMore && reply.length <= size) ||
        (reply.verdict == Verdict::kGranted && reply.length > size)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 65536) {
        return 0;
    }
    const int mode = data[0] & 3;
    const std::uint8_t* far = data + 1;
    const std::size_t farSize = size - 1;
    CheckConnectReply(far, farSize);

    StreamSocket socket;
    if (!socket.Serve(far, farSize)) {
        return 0;
    }
    socket.SetSocksVersion(mode == 0 ? 2 : 3);
    socket.SetSocksAuth(mode == 2 ? 1 : 0);
    socket.SetSocksUser("user");
    socket.SetSocksPassword("secret");

    int result;
    std::size_t expected = 0;
    if (mode == 3) {
        socket.proxyAuthScheme = 0;
        result = socket.SocksViaProxyConnect(kHost, kPort, "proxy.example", 3128, "", "",
                                             "relay.example", 1080, 3, "user", "secret");
        // Only a proxy that grants at once tells us where its answer ends.
        const std::uint8_t challenge[8] = {};
        ProxyAnswerParser parser(0, 0, challenge, {});
        std::size_t used = 0;
        const std::string bytes(reinterpret_cast<const char*>(far), farSize);
        if (ParseProxyAnswer(bytes, parser, &used) == 200) {
            const std::size_t socks = Socks5Length(far + used, farSize - used, true);
            expected = socks != 0 ? used + socks : 0;
        }
    } else {
        result = socket.Negotiate(kHost, kPort);
        expected = mode == 0 ? 8 : Socks5Length(far, farSize, mode == 2);
    }
    if (result == 0 && expected != 0 && socket.Unread() != static_cast<long>(farSize - expected)) {
        __builtin_trap();
    }
    return 0;
}
