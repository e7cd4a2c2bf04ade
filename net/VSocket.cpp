#include "net/VSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "log/logger.h"
#include "platform/SocketError.h"

namespace {

// A blocking socket only reports EAGAIN when its SO_RCVTIMEO/SO_SNDTIMEO ran out;
// callers expect the timed-out number for that, as on the original platform.
void RecordIoError() {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        platform::WSASetLastError(platform::kWsaEtimedout);
    } else {
        platform::SetLastSocketErrorFromErrno();
    }
}

bool SetIntOption(int handle, int level, int name, int value) {
    if (setsockopt(handle, level, name, &value, sizeof value) != 0) {
        platform::SetLastSocketErrorFromErrno();
        return false;
    }
    return true;
}

bool SetTimeOption(int handle, int name, int milliseconds) {
    // Zero or less means "no time-out", as a DWORD of 0 does for the original call.
    timeval tv{};
    if (milliseconds > 0) {
        tv.tv_sec = milliseconds / 1000;
        tv.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    }
    if (setsockopt(handle, SOL_SOCKET, name, &tv, sizeof tv) != 0) {
        platform::SetLastSocketErrorFromErrno();
        return false;
    }
    return true;
}

// Waits for a non-blocking connect in progress; 0 when it completed, else the errno
// value that ended it (ETIMEDOUT when the time ran out first).
int WaitForConnect(int handle, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return ETIMEDOUT;
        }
        pollfd entry{handle, POLLOUT, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (ready > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                return errno;
            }
            return error;
        }
    }
}

// A blocking connect that gives up after timeoutMs: the handle is switched to
// non-blocking for the attempt only. 0 or the errno value of the failure.
int ConnectWithin(int handle, const sockaddr_in& address, int timeoutMs) {
    const int flags = fcntl(handle, F_GETFL);
    if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    int error = 0;
    if (connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        // Interrupted, the attempt goes on in the background just the same.
        if (error == EINPROGRESS || error == EINTR) {
            error = WaitForConnect(handle, timeoutMs);
            // Until connect is called once more the socket still counts as connecting
            // and would take a later connect as "done" instead of "already connected".
            if (error == 0 &&
                connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                errno != EISCONN) {
                error = errno;
            }
        }
    }
    if (error == ETIMEDOUT) {
        // Drop the attempt still in progress, so the handle is left as a refused
        // connect leaves it rather than half-way through one.
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        connect(handle, &unspecified, sizeof unspecified);
    }
    fcntl(handle, F_SETFL, flags);
    return error;
}

int AddressText(const sockaddr_in& address, std::string& text) {
    char buffer[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address.sin_addr, buffer, sizeof buffer) == nullptr) {
        platform::SetLastSocketErrorFromErrno();
        return -1;
    }
    text = buffer;
    return 0;
}

}  // namespace

VSocket::VSocket() = default;

VSocket::~VSocket() {
    // Not through the virtual table: the derived parts are already gone here.
    VSocket::Close();
}

bool VSocket::Create() {
    if (handle >= 0) {
        Close();
    }
    handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        platform::SetLastSocketErrorFromErrno();
        handle = -1;
        return false;
    }
    // Both options are tried even when the first fails; a handle whose options
    // failed stays open so the caller can still close it the usual way.
    bool reuse = SetIntOption(handle, SOL_SOCKET, SO_REUSEADDR, 1);
    bool noDelay = SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, 1);
    return reuse && noDelay;
}

bool VSocket::Shutdown() {
    if (handle >= 0 && shutdown(handle, SHUT_RDWR) != 0) {
        platform::SetLastSocketErrorFromErrno();
    }
    return true;
}

void VSocket::Close() {
    if (handle < 0) {
        return;
    }
    // A socket that never connected refuses the shutdown; that is not worth recording
    // over the error that made the caller close it.
    shutdown(handle, SHUT_RDWR);
    if (close(handle) != 0) {
        platform::SetLastSocketErrorFromErrno();
    }
    handle = -1;
}

int VSocket::Bind(std::uint16_t port, bool localOnly) {
    if (handle < 0) {
        return -2;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(localOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        platform::SetLastSocketErrorFromErrno();
        return -1;
    }
    return 0;
}

int VSocket::Connect(const char* host, std::uint16_t port) {
    if (host == nullptr) {
        host = "";
    }
    LogLine("Connect: <%s>:<%u>", host, static_cast<unsigned>(port));
    if (handle < 0) {
        return -2;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* answer = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &answer) != 0 || answer == nullptr) {
            platform::WSASetLastError(platform::kWsaHostNotFound);
            return -3;
        }
        bool found = false;
        for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
            if (entry->ai_family == AF_INET && entry->ai_addr != nullptr &&
                entry->ai_addrlen >= sizeof(sockaddr_in)) {
                address.sin_addr = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
                found = true;
                break;
            }
        }
        freeaddrinfo(answer);
        if (!found) {
            // The name exists, but not with an IPv4 address.
            platform::WSASetLastError(platform::kWsaNoData);
            return -4;
        }
    }

    if (int error = ConnectWithin(handle, address, connectTimeoutMs); error != 0) {
        errno = error;
        platform::SetLastSocketErrorFromErrno();
        return -1;
    }
    return 0;
}

int VSocket::Listen() {
    if (handle < 0) {
        return -2;
    }
    if (listen(handle, 50) != 0) {
        platform::SetLastSocketErrorFromErrno();
        return -1;
    }
    return 0;
}

int VSocket::GetPeerName(std::string& address) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
        platform::SetLastSocketErrorFromErrno();
        return -1;
    }
    if (peer.sin_family != AF_INET) {
        platform::WSASetLastError(platform::kWsaEafnosupport);
        return -1;
    }
    return AddressText(peer, address);
}

int VSocket::GetSockName(std::string& address) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        platform::SetLastSocketErrorFromErrno();
        return -1;
    }
    if (local.sin_family != AF_INET) {
        platform::WSASetLastError(platform::kWsaEafnosupport);
        return -1;
    }
    return AddressText(local, address);
}

bool VSocket::SetTimeout(int milliseconds) {
    return SetRecvTimeout(milliseconds) && SetSendTimeout(milliseconds);
}

bool VSocket::SetRecvTimeout(int milliseconds) {
    return SetTimeOption(handle, SO_RCVTIMEO, milliseconds);
}

bool VSocket::SetSendTimeout(int milliseconds) {
    return SetTimeOption(handle, SO_SNDTIMEO, milliseconds);
}

int VSocket::Send(const char* bytes, int length) {
    if (length < 0) {
        platform::WSASetLastError(platform::kWsaEinval);
        return -1;
    }
    ssize_t result;
    do {
        // MSG_NOSIGNAL: a peer that has gone away gives an error, never SIGPIPE.
        result = send(handle, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        RecordIoError();
        return -1;
    }
    return static_cast<int>(result);
}

int VSocket::Read(char* buffer, int size, int flags) {
    if (size < 0) {
        platform::WSASetLastError(platform::kWsaEinval);
        return -1;
    }
    ssize_t result;
    do {
        result = recv(handle, buffer, static_cast<size_t>(size), flags);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        RecordIoError();
        return -1;
    }
    return static_cast<int>(result);
}

bool VSocket::SendExact(const char* bytes, int length, int* sent) {
    // One call on purpose: a short send is reported, not completed.
    int result = VSocket::Send(bytes, length);
    if (sent != nullptr) {
        *sent = result;
    }
    return result == length;
}

bool VSocket::ReadExact(char* buffer, int length, int* received) {
    // Plain receive calls, not the virtual Read: a derived class that transforms
    // what Read returns transforms the result of ReadExact itself.
    int done = 0;
    bool ok = length >= 0;
    if (!ok) {
        platform::WSASetLastError(platform::kWsaEinval);
    }
    while (ok && done < length) {
        int result = VSocket::Read(buffer + done, length - done, 0);
        if (result <= 0) {
            ok = false;
            break;
        }
        done += result;
    }
    if (received != nullptr) {
        *received = done;
    }
    return ok;
}

void VSocket::LogLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogWithPrefix("[vs]", format, args);
    va_end(args);
}

void VSocket::LogWithPrefix(const char* prefix, const char* format, va_list args) {
    const void* object = dynamic_cast<const void*>(this);
    if (loggerHolder == nullptr || *loggerHolder == nullptr) {
        return;
    }
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) {
        return;
    }
    std::vector<char> text(static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    // Eight hexadecimal digits name the object, as in the logs of 32-bit builds.
    unsigned long id =
        static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(object) & 0xFFFFFFFFu);
    (*loggerHolder)->Info("%s[%08lX] %s", prefix, id, text.data());
}
