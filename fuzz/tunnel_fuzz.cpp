// Arbitrary bodies as the HTTP tunnel server's answers: open (status, Sid, sequence
// numbers, time-out), send, the long-polled recv with its "Messaggio=" payload split,
// and close, through HTTPTunneler and the real HTTP fetch, served by a loopback server
// in this process that answers each request with the next body of the input.
//
// Input: byte 0 holds the options (bit 0: open with an endpoint; bit 1: stop polling
// before the first recv; bits 2-7: the recv buffer, 1 to 64 bytes); the rest is up to
// kMaxAnswers bodies separated by kAnswerMark. A body that starts with "!" and three
// digits is sent with that HTTP status instead of 200.
//
// Besides the sanitizers: a recv never delivers more than its buffer, and nothing the
// server said (a Sid, a sequence number) reaches a later request's URL unescaped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InputPieces.h"
#include "net/HTTPTunneler.h"
#include "net/TunnelProtocol.h"

namespace {

const char kAnswerMark[] = "\n--answer--\n";
constexpr std::size_t kMaxAnswers = 8;

bool UrlSafe(const std::string& requestLine) {
    // "POST <path> HTTP/1.1": the path holds only what the escaping lets through.
    const std::size_t start = requestLine.find(' ');
    const std::size_t end = requestLine.rfind(' ');
    if (start == std::string::npos || end <= start) {
        return false;
    }
    for (std::size_t i = start + 1; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(requestLine[i]);
        if (!std::isalnum(c) && std::strchr("%&=._~-/?:", c) == nullptr) {
            return false;
        }
    }
    return true;
}

// Answers each HTTP request with the next scripted body, one connection at a time.
class ScriptServer {
public:
    ScriptServer() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 16) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::abort();
        }
        port = ntohs(address.sin_port);
        std::thread([this] { Serve(); }).detach();
    }

    void Load(std::vector<std::string> bodies) {
        std::lock_guard<std::mutex> lock(mutex);
        script = std::move(bodies);
        next = 0;
        unsafeUrl = false;
    }
    bool SawUnsafeUrl() {
        std::lock_guard<std::mutex> lock(mutex);
        return unsafeUrl;
    }
    int Port() const { return port; }

private:
    void Serve() {
        for (;;) {
            int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            Answer(connection);
            close(connection);
        }
    }

    void Answer(int connection) {
        std::string request;
        char buffer[4096];
        std::size_t headEnd;
        while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::size_t bodyLength = 0;
        const std::size_t field = request.find("Content-Length:");
        if (field != std::string::npos && field < headEnd) {
            bodyLength = std::strtoul(request.c_str() + field + 15, nullptr, 10);
        }
        while (request.size() < headEnd + 4 + bodyLength) {
            ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string body;
        int status = 503;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!UrlSafe(request.substr(0, request.find("\r\n")))) {
                unsafeUrl = true;
            }
            if (next < script.size()) {
                body = script[next++];
                status = 200;
            }
        }
        if (body.size() >= 4 && body[0] == '!' &&
            std::isdigit(static_cast<unsigned char>(body[1])) &&
            std::isdigit(static_cast<unsigned char>(body[2])) &&
            std::isdigit(static_cast<unsigned char>(body[3]))) {
            status = std::atoi(body.substr(1, 3).c_str());
            body.erase(0, 4);
            if (status < 200) {
                status = 200;
            }
        }
        char head[128];
        std::snprintf(head, sizeof head,
                      "HTTP/1.1 %d X\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n", status,
                      body.size());
        std::string answer = head + body;
        for (std::size_t sent = 0; sent < answer.size();) {
            ssize_t n = send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    int listener = -1;
    int port = 0;
    std::mutex mutex;  // guards script, next and unsafeUrl
    std::vector<std::string> script;
    std::size_t next = 0;
    bool unsafeUrl = false;
};

ScriptServer& Server() {
    static ScriptServer* const server = new ScriptServer;
    return *server;
}

void CheckSplit(const std::string& body) {
    for (bool withPayload : {false, true}) {
        const TunnelAnswer answer = SplitTunnelAnswer(body.data(), body.size(), withPayload);
        if (answer.text.size() > body.size() || answer.payloadStart > body.size() ||
            answer.payloadLength > body.size() - answer.payloadStart ||
            (answer.payloadLength > 0 && answer.payloadStart == 0)) {
            __builtin_trap();
        }
        ParseTunnelFields(answer.text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 65536) {
        return 0;
    }
    const std::uint8_t options = data[0];
    const std::vector<std::string> answers =
        PiecesBetweenMarks(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), 0,
                           kAnswerMark, kMaxAnswers);
    for (const std::string& body : answers) {
        CheckSplit(body);
    }
    ScriptServer& server = Server();
    server.Load(answers);

    HTTPTunneler tunnel;
    tunnel.SetServer("127.0.0.1", server.Port());
    tunnel.SetProxyKind(1);
    if (options & 1) {
        tunnel.SetTarget("rfb.example", 5900);
    }
    if (tunnel.Open() == 0) {
        tunnel.Send("hello", 5);
        tunnel.GetErrorText();
        if (options & 2) {
            tunnel.StopPolling();
        }
        const int room = 1 + (options >> 2);
        char buffer[64 + 1];
        buffer[room] = '\x5a';
        for (int i = 0; i < 3; ++i) {
            const int n = tunnel.Receive(buffer, room);
            if (n > room || buffer[room] != '\x5a') {
                __builtin_trap();
            }
            tunnel.GetErrorText();
            if (n <= 0) {
                break;
            }
        }
        tunnel.Close();
    }
    tunnel.GetErrorText();
    if (server.SawUnsafeUrl()) {
        __builtin_trap();
    }
    return 0;
}
