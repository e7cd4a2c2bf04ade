/*
 * Serves HTTP/1.1 over each loopback connection. The listener's accept thread hands every socket
 * to Serve on a thread of its own. Serve loops: it reads a head and a body through a buffered
 * Reader, records the request under requestsMutex_, calls the handler and writes the answer. Parse
 * failures get a closing 400, 413 or 431 reply, and a std::exception from the handler gets a 500.
 * An answer may be delayed, sent as raw bytes, streamed as endless filler, or framed by
 * Content-Length and kept alive unless either side asks to close.
 */
#include "tests/support/HttpTestServer.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <utility>

namespace qvtest {

namespace {

using Io = LoopbackSocket::Io;

// A client that started a request must finish it within this; an idle keep-alive
// connection waits until the client goes or Stop().
constexpr int kRequestTimeoutMs = 10000;
// Bounds the sending of one answer or interim reply; when a checked send does not finish in time,
// Serve stops serving the connection.
constexpr int kSendTimeoutMs = 10000;

// The unsigned char cast keeps std::tolower defined for bytes above 127.
std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Strips only spaces and tabs, so " \t" gives an empty string and " a b " gives "a b".
std::string Trim(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return {};
    }
    std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// The bytes of one connection, read as the parser asks for them.
class Reader {
public:
    explicit Reader(LoopbackSocket& socket) : socket_(socket) {}

    // Up to and without the next CRLF (a lone LF ends a line too); at most `limit` bytes.
    // The first line of a request may wait without limit (idle keep-alive).
    Io Line(std::string& line, std::size_t limit, bool idle) {
        // An idle wait uses After(-1), a day, so a keep-alive connection still ends at Stop().
        auto deadline = LoopbackSocket::After(idle ? -1 : kRequestTimeoutMs);
        for (;;) {
            // scanned_ marks how far earlier passes searched, so each new read scans only the new
            // bytes for LF.
            std::size_t lf = pending_.find('\n', scanned_);
            if (lf != std::string::npos) {
                std::size_t end = lf > 0 && pending_[lf - 1] == '\r' ? lf - 1 : lf;
                line.assign(pending_, 0, end);
                pending_.erase(0, lf + 1);
                scanned_ = 0;
                // A line that arrived whole but exceeds the limit fails as kClosed with tooLong_
                // set. With limit 0, only an empty line passes.
                tooLong_ = line.size() > limit;
                return tooLong_ ? Io::kClosed : Io::kOk;
            }
            scanned_ = pending_.size();
            // One byte more for a CR whose LF has not come yet.
            if (pending_.size() > limit + 1) {
                tooLong_ = true;
                return Io::kClosed;
            }
            Io io = More(deadline);
            if (io != Io::kOk) {
                return io;
            }
            // Once any byte of a request has arrived, an idle wait shrinks to the request timeout.
            // The min keeps the earliest deadline over later reads.
            if (!pending_.empty()) {
                deadline = std::min(deadline, LoopbackSocket::After(kRequestTimeoutMs));
            }
        }
    }

    // Appends exactly n bytes to `out`.
    Io Bytes(std::size_t n, std::string& out) {
        // The whole n bytes share one 10 s deadline, whatever n is. Bytes already buffered with
        // the head are used first.
        auto deadline = LoopbackSocket::After(kRequestTimeoutMs);
        while (pending_.size() < n) {
            Io io = More(deadline);
            if (io != Io::kOk) {
                return io;
            }
        }
        out.append(pending_, 0, n);
        pending_.erase(0, n);
        // pending_ was shifted, so earlier scan positions no longer apply.
        scanned_ = 0;
        return Io::kOk;
    }

    // The last Line failed because the line outgrew its limit.
    bool TooLong() const { return tooLong_; }

private:
    // One read of up to 16 KiB appended to pending_. kClosed, kTimeout and kStopped pass through
    // unchanged.
    Io More(LoopbackSocket::Clock::time_point deadline) {
        char buf[16384];
        std::size_t got = 0;
        Io io = socket_.ReadSome(buf, sizeof buf, got, deadline);
        if (io == Io::kOk) {
            pending_.append(buf, got);
        }
        return io;
    }

    LoopbackSocket& socket_;
    // Bytes read but not yet taken, which may include the start of a pipelined next request.
    std::string pending_;
    std::size_t scanned_ = 0;
    bool tooLong_ = false;
};

// Accepts only digits in the given base, with no sign or spaces. On failure, value keeps what was
// parsed so far, and callers take a nonzero value as a size past the limit.
bool ParseSize(const std::string& text, int base, std::size_t& value) {
    if (text.empty()) {
        return false;
    }
    value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        // Stops before value passes twice kMaxBody. For base 10 the bound is 33554432 / 10 =
        // 3355443, so "99999999" fails at its eighth digit with value 9999999.
        if (value > (HttpTestServer::kMaxBody * 2) / static_cast<std::size_t>(base)) {
            return false;  // far past any limit; stop before it can overflow
        }
        value = value * static_cast<std::size_t>(base) + static_cast<std::size_t>(digit);
    }
    return true;
}

// kGone means the client left, a read timed out or Stop() began; Serve then returns without a
// reply.
enum class Parse { kOk, kGone, kBad, kTooLarge, kHeadTooLarge };

// The request line and headers of the next request.
Parse ReadHead(Reader& reader, HttpRequest& request, std::string& version) {
    std::string line;
    // Blank lines before a request are allowed (a client's trailing CRLF).
    for (int blanks = 0;; ++blanks) {
        // Waits idly, for a keep-alive client, for the first line.
        Io io = reader.Line(line, HttpTestServer::kMaxHead, true);
        if (io != Io::kOk) {
            return reader.TooLong() ? Parse::kHeadTooLarge : Parse::kGone;
        }
        if (!line.empty()) {
            break;
        }
        // Five blank lines are skipped; the sixth yields 400.
        if (blanks > 4) {
            return Parse::kBad;
        }
    }
    // The request line counts toward kMaxHead without its CRLF.
    std::size_t headSize = line.size();
    // Needs two spaces: "GET /a HTTP/1.1" gives method GET, target /a and version HTTP/1.1, while
    // "GET /a" yields 400.
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) {
        return Parse::kBad;
    }
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    version = line.substr(sp2 + 1);

    std::string rest = request.target;
    std::size_t scheme = rest.find("://");
    if (scheme != std::string::npos && rest.find('/') > scheme) {
        std::size_t slash = rest.find('/', scheme + 3);
        rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    std::size_t q = rest.find('?');
    request.path = rest.substr(0, q);
    request.query = q == std::string::npos ? std::string() : rest.substr(q + 1);

    for (;;) {
        Io io = reader.Line(line, HttpTestServer::kMaxHead, false);
        if (io != Io::kOk) {
            return reader.TooLong() ? Parse::kHeadTooLarge : Parse::kGone;
        }
        // Header lines add their CRLF to the running size. Each line is also capped by kMaxHead
        // inside Line.
        headSize += line.size() + 2;
        if (headSize > HttpTestServer::kMaxHead) {
            return Parse::kHeadTooLarge;
        }
        if (line.empty()) {
            return Parse::kOk;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            return Parse::kBad;
        }
        // Names are trimmed and lower-cased; a repeated name joins its values with ", ", as in "a,
        // b".
        std::string name = Lower(Trim(line.substr(0, colon)));
        std::string value = Trim(line.substr(colon + 1));
        auto it = request.headers.find(name);
        if (it == request.headers.end()) {
            request.headers.emplace(std::move(name), std::move(value));
        } else {
            it->second += ", " + value;
        }
    }
}

Parse ReadBody(Reader& reader, LoopbackSocket& socket, HttpRequest& request) {
    auto header = [&](const char* name) {
        auto it = request.headers.find(name);
        return it == request.headers.end() ? std::string() : it->second;
    };
    // Any "chunked" in Transfer-Encoding, in any case, selects chunked framing, and Content-Length
    // is then ignored.
    const bool chunked = Lower(header("transfer-encoding")).find("chunked") != std::string::npos;
    const std::string lengthText = header("content-length");
    std::size_t length = 0;
    // With neither framing, length stays 0 and the body is empty.
    if (!chunked && !lengthText.empty()) {
        if (!ParseSize(lengthText, 10, length)) {
            return length > 0 ? Parse::kTooLarge : Parse::kBad;
        }
        if (length > HttpTestServer::kMaxBody) {
            return Parse::kTooLarge;
        }
    }
    // The interim 100 Continue goes out before the body is read, and only when a body is expected.
    if ((chunked || length > 0) && Lower(header("expect")) == "100-continue") {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        if (socket.Send(kContinue, sizeof kContinue - 1, kSendTimeoutMs) != Io::kOk) {
            return Parse::kGone;
        }
    }
    if (!chunked) {
        return reader.Bytes(length, request.body) == Io::kOk ? Parse::kOk : Parse::kGone;
    }
    std::string line;
    for (;;) {
        // A chunk-size line is capped at 1024 bytes.
        if (reader.Line(line, 1024, false) != Io::kOk) {
            return Parse::kGone;
        }
        // Chunk extensions after ';' are dropped before the hex size is parsed.
        std::string sizeText = Trim(line.substr(0, line.find(';')));
        std::size_t size = 0;
        if (!ParseSize(sizeText, 16, size)) {
            return size > 0 ? Parse::kTooLarge : Parse::kBad;
        }
        // Written as a subtraction so it cannot overflow. body.size() never exceeds kMaxBody here,
        // so the right side stays valid.
        if (size > HttpTestServer::kMaxBody - request.body.size()) {
            return Parse::kTooLarge;
        }
        if (size == 0) {
            break;
        }
        std::string crlf;
        // Limit 0 accepts only the empty line, that is, the CRLF that must follow each chunk's
        // data.
        if (reader.Bytes(size, request.body) != Io::kOk || reader.Line(crlf, 0, false) != Io::kOk) {
            return Parse::kGone;
        }
        if (!crlf.empty()) {
            return Parse::kBad;
        }
    }
    // Trailer lines, up to the blank line.
    std::size_t trailers = 0;
    // Trailers are read and discarded; their total size is held to kMaxHead separately from the
    // head.
    for (;;) {
        if (reader.Line(line, HttpTestServer::kMaxHead, false) != Io::kOk) {
            return Parse::kGone;
        }
        trailers += line.size() + 2;
        if (trailers > HttpTestServer::kMaxHead) {
            return Parse::kHeadTooLarge;
        }
        if (line.empty()) {
            return Parse::kOk;
        }
    }
}

// The framing text from the caller must end in CRLF. An empty contentType omits the Content-Type
// line.
std::string Head(const HttpResponse& response, const std::string& framing) {
    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    if (!response.contentType.empty()) {
        head += "Content-Type: " + response.contentType + "\r\n";
    }
    head += framing;
    for (const std::string& h : response.extraHeaders) {
        head += h + "\r\n";
    }
    return head + "\r\n";
}

// Matches substrings: a request "Connection: Keep-Alive, Close" closes, and HTTP/1.0 closes unless
// keep-alive is named.
bool WantsClose(const HttpRequest& request, const std::string& version,
                const HttpResponse& response) {
    auto it = request.headers.find("connection");
    std::string connection = it == request.headers.end() ? "" : Lower(it->second);
    if (connection.find("close") != std::string::npos) {
        return true;
    }
    if (version == "HTTP/1.0" && connection.find("keep-alive") == std::string::npos) {
        return true;
    }
    for (const std::string& h : response.extraHeaders) {
        std::string lower = Lower(h);
        // The rfind at 0 is a prefix test, so the extra header must be written "Connection:" with
        // no space before the colon.
        if (lower.rfind("connection:", 0) == 0 && lower.find("close") != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The accept callback ignores the index and returns a closure that runs Serve(fd) on the
// connection's thread.
HttpTestServer::HttpTestServer(Handler handler, std::uint16_t port)
    : handler_(std::move(handler)), listener_("HttpTestServer", port) {
    listener_.Start(
        [this](int fd, std::size_t) -> std::function<void()> { return [this, fd] { Serve(fd); }; });
}

// Joins every connection thread while handler_ and requests_ still exist.
HttpTestServer::~HttpTestServer() {
    Stop();
}

std::uint16_t HttpTestServer::Port() const {
    return listener_.Port();
}

std::string HttpTestServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(Port());
}

// Returns a copy taken under the lock, so callers never see requests_ change.
std::vector<HttpRequest> HttpTestServer::Requests() const {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    return requests_;
}

void HttpTestServer::Stop() {
    listener_.Stop();
}

void HttpTestServer::Serve(int fd) {
    // The socket takes the fd over and closes it when Serve returns.
    LoopbackSocket socket(listener_, fd);
    Reader reader(socket);
    // Sends a body-less closing reply, then lingers up to 1 s so the client reads it rather than a
    // reset.
    auto fail = [&socket](int status, const char* reason) {
        HttpResponse r;
        r.status = status;
        r.reason = reason;
        std::string answer = Head(r, "Content-Length: 0\r\nConnection: close\r\n");
        socket.Send(answer.data(), answer.size(), kSendTimeoutMs);
        socket.HangUp(1000);
    };
    // Stop() is checked between requests; a read blocked inside one ends as kGone through the stop
    // pipe.
    while (!listener_.Stopping()) {
        HttpRequest request;
        std::string version;
        Parse parse = ReadHead(reader, request, version);
        if (parse == Parse::kOk) {
            parse = ReadBody(reader, socket, request);
        }
        switch (parse) {
            case Parse::kOk:
                break;
            case Parse::kGone:
                return;
            case Parse::kBad:
                return fail(400, "Bad Request");
            case Parse::kTooLarge:
                return fail(413, "Payload Too Large");
            case Parse::kHeadTooLarge:
                return fail(431, "Request Header Fields Too Large");
        }
        {
            std::lock_guard<std::mutex> lock(requestsMutex_);
            // Recorded before the handler runs, so Requests() shows it even if the handler throws
            // or blocks.
            requests_.push_back(request);
        }
        HttpResponse response;
        try {
            response = handler_(request);
        } catch (const std::exception&) {
            return fail(500, "Internal Server Error");
        }
        // Polls the stop pipe itself for the delay, so Stop() ends the wait as kStopped, and an
        // uninterrupted delay ends as kTimeout and goes on.
        if (response.delayMs > 0 &&
            socket.Wait(listener_.StopFd(), POLLIN, LoopbackSocket::After(response.delayMs)) ==
                Io::kStopped) {
            return;
        }
        if (!response.raw.empty()) {
            // Scripted bytes may frame the answer any way at all: only a close ends it surely.
            socket.Send(response.raw.data(), response.raw.size(), kSendTimeoutMs);
            socket.HangUp(1000);
            return;
        }
        if (response.endlessBody > 0) {
            // No length and no chunks: the body runs until the connection closes.
            std::string head = Head(response, "Connection: close\r\n");
            // -1 means no time limit for a slow reader, though the send still ends at Stop().
            if (socket.Send(head.data(), head.size(), -1) != Io::kOk) {
                return;
            }
            const std::string filler(16384, 'x');
            // Sends endlessBody bytes in 16 KiB pieces; 40000 goes as 16384, 16384 and 7232.
            for (std::size_t left = response.endlessBody; left > 0;) {
                std::size_t n = std::min(left, filler.size());
                if (socket.Send(filler.data(), n, -1) != Io::kOk) {
                    return;
                }
                left -= n;
            }
            // Without a length, the body ends only when the connection does, so this holds it open
            // until the client goes or Stop().
            socket.Drain(-1);
            return;
        }
        const bool close = WantsClose(request, version, response);
        // Content-Length is the body size even for HEAD, whose body is left out below.
        std::string answer =
            Head(response, "Content-Length: " + std::to_string(response.body.size()) + "\r\n" +
                               (close ? "Connection: close\r\n" : ""));
        if (request.method != "HEAD") {
            answer += response.body;
        }
        if (socket.Send(answer.data(), answer.size(), kSendTimeoutMs) != Io::kOk) {
            return;
        }
        if (close) {
            socket.HangUp(1000);
            return;
        }
    }
}

// Copies of the handler share one read-only map. Lookup is by path only, so the query is ignored.
// A miss keeps the default text/plain type.
HttpTestServer::Handler StaticPages(std::map<std::string, std::string> pages,
                                    std::string contentType) {
    auto shared = std::make_shared<const std::map<std::string, std::string>>(std::move(pages));
    return [shared, contentType](const HttpRequest& request) {
        HttpResponse response;
        auto it = shared->find(request.path);
        if (it == shared->end()) {
            response.status = 404;
            response.reason = "Not Found";
            response.body = "not found\n";
            return response;
        }
        response.contentType = contentType;
        response.body = it->second;
        return response;
    };
}

}  // namespace qvtest
