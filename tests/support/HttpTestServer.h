// A loopback HTTP/1.1 origin server for tests: each request (method, path with query,
// headers, body) goes to a handler that returns the answer, on the connection's own
// thread, so a handler may block (long polls) without holding up other connections.
// Used for PAC scripts and WPAD, for the fetch tests, and as the transport of the test
// tunnel server.
//
// Threads: an accept thread and one thread per connection (LoopbackServer). The handler
// runs on connection threads, several at once; it must guard its own state. Requests()
// may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LoopbackServer.h"

namespace qvtest {

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as on the request line: "/path?query", or a whole URL via a proxy
    std::string path;    // target without scheme, host and query
    std::string query;   // after '?', not decoded
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // by Content-Length or chunked
};

struct HttpResponse {
    int status = 200;
    std::string reason = "OK";
    std::string contentType = "text/plain";
    std::string body;
    std::vector<std::string> extraHeaders;  // "Name: value", without CRLF
    // Raw bytes sent in place of the whole answer (status line and all) when not empty.
    std::string raw;
    // Sends the headers and then this many bytes of filler without end of body, and
    // stays until the client goes (a body that never ends / outgrows limits).
    std::size_t endlessBody = 0;
    // Waits this long before answering (ends early at Stop()).
    int delayMs = 0;
};

class HttpTestServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // Listens on 127.0.0.1 (0: a free port) and serves every request with `handler`.
    explicit HttpTestServer(Handler handler, std::uint16_t port = 0);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t Port() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>"
    // Every request served so far, in arrival order.
    std::vector<HttpRequest> Requests() const;
    // Closes the listener and every connection and joins all threads. Idempotent.
    void Stop();

    // Request heads are limited to this, bodies to kMaxBody; a larger one gets 413 (431
    // for the head) and the connection closes.
    static constexpr std::size_t kMaxHead = 64 * 1024;
    static constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

private:
    void Serve(int fd);

    Handler handler_;
    mutable std::mutex requestsMutex_;
    std::vector<HttpRequest> requests_;
    // Last, so that it goes first: its threads use the members above.
    LoopbackServer listener_;
};

// A server with fixed answers by path ("/wpad.dat" → body), 404 for the rest.
HttpTestServer::Handler StaticPages(std::map<std::string, std::string> pages,
                                    std::string contentType = "application/x-ns-proxy-autoconfig");

}  // namespace qvtest
