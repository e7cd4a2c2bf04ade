// The SOCKS 4a and SOCKS 5 messages, built and read with no I/O: VSocks5 sends what
// these build and hands them what the relay answers; tests and fuzzers call them
// directly. The destination always travels as a name.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace socks {

// SOCKS 4a CONNECT: version 4, the port, the marker address 0.0.0.1, an empty user id
// and the name, each ended by a zero byte.
std::vector<char> Socks4Request(const std::string& host, std::uint16_t port);
// The 8-byte reply grants the connection.
bool Socks4Granted(const unsigned char (&reply)[8]);

// SOCKS 5 greeting: "no authentication", with user-name/password offered first when
// `offerLogin`.
std::vector<char> Socks5Greeting(bool offerLogin);
// The user-name/password request (both at most 255 bytes; the caller checks).
std::vector<char> Socks5Login(const std::string& user, const std::string& password);
// CONNECT to a named host (at most 255 bytes; the caller checks).
std::vector<char> Socks5ConnectRequest(const std::string& host, std::uint16_t port);

// What the relay's 2-byte answer to the greeting asks for.
enum class MethodChoice {
    kNone,             // no authentication
    kLogin,            // user name and password, which were offered
    kRefused,          // no acceptable method, or not version 5
    kUnknownMethod,    // a method other than none and user-name/password
    kLoginNotOffered,  // user name and password, which were not offered
};
MethodChoice ParseMethodChoice(const unsigned char (&reply)[2], bool loginOffered);
// The 2-byte answer to the login accepts it.
bool LoginAccepted(const unsigned char (&reply)[2]);

// A CONNECT reply as far as it has arrived. The bound address is read whole whatever its
// type, so that no reply byte is left in the stream.
struct ConnectReply {
    enum class Verdict {
        kNeedMore,        // `length` bytes are needed in all before more can be said
        kGranted,         // the reply is `length` bytes long and grants the connection
        kRefused,         // not version 5, or reply code `code` is not 0
        kBadAddressType,  // the bound address has the unknown type `addressType`
    };
    Verdict verdict = Verdict::kNeedMore;
    std::size_t length = 0;
    unsigned char code = 0;
    unsigned char addressType = 0;
};
ConnectReply ParseConnectReply(const unsigned char* bytes, std::size_t size);

}  // namespace socks
