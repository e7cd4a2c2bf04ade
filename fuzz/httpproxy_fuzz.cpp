// Arbitrary bytes as an HTTP proxy's answers to CONNECT: the status line, the header
// lines, a body to skip, and the authentication rounds, Basic and NTLM (the base64
// type-2 challenge in Proxy-Authenticate and the type-3 answer built from it with the
// user's name and password). Each round runs ExtVSocket::ProxyConnect on a real socket
// (fuzz/StreamPeer.h), so the NTLM continuation goes out on the same stream, and a 407
// starts the next round on a fresh one with the authentication state it left, as the
// connection strategy's credential rounds do.
//
// Input: byte 0 picks the remembered scheme (bits 0-1: none, Basic, NTLM, an unknown
// one); then the user name and the password,
// each ended by "\n"; then up to four rounds of the proxy's bytes, separated by
// kRoundMark.
//
// Besides the sanitizers: the socket's reading of an answer must agree with reading the
// same bytes in hand (ParseProxyAnswer), and after a 200 exactly the bytes past the
// answer must be left for the tunnel.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "InputPieces.h"
#include "StreamPeer.h"
#include "net/ProxyAnswer.h"
#include "net/ProxyAuth.h"

namespace {

const char kRoundMark[] = "\n--round--\n";
constexpr int kMaxRounds = 4;
const int kSchemes[4] = {0, 1, 8, 5};

// ProxyConnect's result for an answer that needs no second request.
int ConnectResult(int code) {
    if (code == 407) {
        return -407;
    }
    if (code == 200) {
        return 0;
    }
    return code > 0 ? -code : code;
}

bool NextLine(const std::string& input, std::size_t& at, std::string& line) {
    const std::size_t end = input.find('\n', at);
    if (end == std::string::npos) {
        return false;
    }
    line = input.substr(at, end - at);
    at = end + 1;
    return true;
}

// A challenge that decodes must encode back to text that decodes to the same bytes.
void CheckBase64(const std::string& round) {
    const std::size_t at = round.find("NTLM ");
    if (at == std::string::npos) {
        return;
    }
    std::size_t end = round.find_first_of(" \t\r\n", at + 5);
    std::vector<std::uint8_t> decoded;
    if (!proxyauth::Base64Decode(
            round.substr(at + 5, end == std::string::npos ? end : end - at - 5), decoded)) {
        return;
    }
    std::vector<std::uint8_t> again;
    if (!decoded.empty() &&
        (!proxyauth::Base64Decode(proxyauth::Base64Encode(decoded.data(), decoded.size()), again) ||
         again != decoded)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 65536) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t at = 1;
    std::string user;
    std::string password;
    if (!NextLine(input, at, user) || !NextLine(input, at, password)) {
        return 0;
    }

    StreamSocket socket;
    socket.proxyAuthScheme = kSchemes[data[0] & 3];
    for (const std::string& round : PiecesBetweenMarks(input, at, kRoundMark, kMaxRounds)) {
        CheckBase64(round);
        if (!socket.Serve(reinterpret_cast<const std::uint8_t*>(round.data()), round.size())) {
            return 0;
        }
        // What the first answer starts from: a challenge in hand is answered by the
        // request itself, which moves the state on before the answer is read.
        int state = socket.NtlmState();
        if (socket.proxyAuthScheme == 8 && state == 2) {
            state = 3;
        }
        std::uint8_t challenge[8];
        std::memcpy(challenge, socket.NtlmChallenge(), sizeof challenge);
        ProxyAnswerParser parser(socket.proxyAuthScheme, state, challenge, {});
        std::size_t used = 0;
        const int expected = ParseProxyAnswer(round, parser, &used);
        const bool secondRequest = expected == 0 && parser.NtlmState() == 2;

        const int result =
            socket.ProxyConnect("rfb.example", 5900, "proxy.example", 3128, user, password);
        if (result != -71 && !secondRequest) {
            if (result != ConnectResult(expected)) {
                __builtin_trap();
            }
            if (result == 0 && socket.Unread() != static_cast<long>(round.size() - used)) {
                __builtin_trap();
            }
        }
        if (result != -407) {
            break;
        }
    }
    return 0;
}
