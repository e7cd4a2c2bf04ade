/*
 * Runs a fake HTTP service whose answers tests can change while it runs. The constructor gives the
 * server a handler that calls Serve. The setters only store values under mutex_, and each later
 * request reads them. Serve then picks the first answer that applies, in a fixed order: 404 for
 * any other target, then 407, then a set error status, then the configured body. Every read and
 * write of that state takes mutex_, because Serve runs on the server's connection threads.
 */
#include "tests/support/PortForwardService.h"

#include <utility>

namespace qvtest {

PortForwardService::PortForwardService(std::string answer)
    : answer_(std::move(answer)),
      server_([this](const HttpRequest& request) { return Serve(request); }) {}

void PortForwardService::SetAnswer(std::string answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
}

void PortForwardService::Answer407(int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    left407_ = times;
}

void PortForwardService::AnswerStatus(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
}

void PortForwardService::Stall(int milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    stallMs_ = milliseconds;
}

void PortForwardService::StreamBody(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    streamBytes_ = bytes;
}

int PortForwardService::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

HttpResponse PortForwardService::Serve(const HttpRequest& request) {
    HttpResponse response;
    // The path and the query must match exactly, so "svc=AS&x=1" gets 404 too. These 404s are
    // decided before the lock and are never counted in Requests.
    if (request.path != kPath || request.query != "svc=AS") {
        response.status = 404;
        response.reason = "Not Found";
        response.body = "no such service\n";
        return response;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_;
    // The stall is set before the answer is chosen, so 407 and error answers wait as well.
    response.delayMs = stallMs_;
    // A negative count (kForever) is never decremented, so every request gets 407. With
    // Answer407(2), two requests get 407 and the third gets the normal answer.
    if (left407_ != 0) {
        if (left407_ > 0) {
            --left407_;
        }
        response.status = 407;
        response.reason = "Proxy Authentication Required";
        response.extraHeaders.push_back("Proxy-Authenticate: Basic realm=\"relay\"");
        return response;
    }
    // The error status is only reached once no 407s are left, and it comes with an empty body.
    if (status_ != 0) {
        response.status = status_;
        response.reason = "Error";
        return response;
    }
    response.endlessBody = streamBytes_;
    response.body = answer_;
    return response;
}

}  // namespace qvtest
