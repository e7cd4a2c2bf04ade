/*
 * Connects a socket to its destination through a SOCKS 4 or SOCKS 5 relay, or straight to it when
 * no version is set. SocksConnect checks the field lengths (and, for version 1, local resolution),
 * connects the base socket to the relay and hands over to Negotiate. Negotiate sets one deadline
 * and, through NegotiationTimeouts, lowers the handle's time-outs for the whole conversation. The
 * SOCKS 5 path runs method choice, the optional login and CONNECT in that order, and every send
 * and read waits in WaitFor against the shared deadline and waitLimitMs. Failures after the relay
 * is reached go through Fail, which closes the handle, and Negotiate then makes
 * NegotiationTimeouts skip its restore.
 */
#include "net/VSocks5.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "net/SocksMessages.h"
#include "platform/SocketError.h"

namespace {

// The longest CONNECT reply: the head, a domain name's length byte, the name and the port.
constexpr std::size_t kMaxConnectReply = 4 + 1 + 255 + 2;

// Lowers the handle's time-outs for the length of a negotiation and puts the earlier
// ones back afterwards, so a caller's own settings survive it. A shorter time-out the
// caller already set is kept, and bounds each wait for a reply.
class NegotiationTimeouts {
public:
    // Bounds receive first, then send. Afterwards receiveLimitMs_ becomes the caller's earlier
    // receive time-out when that one is positive and shorter: an old 5-second receive time-out
    // with a 30,000 ms negotiation gives 5,000.
    NegotiationTimeouts(int handle, int milliseconds)
        : handle_(handle), receiveLimitMs_(milliseconds) {
        saved_[0] = Apply(SO_RCVTIMEO, milliseconds, &valid_[0]);
        saved_[1] = Apply(SO_SNDTIMEO, milliseconds, &valid_[1]);
        if (valid_[0]) {
            long long oldMs =
                static_cast<long long>(saved_[0].tv_sec) * 1000 + saved_[0].tv_usec / 1000;
            // A saved value of zero means no time-out at all, so only a positive old value can
            // shorten the limit.
            if (oldMs > 0 && oldMs < receiveLimitMs_) {
                receiveLimitMs_ = static_cast<int>(oldMs);
            }
        }
    }
    ~NegotiationTimeouts() {
        // The handle may have been closed (and its number reused) by a failure path;
        // only restore on the descriptor we changed while it is still ours.
        if (handle_ < 0) {
            return;
        }
        // Only options whose old value could be read are put back; a failed getsockopt leaves
        // nothing to restore.
        if (valid_[0]) {
            setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &saved_[0], sizeof saved_[0]);
        }
        if (valid_[1]) {
            setsockopt(handle_, SOL_SOCKET, SO_SNDTIMEO, &saved_[1], sizeof saved_[1]);
        }
    }
    NegotiationTimeouts(const NegotiationTimeouts&) = delete;
    NegotiationTimeouts& operator=(const NegotiationTimeouts&) = delete;

    // The handle was closed: nothing to restore.
    void Forget() { handle_ = -1; }
    // The longest a single wait for reply bytes may last.
    int ReceiveLimitMs() const { return receiveLimitMs_; }

private:
    // Returns the option's previous value and sets *valid when it could be read. The new bound is
    // written only when the old value is zero (none) or longer than milliseconds, so an equal or
    // shorter setting from the caller stays in force.
    timeval Apply(int option, int milliseconds, bool* valid) {
        timeval old{};
        socklen_t size = sizeof old;
        *valid = false;
        if (handle_ < 0 || getsockopt(handle_, SOL_SOCKET, option, &old, &size) != 0) {
            return old;
        }
        *valid = true;
        long long oldMs = static_cast<long long>(old.tv_sec) * 1000 + old.tv_usec / 1000;
        if (oldMs > 0 && oldMs <= milliseconds) {
            return old;
        }
        timeval bounded{};
        // Splits milliseconds into seconds and microseconds: 30,000 gives 30 s and 0 µs, and 1,500
        // gives 1 s and 500,000 µs.
        bounded.tv_sec = milliseconds / 1000;
        bounded.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
        setsockopt(handle_, SOL_SOCKET, option, &bounded, sizeof bounded);
        return old;
    }

    int handle_;
    int receiveLimitMs_;
    timeval saved_[2]{};
    bool valid_[2]{};
};

// True only when getaddrinfo finds a stream address of any family for the name. The answer is
// freed at once because only success matters.
bool ResolvesLocally(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    int result = getaddrinfo(host.c_str(), nullptr, &hints, &answer);
    if (answer != nullptr) {
        freeaddrinfo(answer);
    }
    return result == 0;
}

}  // namespace

VSocks5::VSocks5() = default;

VSocks5::~VSocks5() = default;

int VSocks5::Listen() {
    if (socksVersion != 0) {
        return 0;
    }
    return VSocket::Listen();
}

int VSocks5::GetSockName(std::string& address) {
    if (socksVersion == 0 || boundAddress.empty()) {
        return VSocket::GetSockName(address);
    }
    // The stored text is parsed and printed again as IPv4, so a bound address that is not a dotted
    // IPv4 string gives -1 with WSAEINVAL rather than being passed through as it is.
    in_addr parsed{};
    char text[INET_ADDRSTRLEN];
    if (inet_pton(AF_INET, boundAddress.c_str(), &parsed) != 1 ||
        inet_ntop(AF_INET, &parsed, text, sizeof text) == nullptr) {
        platform::WSASetLastError(platform::kWsaEinval);
        return -1;
    }
    address = text;
    return 0;
}

std::unique_ptr<VSocks5> VSocks5::NewSocket() const {
    return std::make_unique<VSocks5>();
}

int VSocks5::SocksConnect(const char* host, std::uint16_t port) {
    if (socksVersion == 0) {
        return VSocket::Connect(host, port);
    }
    // A null host becomes empty, which CheckFieldLengths then refuses with 8.
    std::string name = host != nullptr ? host : "";
    // Refused before the relay is even reached: nothing could be asked of it.
    if (int refused = CheckFieldLengths(name); refused != 0) {
        return refused;
    }
    // Only version 1 checks resolution; version 2 sends the name without resolving it here.
    if (socksVersion == 1 && !ResolvesLocally(name)) {
        platform::WSASetLastError(platform::kWsaEinval);
        return 7;
    }
    LogVs5("Connect: <%s>:<%d>", socksHost.c_str(), socksPort);
    // The relay port is stored as an int and narrowed here. Any nonzero result of the base
    // Connect, -1 to -4, becomes 1.
    if (VSocket::Connect(socksHost.c_str(), static_cast<std::uint16_t>(socksPort)) != 0) {
        return 1;
    }
    return Negotiate(name.c_str(), port);
}

int VSocks5::Negotiate(const char* host, std::uint16_t port) {
    std::string name = host != nullptr ? host : "";
    // The version is checked before the lengths, and this failure closes nothing, unlike every
    // later one.
    if (socksVersion < 1 || socksVersion > 3) {
        LogVs5("CSP: -ERROR- Unknown SOCKS type %d", static_cast<int>(socksVersion));
        return 2;
    }
    // Checked again because Negotiate can be called directly on a handle that SocksConnect never
    // checked; on this path the refusal also closes the handle.
    if (int refused = CheckFieldLengths(name); refused != 0) {
        return Fail(refused);
    }
    // Lives until Negotiate returns, so the lowered time-outs cover every step of either protocol
    // and are restored on every return path.
    NegotiationTimeouts timeouts(handle, negotiationTimeoutMs);
    // One deadline for the whole conversation: a relay that trickles its replies a byte
    // at a time, each just inside a per-receive time-out, must not hold us for hours.
    deadline = Clock::now() + std::chrono::milliseconds(negotiationTimeoutMs);
    // Each poll waits at most this long. It equals the negotiation time-out unless the caller's
    // receive time-out was shorter.
    waitLimitMs = timeouts.ReceiveLimitMs();
    int result = socksVersion == 3 ? NegotiateSocks5(name, port) : NegotiateSocks4(name, port);
    // A handle left negative by a failure path means there is nothing of ours to restore, so the
    // destructor is told to skip setsockopt.
    if (handle < 0) {
        timeouts.Forget();
    }
    return result;
}

// Credentials are checked only for SOCKS 5 with authentication offered, the only path that sends
// them. A 255-byte field passes and a 256-byte one fails.
int VSocks5::CheckFieldLengths(const std::string& host) {
    bool hostBad = host.empty() || host.size() > kMaxFieldLength;
    bool credentialsBad =
        socksVersion == 3 && socksAuth != 0 &&
        (socksUser.size() > kMaxFieldLength || socksPassword.size() > kMaxFieldLength);
    if (!hostBad && !credentialsBad) {
        return 0;
    }
    // The values themselves stay out of the log: one of them may be a password.
    LogVs5("CSP: -ERROR- %s cannot be sent (empty or longer than 255 bytes)",
           hostBad ? "host name" : "user name or password");
    platform::WSASetLastError(platform::kWsaEinval);
    return 8;
}

// Each round polls for the smaller of the time left and waitLimitMs. For example, with 30,000 ms
// left and waitLimitMs 5,000, poll waits 5,000; if nothing arrives, wait < left, so it fails as
// timed out, as the caller's receive time-out would. With no shorter caller limit, wait equals
// left, and a quiet poll loops back to find left <= 0.
bool VSocks5::WaitFor(short events) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            platform::WSASetLastError(platform::kWsaEtimedout);
            return false;
        }
        const int wait = left < waitLimitMs ? static_cast<int>(left) : waitLimitMs;
        pollfd p{handle, events, 0};
        const int r = ::poll(&p, 1, wait);
        // An interrupted poll is retried, and the next round recomputes the time left, so signals
        // cannot stretch the deadline.
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            platform::SetLastSocketErrorFromErrno();
            return false;
        }
        if (r == 0) {
            if (wait < left) {
                // The caller's own, shorter receive time-out ran out.
                platform::WSASetLastError(platform::kWsaEtimedout);
                return false;
            }
            continue;
        }
        // Ready, closed or failed: the call that follows tells which.
        return true;
    }
}

// A partial send counts as failure and is not resumed: either the relay gets the whole message or
// the negotiation fails with 2.
bool VSocks5::SendInTime(const char* bytes, int length) {
    return WaitFor(POLLOUT) && VSocket::Send(bytes, length) == length;
}

// Waits before each read and loops until length bytes are in. A read of 0 (peer closed) or an
// error fails, so a reply cut short never passes as complete.
bool VSocks5::ReadInTime(char* buffer, int length) {
    for (int done = 0; done < length;) {
        if (!WaitFor(POLLIN)) {
            return false;
        }
        const int got = VSocket::Read(buffer + done, length - done, 0);
        if (got <= 0) {
            return false;
        }
        done += got;
    }
    return true;
}

int VSocks5::Fail(int result) {
    Close();
    return result;
}

int VSocks5::NegotiateSocks4(const std::string& host, std::uint16_t port) {
    LogVs5("CSP: SOCKS 4");
    const std::vector<char> request = socks::Socks4Request(host, port);
    if (!SendInTime(request.data(), static_cast<int>(request.size()))) {
        return Fail(2);
    }
    // The SOCKS 4 reply has a fixed size of eight bytes, so one exact read consumes all of it.
    unsigned char reply[8];
    if (!ReadInTime(reinterpret_cast<char*>(reply), sizeof reply) || !socks::Socks4Granted(reply)) {
        return Fail(2);
    }
    return 0;
}

int VSocks5::NegotiateSocks5(const std::string& host, std::uint16_t port) {
    LogVs5("CSP: SOCKS 5");
    const int chosen = Socks5ChooseMethod();
    // Method choice returns 0 both when no authentication was needed and after a successful login;
    // only then is CONNECT sent.
    return chosen != 0 ? chosen : Socks5Connect(host, port);
}

int VSocks5::Socks5ChooseMethod() {
    LogVs5("CSP: sending version identifier/method selection message ...");
    const std::vector<char> greeting = socks::Socks5Greeting(socksAuth != 0);
    if (!SendInTime(greeting.data(), static_cast<int>(greeting.size()))) {
        LogVs5("CSP: -ERROR- send fail");
        return Fail(2);
    }
    LogVs5("CSP: reading response ...");
    unsigned char choice[2];
    if (!ReadInTime(reinterpret_cast<char*>(choice), sizeof choice)) {
        LogVs5("CSP: -ERROR- read fail");
        return Fail(2);
    }
    // kNone means the relay picked no authentication, so CONNECT follows directly.
    const socks::MethodChoice method = socks::ParseMethodChoice(choice, socksAuth != 0);
    if (method == socks::MethodChoice::kNone) {
        return 0;
    }
    if (method == socks::MethodChoice::kRefused) {
        LogVs5("CSP: -ERROR- no method accepted or wrong version");
        return Fail(3);
    }
    LogVs5("CSP: auth needed");
    if (method == socks::MethodChoice::kUnknownMethod) {
        LogVs5("CSP: -ERROR- unknown auth type");
        return Fail(4);
    }
    if (method == socks::MethodChoice::kLoginNotOffered) {
        LogVs5("CSP: -ERROR- no logon");
        return Fail(6);
    }
    // Any other choice goes to the user-name/password exchange.
    return Socks5Login();
}

int VSocks5::Socks5Login() {
    // Lengths were checked against 255 before anything was sent.
    std::vector<char> login = socks::Socks5Login(socksUser, socksPassword);
    LogVs5("CSP: sending authentication ...");
    const bool sent = SendInTime(login.data(), static_cast<int>(login.size()));
    // The password is in this buffer; do not leave it lying in freed memory.
    std::memset(login.data(), 0, login.size());
    if (!sent) {
        LogVs5("CSP: -ERROR- send fail");
        return Fail(2);
    }
    LogVs5("CSP: reading auth reply ...");
    unsigned char status[2];
    // A rejection from the relay and an unreadable reply both give 5.
    if (!ReadInTime(reinterpret_cast<char*>(status), sizeof status) ||
        !socks::LoginAccepted(status)) {
        LogVs5("CSP: -ERROR- read fail");
        return Fail(5);
    }
    return 0;
}

int VSocks5::Socks5Connect(const std::string& host, std::uint16_t port) {
    const std::vector<char> request = socks::Socks5ConnectRequest(host, port);
    LogVs5("CSP: request CONNECT to <%s>:<%u>", host.c_str(), static_cast<unsigned>(port));
    if (!SendInTime(request.data(), static_cast<int>(request.size()))) {
        LogVs5("CSP: -ERROR- send fail");
        return Fail(2);
    }

    LogVs5("CSP: reading CONNECT response ...");
    // Read exactly as far as the reply says it goes, so the stream starts clean.
    unsigned char reply[kMaxConnectReply];
    std::size_t have = 0;
    for (;;) {
        // Each round passes the bytes read so far to ParseConnectReply, which either decides or
        // returns the total length needed in parsed.length. Only the missing part is then read:
        // with have 4 and a length of 10, six more bytes are read, so the loop ends exactly at the
        // reply's last byte.
        const socks::ConnectReply parsed = socks::ParseConnectReply(reply, have);
        switch (parsed.verdict) {
            case socks::ConnectReply::Verdict::kGranted:
                return 0;
            case socks::ConnectReply::Verdict::kRefused:
                LogVs5("CSP: -ERROR- %c", static_cast<char>(parsed.code));
                return Fail(2);
            case socks::ConnectReply::Verdict::kBadAddressType:
                LogVs5("CSP: -ERROR- unknown bound address type %d",
                       static_cast<int>(parsed.addressType));
                return Fail(2);
            case socks::ConnectReply::Verdict::kNeedMore:
                break;
        }
        // A length larger than the 262-byte buffer fails with 2 before any read, which keeps every
        // read inside reply.
        if (parsed.length > sizeof reply || !ReadInTime(reinterpret_cast<char*>(reply) + have,
                                                        static_cast<int>(parsed.length - have))) {
            return Fail(2);
        }
        have = parsed.length;
    }
}

// Goes through the base LogWithPrefix, so these lines carry the same address tag as the base
// socket's own.
void VSocks5::LogVs5(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogWithPrefix("[vs5]", format, args);
    va_end(args);
}
