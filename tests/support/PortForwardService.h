// The operator console's port-forward web service for tests: answers
// "/fetchSocksParameters.php?svc=AS" with a configurable relay text, and can be told
// to misbehave: answer 407 a number of times (or always), answer with another HTTP
// error, stall before answering, or stream a body of any size. Other paths get 404.
// It is a plain origin server, so a real HTTP proxy on loopback can stand in front.
//
// Threads: the server's connection threads run the handler; every public member may be
// called from any thread (one mutex guards the behaviour and the count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "tests/support/HttpTestServer.h"

namespace qvtest {

class PortForwardService {
public:
    static constexpr const char* kPath = "/fetchSocksParameters.php";
    static constexpr int kForever = -1;

    // Listens on 127.0.0.1 (a free port) and answers `answer` with 200.
    explicit PortForwardService(std::string answer = "127.0.0.1#1080#0#0#");

    void SetAnswer(std::string answer);
    // The next `times` requests get 407 (kForever: all of them).
    void Answer407(int times);
    // Every request gets this HTTP error status (0: none).
    void AnswerStatus(int status);
    // Each answer waits this long first (the wait ends early at Stop).
    void Stall(int milliseconds);
    // Each answer is a body of this many bytes without a length, then the connection
    // stays until the client leaves.
    void StreamBody(std::size_t bytes);

    std::uint16_t Port() const { return server_.Port(); }
    // Requests for the service's path with "svc=AS", so far.
    int Requests() const;
    void Stop() { server_.Stop(); }

private:
    HttpResponse Serve(const HttpRequest& request);

    mutable std::mutex mutex_;
    std::string answer_;
    int left407_ = 0;
    int status_ = 0;
    int stallMs_ = 0;
    std::size_t streamBytes_ = 0;
    int requests_ = 0;
    // Last, so that it goes first: its threads use the members above.
    HttpTestServer server_;
};

}  // namespace qvtest
