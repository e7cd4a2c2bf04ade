/*
 * Builds the bytes a client sends for SOCKS 4a and SOCKS 5 CONNECT and reads what the relay
 * answers, with no socket of its own. The builders return whole messages as char vectors. The
 * parsers take raw reply bytes and classify them. ParseConnectReply also reports how many bytes
 * the reply needs, so a caller can read more and call it again.
 */
#include "net/SocksMessages.h"

namespace socks {

namespace {

constexpr std::uint8_t kSocks4Version = 4;
constexpr std::uint8_t kSocks5Version = 5;
constexpr std::uint8_t kCommandConnect = 1;
constexpr std::uint8_t kSocks4Granted = 90;
constexpr std::uint8_t kMethodNone = 0;
constexpr std::uint8_t kMethodUserPassword = 2;
constexpr std::uint8_t kNoAcceptableMethod = 255;
constexpr std::uint8_t kUserPasswordVersion = 1;
constexpr std::uint8_t kAddressIpv4 = 1;
constexpr std::uint8_t kAddressDomain = 3;
constexpr std::uint8_t kAddressIpv6 = 4;
// Version, reply code, reserved byte, address type.
constexpr std::size_t kReplyHead = 4;

// The port goes in network byte order, high byte first: 1080 (0x0438) gives 0x04 and then 0x38.
void PutPort(std::vector<char>& out, std::uint16_t port) {
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xFF));
}

}  // namespace

std::vector<char> Socks4Request(const std::string& host, std::uint16_t port) {
    std::vector<char> request;
    // The ten fixed bytes are the version, the command, two port bytes, four address bytes, the
    // empty user id's terminator and the name's terminator.
    request.reserve(host.size() + 10);
    request.push_back(static_cast<char>(kSocks4Version));
    request.push_back(static_cast<char>(kCommandConnect));
    PutPort(request, port);
    // 0.0.0.1: "the name follows", so the relay resolves it.
    request.insert(request.end(), {0, 0, 0, 1});
    request.push_back(0);  // empty user id
    request.insert(request.end(), host.begin(), host.end());
    request.push_back(0);
    return request;
}

bool Socks4Granted(const unsigned char (&reply)[8]) {
    // A SOCKS 4 reply carries 0 in its first byte, not 4.
    return reply[0] == 0 && reply[1] == kSocks4Granted;
}

std::vector<char> Socks5Greeting(bool offerLogin) {
    if (offerLogin) {
        return {static_cast<char>(kSocks5Version), 2, static_cast<char>(kMethodUserPassword),
                static_cast<char>(kMethodNone)};
    }
    return {static_cast<char>(kSocks5Version), 1, static_cast<char>(kMethodNone)};
}

std::vector<char> Socks5Login(const std::string& user, const std::string& password) {
    std::vector<char> login;
    // Beyond the two strings, the three reserved bytes are the version byte and one length byte in
    // front of each string.
    login.reserve(user.size() + password.size() + 3);
    login.push_back(static_cast<char>(kUserPasswordVersion));
    login.push_back(static_cast<char>(user.size()));
    login.insert(login.end(), user.begin(), user.end());
    login.push_back(static_cast<char>(password.size()));
    login.insert(login.end(), password.begin(), password.end());
    return login;
}

std::vector<char> Socks5ConnectRequest(const std::string& host, std::uint16_t port) {
    std::vector<char> request;
    // The seven fixed bytes are the version, the command, the reserved zero, the address type, the
    // name's length and two port bytes.
    request.reserve(host.size() + 7);
    request.push_back(static_cast<char>(kSocks5Version));
    request.push_back(static_cast<char>(kCommandConnect));
    request.push_back(0);
    request.push_back(static_cast<char>(kAddressDomain));
    request.push_back(static_cast<char>(host.size()));
    request.insert(request.end(), host.begin(), host.end());
    PutPort(request, port);
    return request;
}

MethodChoice ParseMethodChoice(const unsigned char (&reply)[2], bool loginOffered) {
    // Method 255 is tested before the version, and either failure gives kRefused.
    if (reply[1] == kNoAcceptableMethod || reply[0] != kSocks5Version) {
        return MethodChoice::kRefused;
    }
    if (reply[1] == kMethodNone) {
        return MethodChoice::kNone;
    }
    if (reply[1] != kMethodUserPassword) {
        return MethodChoice::kUnknownMethod;
    }
    return loginOffered ? MethodChoice::kLogin : MethodChoice::kLoginNotOffered;
}

bool LoginAccepted(const unsigned char (&reply)[2]) {
    return reply[0] == kUserPasswordVersion && reply[1] == 0;
}

ConnectReply ParseConnectReply(const unsigned char* bytes, std::size_t size) {
    ConnectReply reply;
    if (size < kReplyHead) {
        reply.length = kReplyHead;
        return reply;
    }
    reply.code = bytes[1];
    reply.addressType = bytes[3];
    // A refusal is reported as soon as the head has arrived, and code and addressType are already
    // filled in for the caller's message.
    if (bytes[0] != kSocks5Version || bytes[1] != 0) {
        reply.verdict = ConnectReply::Verdict::kRefused;
        return reply;
    }
    // The bound address and the port after the head.
    std::size_t rest = 0;
    switch (bytes[3]) {
        case kAddressIpv4:
            rest = 4 + 2;
            break;
        case kAddressIpv6:
            rest = 16 + 2;
            break;
        case kAddressDomain:
            // The name's length byte follows the head, and it must be present before the total can
            // be known.
            if (size < kReplyHead + 1) {
                reply.length = kReplyHead + 1;
                return reply;
            }
            // For example, an 11-byte name gives rest = 1 + 11 + 2 = 14, so the whole reply is 18
            // bytes.
            rest = 1 + bytes[kReplyHead] + 2;
            break;
        default:
            reply.verdict = ConnectReply::Verdict::kBadAddressType;
            return reply;
    }
    reply.length = kReplyHead + rest;
    // When fewer bytes have arrived, the verdict stays kNeedMore and length holds the full size;
    // an IPv4 reply, for example, needs 4 + 6 = 10.
    if (size >= reply.length) {
        reply.verdict = ConnectReply::Verdict::kGranted;
    }
    return reply;
}

}  // namespace socks
