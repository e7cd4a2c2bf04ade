// Agent window endpoints: a companion agent makes its window findable by creating a
// Unix datagram socket named after the window's title in
// $XDG_RUNTIME_DIR/qorview/windows/ (or /tmp/qorview-<uid>/windows/ when
// XDG_RUNTIME_DIR is unset). FindWindow(title) finds it, and PostMessage to the
// returned handle sends one datagram "<message name> <wParam> <lParam>".
//
// AgentEndpoint is that agent side, for tests and tools. One object is used by one
// thread at a time.
#pragma once

#include <string>

namespace platform {

// The directory where endpoints live (read from the environment on each call).
std::string AgentWindowsDirectory();

// The socket path for a title, or "" when the title cannot be an endpoint: empty,
// "." or "..", containing '/' or a NUL byte, or too long for a socket address.
std::string AgentEndpointPath(const std::string& title);

class AgentEndpoint {
public:
    // Creates the directories (mode 0700) and binds the socket. A stale socket file
    // left by an ended agent is replaced; a live one is not (IsOpen() is then false).
    explicit AgentEndpoint(const std::string& title);
    ~AgentEndpoint();
    AgentEndpoint(const AgentEndpoint&) = delete;
    AgentEndpoint& operator=(const AgentEndpoint&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    // Waits up to timeoutMs (< 0: for ever) for one datagram; false on time-out or error.
    bool Receive(std::string& datagram, int timeoutMs);

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace platform
