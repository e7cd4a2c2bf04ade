/*
 * Implements the tunnel server behind TunnelTestServer: an HttpTestServer hands every request to
 * Impl::Handle, which records it, applies the silent hold, the method and token checks and any
 * scripted answer, then dispatches the verb to Open, Send, Recv or Close. Each session is a shared
 * Session holding a connected non-blocking socket to its endpoint. The sessions map and each
 * request in progress hold shared_ptrs to it, so the socket closes only when the map entry and
 * every request using it are gone. One mutex guards the shared tables and settings, while each
 * session has its own send lock and recv lock. A stop pipe whose read end turns readable on Stop
 * lets every blocked poll wake at once.
 */
#include "tests/support/TunnelTestServer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <utility>

#include "net/HTTPTunneler.h"
#include "tests/support/HttpTestServer.h"

namespace qvtest {

namespace {

// These caps limit live sessions, stored request records and the bytes one recv may ask for.
// Requests past kMaxRecords are still answered but not recorded. kDefaultRecvBytes applies when
// buflen is missing or is not a positive number.
constexpr std::size_t kMaxSessions = 64;
constexpr std::size_t kMaxRecords = 200000;
constexpr long kMaxRecvBytes = 1L << 20;
constexpr long kDefaultRecvBytes = 32768;
// kConnectTimeoutMs covers all the addresses a name resolves to together, not each one;
// kRelayTimeoutMs bounds one whole SendAll.
constexpr int kConnectTimeoutMs = 3000;
constexpr int kRelayTimeoutMs = 5000;
// The byte between "Messaggio=" and the payload.
constexpr char kSeparator = '\n';

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, floored at 0 so a passed deadline never reaches poll as a
// negative timeout, which poll would take as waiting forever.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The value of one hex digit in either case, or -1 so the caller can reject the escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Form decoding: '+' becomes a space and %XX with two hex digits becomes that byte, so "a%2Fb+c"
// yields "a/b c". A '%' without two hex digits after it, such as "%G1" or a trailing "%4", is
// copied unchanged.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits on '&' and then at the first '=', so "sid=qv1x7&cseq=2" gives {sid: qv1x7, cseq: 2}. A
// key with no '=' maps to "", empty pairs (an empty query or a trailing '&') are skipped, and a
// repeated key keeps its last value.
std::map<std::string, std::string> ParseQuery(const std::string& query) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    // The <= lets the pair after the final '&' be read; start then steps past size and ends the
    // loop.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        std::string pair = query.substr(start, end - start);
        std::size_t eq = pair.find('=');
        if (!pair.empty()) {
            values[Unescape(pair.substr(0, eq))] =
                eq == std::string::npos ? std::string() : Unescape(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return values;
}

// A whole decimal number within [min, max].
bool ParseLong(const std::string& text, long min, long max, long& out) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    // strtol skips leading whitespace and accepts a sign, so " 5" and "+5" pass, while "5x" and
    // out-of-range values (errno ERANGE) fail and leave out untouched.
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || value < min || value > max) {
        return false;
    }
    out = value;
    return true;
}

// A non-blocking TCP connection to host:port within the time, or -1.
int ConnectEndpoint(const std::string& host, long port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
        return -1;
    }
    int result = -1;
    // One deadline for every address, so a name with several unreachable addresses still gives up
    // after kConnectTimeoutMs in total.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (addrinfo* a = list; a != nullptr && result < 0; a = a->ai_next) {
        // The socket stays non-blocking after the connect, because SendAll and Recv rely on send
        // and recv returning EAGAIN instead of blocking.
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // A non-blocking connect normally reports EINPROGRESS. It counts as done only if the
        // socket turns writable in time and SO_ERROR is 0.
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            if (::poll(&p, 1, MsLeft(deadline)) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
                r = 0;
            }
        }
        if (r == 0) {
            // No Nagle delay, so small relayed payloads reach the endpoint at once.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            result = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(list);
    return result;
}

// "host:port" or "[v6]:port".
bool SplitEndpoint(const std::string& text, std::string& host, long& port) {
    // The last colon splits off the port, so "[::1]:8080" gives host "::1" with the brackets
    // stripped and port 8080. ":80", trailing text after the port, or a port outside 1..65535
    // fails.
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 ||
        !ParseLong(text.substr(colon + 1), 1, 65535, port)) {
        return false;
    }
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return !host.empty();
}

// Every status without its own case gets "Other".
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 407:
            return "Proxy Authentication Required";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Other";
    }
}

// Every answer is text/plain; Answer(body) alone is HTTP 200.
HttpResponse Answer(const std::string& body, int status = 200) {
    HttpResponse response;
    response.status = status;
    response.reason = Reason(status);
    response.contentType = "text/plain";
    response.body = body;
    return response;
}

}  // namespace

struct TunnelTestServer::Impl {
    // The destructor closes fd only when the map entry and every request holding a shared_ptr have
    // let go, so the socket never closes under a request that is still using it.
    struct Session {
        explicit Session(int socket) : fd(socket) {}
        ~Session() { ::close(fd); }
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        const int fd;  // the endpoint; closed when the last request using it is done
        // Set by Drop. A request that found the session before the drop sees the flag after taking
        // its lock and answers -513.
        std::atomic<bool> forgotten{false};
        std::mutex sendMutex;  // guards expectedCseq; one send relays at a time
        // The cseq a send must carry to be relayed; each relayed send raises it by one.
        long expectedCseq = 0;
        std::mutex recvMutex;  // guards the rest; one recv polls at a time
        // The sseq the next fresh recv must carry; it rises by one per delivered chunk.
        long serverSeq = 0;
        // hasLast, lastSeq and lastPayload keep the most recent delivery, so a recv repeating its
        // sseq gets the same bytes again.
        bool hasLast = false;
        long lastSeq = 0;
        std::string lastPayload;
    };
    struct Scripted {
        std::string body;
        int httpStatus;
    };

    Impl() {
        // If pipe2 fails, both ends stay -1. Stop then writes nothing, and poll ignores the
        // negative fd, so long polls end through their own deadline and the stopping flag.
        if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
            stopPipe[0] = stopPipe[1] = -1;
        }
        // Every HTTP request the server receives reaches Handle on one of its threads.
        http = std::make_unique<HttpTestServer>(
            [this](const HttpRequest& request) { return Handle(request); });
    }

    // Stop runs while the pipe is still open, so the wake byte is written and the HTTP server is
    // stopped before the pipe ends close.
    ~Impl() {
        Stop();
        for (int fd : stopPipe) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    void Stop() {
        // stopMutex keeps concurrent Stop calls, such as a test's and the destructor's, from
        // overlapping. The exchange makes only the first call write the wake byte.
        std::lock_guard<std::mutex> stopGuard(stopMutex);
        if (!stopping.exchange(true) && stopPipe[1] >= 0) {
            // The byte is never read back, so the read end stays readable and every later poll on
            // it returns at once.
            char byte = 1;
            (void)!::write(stopPipe[1], &byte, 1);
        }
        http->Stop();
        // Dropping the sessions also wakes recvs blocked on their own sockets.
        ForgetSessions();
    }

    void ForgetSessions() {
        // The map is swapped out under the lock and the sessions are shut down outside it, so no
        // shutdown runs while mutex is held.
        std::map<std::string, std::shared_ptr<Session>> gone;
        {
            std::lock_guard<std::mutex> lock(mutex);
            gone.swap(sessions);
        }
        for (auto& entry : gone) {
            Drop(*entry.second);
        }
    }

    // Wakes whoever polls the endpoint; the socket closes with its last user.
    static void Drop(Session& session) {
        // forgotten is set before the shutdown, so a recv woken by it answers -513 instead of
        // taking the hang-up as the end of the stream.
        session.forgotten = true;
        ::shutdown(session.fd, SHUT_RDWR);
    }

    // The returned shared_ptr keeps the session alive for this request even if Close or
    // ForgetSessions removes it meanwhile.
    std::shared_ptr<Session> Find(const std::string& sid) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sessions.find(sid);
        return it == sessions.end() ? nullptr : it->second;
    }

    HttpResponse Handle(const HttpRequest& request) {
        // A proxy may hand on the whole URL: drop scheme and authority.
        std::string target = request.target;
        if (target.compare(0, 7, "http://") == 0) {
            std::size_t slash = target.find('/', 7);
            target = slash == std::string::npos ? "/" : target.substr(slash);
        }
        std::size_t q = target.find('?');
        const std::string path = target.substr(0, q);
        const std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);

        Request record;
        record.target = target;
        std::string tokenPart;
        // The path has the form "/hc/<token>/<verb>", and everything after the token's slash is
        // the verb. So "/hc/T/open/x" has the verb "open/x" and gets 404, and a path without a
        // second slash leaves token and verb empty.
        if (path.compare(0, 4, "/hc/") == 0) {
            std::size_t slash = path.find('/', 4);
            if (slash != std::string::npos) {
                tokenPart = path.substr(4, slash - 4);
                record.verb = path.substr(slash + 1);
            }
        }
        record.token = tokenPart;
        record.tokenValid = IsValidTunnelToken(tokenPart);
        std::string payload;
        // The payload is the body after "msg=", taken raw with no form decoding. bodySize is
        // recorded only for a send that has it.
        const bool hasMsg = request.body.compare(0, 4, "msg=") == 0;
        if (record.verb == "send" && hasMsg) {
            payload = request.body.substr(4);
            record.bodySize = payload.size();
        }
        Scripted scripted{std::string(), 0};
        bool hold = false;
        {
            // Recording comes before every check, so rejected and held requests also show up in
            // Requests(), up to kMaxRecords.
            std::lock_guard<std::mutex> lock(mutex);
            if (records.size() < kMaxRecords) {
                records.push_back(record);
            }
            hold = silent;
            auto it = scriptedAnswers.find(record.verb);
            // A scripted answer is consumed only by a request with a valid token, in the order it
            // was queued for that verb.
            if (record.tokenValid && it != scriptedAnswers.end() && !it->second.empty()) {
                scripted = std::move(it->second.front());
                it->second.pop_front();
            }
        }
        // The silent hold polls the stop pipe in 200 ms steps until Stop. It applies to every
        // request, whatever its method or token, and a later SetSilent(false) does not release a
        // request already held.
        if (hold) {
            pollfd stop{stopPipe[0], POLLIN, 0};
            while (!stopping) {
                ::poll(&stop, 1, 200);
            }
            return Answer("", 503);
        }
        // Checks run in a fixed order: method, then token, then any scripted answer, then the
        // verb.
        if (request.method != "POST") {
            return Answer("", 405);
        }
        if (!record.tokenValid) {
            return Answer("", 400);
        }
        // A queued httpStatus of 0 counts here as no scripted answer.
        if (scripted.httpStatus != 0) {
            return Answer(scripted.body, scripted.httpStatus);
        }
        const std::map<std::string, std::string> args = ParseQuery(query);
        if (record.verb == "open") {
            return Open(args);
        }
        if (record.verb == "send") {
            return hasMsg ? Send(args, payload) : Answer("", 400);
        }
        if (record.verb == "recv") {
            return Recv(args);
        }
        if (record.verb == "close") {
            return Close(args);
        }
        return Answer("", 404);
    }

    static std::string Arg(const std::map<std::string, std::string>& args, const char* key) {
        auto it = args.find(key);
        return it == args.end() ? std::string() : it->second;
    }

    HttpResponse Open(const std::map<std::string, std::string>& args) {
        std::string host;
        long port = 0;
        // An endpoint argument that does not parse answers -31 at once. Without one the default
        // endpoint applies, and an empty host or a port of 0 there also leads to -31 below.
        auto endpoint = args.find("endpoint");
        if (endpoint != args.end()) {
            if (!SplitEndpoint(endpoint->second, host, port)) {
                return Answer("Status=-31\n");
            }
        } else {
            std::lock_guard<std::mutex> lock(mutex);
            host = defaultHost;
            port = defaultPort;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The limit is checked before connecting. The connect then runs outside the lock, so a
            // slow endpoint does not hold up other requests.
            if (sessions.size() >= kMaxSessions) {
                return Answer("Status=-500\n");
            }
            // MapHost names are looked up after the endpoint is chosen, so they apply to explicit
            // and default endpoints alike.
            auto mapped = hosts.find(host);
            if (mapped != hosts.end()) {
                host = mapped->second;
            }
        }
        // No connect is tried once stopping is set.
        int fd = (host.empty() || port <= 0 || stopping) ? -1 : ConnectEndpoint(host, port);
        if (fd < 0) {
            return Answer("Status=-31\n");
        }
        auto session = std::make_shared<Session>(fd);
        std::string sid;
        long clientSeq = 0;
        long serverSeq = 0;
        int timeout = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The counter keeps every sid distinct; opened counts only the opens that connected.
            sid = "qv" + std::to_string(++opened) + "x" + std::to_string(generator());
            // The starting numbers are read now, so SetInitialSequence affects only later opens.
            clientSeq = session->expectedCseq = initialClientSeq;
            serverSeq = session->serverSeq = initialServerSeq;
            timeout = sessionTimeoutSeconds;
            sessions[sid] = session;
        }
        return Answer("Status=0\nSid=" + sid + "\nClientMsgSeq=" + std::to_string(clientSeq) +
                      "\nServerMsgSeq=" + std::to_string(serverSeq) +
                      "\nTimeout=" + std::to_string(timeout) + "\n");
    }

    HttpResponse Send(const std::map<std::string, std::string>& args, const std::string& payload) {
        // A missing sid and an unknown one both get -513.
        std::shared_ptr<Session> session = Find(Arg(args, "sid"));
        if (!session) {
            return Answer("Status=-513\n");
        }
        long cseq = 0;
        if (!ParseLong(Arg(args, "cseq"), LONG_MIN, LONG_MAX, cseq)) {
            return Answer("Status=-512\n");
        }
        // sendMutex is held across the relay, so sends for one session reach the endpoint one
        // after another, in the order they pass the cseq check.
        std::lock_guard<std::mutex> lock(session->sendMutex);
        if (session->forgotten) {
            return Answer("Status=-513\n");
        }
        // Example with expectedCseq 3: cseq 4 gets -512; cseq 3 is relayed and answered
        // ClientMsgSeq=4; a repeated cseq 3 then only gets ClientMsgSeq=4 again.
        if (cseq > session->expectedCseq) {
            return Answer("Status=-512\n");
        }
        // An older cseq is a repeated request whose answer got lost: its bytes went
        // already, so it is only acknowledged.
        if (cseq == session->expectedCseq) {
            // A failed relay leaves expectedCseq unchanged.
            if (!SendAll(session->fd, payload)) {
                return Answer("Status=-31\n");
            }
            ++session->expectedCseq;
        }
        return Answer("Status=0\nClientMsgSeq=" + std::to_string(session->expectedCseq) + "\n");
    }

    bool SendAll(int fd, const std::string& bytes) {
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(kRelayTimeoutMs);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed endpoint into an EPIPE error instead of a
            // SIGPIPE that would end the test process.
            ssize_t r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (r > 0) {
                sent += static_cast<std::size_t>(r);
                continue;
            }
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return false;
            }
            // Waits for room to write or for Stop. A readable stop pipe, a used-up deadline or a
            // poll error ends the relay as failed.
            pollfd fds[2] = {{fd, POLLOUT, 0}, {stopPipe[0], POLLIN, 0}};
            if (MsLeft(deadline) == 0 || ::poll(fds, 2, MsLeft(deadline)) < 0 ||
                fds[1].revents != 0) {
                return false;
            }
        }
        return true;
    }

    // The client reads a recv answer's lines only when the marker follows them, so even a
    // failure carries it.
    static HttpResponse RecvFailure(const char* status) {
        return Answer(std::string("Status=") + status +
                      "\nMessaggio=" + std::string(1, kSeparator));
    }

    HttpResponse Recv(const std::map<std::string, std::string>& args) {
        std::shared_ptr<Session> session = Find(Arg(args, "sid"));
        if (!session) {
            return RecvFailure("-513");
        }
        long sseq = 0;
        // Examples for buflen: a missing value or 0 keeps 32768, and 5000000 is cut to 1048576.
        long buflen = kDefaultRecvBytes;
        if (!ParseLong(Arg(args, "sseq"), LONG_MIN, LONG_MAX, sseq)) {
            return RecvFailure("-512");
        }
        long asked = 0;
        if (ParseLong(Arg(args, "buflen"), 1, LONG_MAX, asked)) {
            buflen = asked < kMaxRecvBytes ? asked : kMaxRecvBytes;
        }
        int pollMs = 0;
        {
            // pollMs is read under mutex before the session lock is taken, so SetPollTimeoutMs
            // never waits behind a long poll.
            std::lock_guard<std::mutex> lock(mutex);
            pollMs = pollTimeoutMs;
        }
        std::lock_guard<std::mutex> lock(session->recvMutex);
        // A repeated sseq gets the earlier bytes again. With lastSeq 4 and serverSeq now 5, recv
        // sseq=4 gets the same bytes, cut to this buflen, and again ServerMsgSeq=5.
        if (session->hasLast && sseq == session->lastSeq) {
            return Delivery(*session, session->lastPayload.substr(0, buflen));
        }
        if (sseq != session->serverSeq) {
            return RecvFailure("-512");
        }
        // The deadline starts once this recv holds the session lock, so a recv queued behind
        // another still waits its full poll time after that one.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(pollMs);
        std::string data(static_cast<std::size_t>(buflen), '\0');
        for (;;) {
            if (session->forgotten) {
                return RecvFailure("-513");
            }
            if (stopping) {
                return RecvFailure("-508");
            }
            // The read comes first. On an empty socket the non-blocking recv gives EAGAIN, which
            // leads to the poll below.
            ssize_t r = ::recv(session->fd, &data[0], data.size(), 0);
            if (r > 0) {
                data.resize(static_cast<std::size_t>(r));
                // Only a delivery advances serverSeq; each failure leaves it, so the client's next
                // sseq stays the same.
                session->hasLast = true;
                session->lastSeq = sseq;
                session->lastPayload = data;
                ++session->serverSeq;
                return Delivery(*session, data);
            }
            // A hang-up (0) or a hard error ends the stream; the forgotten check tells a Drop's
            // shutdown apart from the endpoint closing.
            if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                if (session->forgotten) {
                    return RecvFailure("-513");
                }
                // The endpoint hung up and everything it sent was delivered.
                return RecvFailure("0");
            }
            // With a poll time of 0, a recv reads once and answers -508 when nothing is waiting.
            if (MsLeft(deadline) == 0) {
                return RecvFailure("-508");
            }
            // Wakes on data, hang-up or Stop. The loop head then sorts out which one it was, so
            // poll's result goes unused.
            pollfd fds[2] = {{session->fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            ::poll(fds, 2, MsLeft(deadline));
        }
    }

    // ServerMsgSeq is the session's current serverSeq, which after a delivery is already the next
    // sseq to ask for.
    static HttpResponse Delivery(const Session& session, const std::string& payload) {
        return Answer("Status=0\nServerMsgSeq=" + std::to_string(session.serverSeq) +
                      "\nMessaggio=" + std::string(1, kSeparator) + payload);
    }

    HttpResponse Close(const std::map<std::string, std::string>& args) {
        std::shared_ptr<Session> session;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The entry is erased under the lock and the session dropped outside it; a second
            // close of the same sid gets -503.
            auto it = sessions.find(Arg(args, "sid"));
            if (it == sessions.end()) {
                return Answer("Status=-503\n");
            }
            session = it->second;
            sessions.erase(it);
        }
        Drop(*session);
        return Answer("Status=0\n");
    }

    // Stop writes stopPipe[1] once; every poll in this file watches stopPipe[0].
    int stopPipe[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::mutex stopMutex;

    mutable std::mutex mutex;  // guards everything below
    std::map<std::string, std::shared_ptr<Session>> sessions;
    std::map<std::string, std::deque<Scripted>> scriptedAnswers;
    std::vector<Request> records;
    std::string defaultHost;
    std::map<std::string, std::string> hosts;  // MapHost
    long defaultPort = 0;
    int pollTimeoutMs = 2000;
    int sessionTimeoutSeconds = 30;
    bool silent = false;
    long initialClientSeq = 1;
    long initialServerSeq = 1;
    int opened = 0;
    // Seeded once per server; it supplies the random part of each sid.
    std::mt19937_64 generator{std::random_device{}()};

    // Last: its threads call Handle, which uses the members above.
    std::unique_ptr<HttpTestServer> http;
};

TunnelTestServer::TunnelTestServer() : impl(std::make_unique<Impl>()) {}

TunnelTestServer::~TunnelTestServer() = default;

std::uint16_t TunnelTestServer::Port() const {
    return impl->http->Port();
}

// An empty host or a port of 0 or less makes every open without an endpoint answer -31.
void TunnelTestServer::SetDefaultEndpoint(const std::string& host, int port) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->defaultHost = host;
    impl->defaultPort = port;
}

// A later mapping for the same name replaces the earlier one.
void TunnelTestServer::MapHost(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->hosts[name] = address;
}

// Negative values become 0, so each recv then reads once and answers -508 when nothing is waiting.
void TunnelTestServer::SetPollTimeoutMs(int ms) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->pollTimeoutMs = ms < 0 ? 0 : ms;
}

// Used only as the Timeout= value in later open answers.
void TunnelTestServer::SetSessionTimeoutSeconds(int seconds) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->sessionTimeoutSeconds = seconds;
}

// Applies to sessions opened afterwards; sessions already open keep their numbers.
void TunnelTestServer::SetInitialSequence(int clientSeq, int serverSeq) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->initialClientSeq = clientSeq;
    impl->initialServerSeq = serverSeq;
}

// Read once per request as it arrives, so requests already held stay held until Stop.
void TunnelTestServer::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->silent = silent;
}

void TunnelTestServer::ForgetSessions() {
    impl->ForgetSessions();
}

void TunnelTestServer::ScriptNextAnswer(const std::string& verb, const std::string& body,
                                        int httpStatus) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    // Queued per verb and used first in, first out.
    impl->scriptedAnswers[verb].push_back(Impl::Scripted{body, httpStatus});
}

void TunnelTestServer::Stop() {
    impl->Stop();
}

// A copy taken under the lock, so later requests do not change it.
std::vector<TunnelTestServer::Request> TunnelTestServer::Requests() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->records;
}

int TunnelTestServer::SessionsOpened() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->opened;
}

}  // namespace qvtest
