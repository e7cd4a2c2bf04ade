// Agent window endpoints: finding one by title, posting a datagram to it, and the
// agent side used by tests and tools.
#include "platform/AgentEndpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/WindowModel.h"

namespace platform {

namespace {

// Prefers the per-user runtime directory. Without it, the code falls back to a /tmp name made
// distinct by the user id, which other users could also create; hence the ownership checks below.
std::string AgentBaseDirectory() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && *xdg != '\0') {
        return std::string(xdg) + "/qorview";
    }
    return "/tmp/qorview-" + std::to_string(::getuid());
}

// Under a shared /tmp anyone could plant the directory or a socket in it; only what
// this user owns, and others cannot write to, is taken for the agent's.
bool TrustedDirectory(const std::string& path) {
    // Uses lstat rather than stat, so a symbolic link placed where the directory should be is
    // rejected instead of followed.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & S_IWOTH) == 0;
}

bool TrustedSocket(const std::string& path) {
    struct stat st {};
    // A socket only has to be owned by this user; its mode is not checked.
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

// Checks both directory levels and the socket on every lookup, so a socket that is ours is still
// refused when it sits under a foreign or world-writable directory.
bool TrustedEndpoint(const std::string& path) {
    return TrustedDirectory(AgentBaseDirectory()) && TrustedDirectory(AgentWindowsDirectory()) &&
           TrustedSocket(path);
}

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path must keep room for a terminating NUL, so a path of exactly sizeof sun_path bytes is
    // refused.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

bool MakeDirectory(const std::string& path) {
    // An existing path gets past mkdir through EEXIST and is then accepted only if
    // TrustedDirectory holds; mkdir leaves the mode of an existing directory unchanged.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return TrustedDirectory(path);
}

// Whether an agent is still bound to that socket file.
bool SocketAlive(const sockaddr_un& addr) {
    // Connecting a datagram socket fails when nothing is bound at the path; this tells a stale
    // file from a live agent.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool alive = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return alive;
}

}  // namespace

std::string AgentWindowsDirectory() {
    return AgentBaseDirectory() + "/windows";
}

std::string AgentEndpointPath(const std::string& title) {
    // Such titles would name the directory itself, its parent or a nested path, or would be cut at
    // the NUL inside the socket path.
    if (title.empty() || title == "." || title == ".." || title.find('/') != std::string::npos ||
        title.find('\0') != std::string::npos) {
        return std::string();
    }
    std::string path = AgentWindowsDirectory() + "/" + title;
    sockaddr_un addr;
    // The address is built only to test the length limit.
    return MakeAddress(path, addr) ? path : std::string();
}

Window FindWindow(const std::string& title) {
    const std::string path = AgentEndpointPath(title);
    // A handle is given only to an endpoint that exists and passes the ownership checks at lookup
    // time.
    if (path.empty() || !TrustedEndpoint(path)) {
        return kNoWindow;
    }
    detail::Model& model = detail::TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    // A later lookup of the same path returns the handle from the first one, so repeated
    // FindWindow calls do not grow the table.
    for (const auto& entry : model.endpoints) {
        if (entry.second.path == path) {
            return entry.first;
        }
    }
    Window handle = model.nextHandle++;
    model.endpoints[handle] = detail::Endpoint{title, path};
    return handle;
}

namespace detail {

bool PostToEndpoint(const std::string& path, const std::string& name, WParam wParam,
                    LParam lParam) {
    sockaddr_un addr;
    if (!MakeAddress(path, addr)) {
        return false;
    }
    const std::string text = name + " " + std::to_string(wParam) + " " + std::to_string(lParam);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ssize_t n;
    do {
        // Never wait for a slow agent: the GUI thread posts this.
        n = ::sendto(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    // Succeeds only when the whole text went out as one datagram; a full receive queue makes
    // sendto fail at once instead of blocking.
    return n == static_cast<ssize_t>(text.size());
}

}  // namespace detail

AgentEndpoint::AgentEndpoint(const std::string& title) {
    const std::string path = AgentEndpointPath(title);
    sockaddr_un addr;
    if (path.empty() || !MakeAddress(path, addr) || !MakeDirectory(AgentBaseDirectory()) ||
        !MakeDirectory(AgentWindowsDirectory())) {
        return;
    }
    struct stat st {};
    // An existing file is replaced only if it is this user's socket with no agent bound to it;
    // anything else leaves the endpoint closed.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!TrustedSocket(path) || SocketAlive(addr)) {
            return;
        }
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return;
    }
    ::chmod(path.c_str(), 0600);
    fd_ = fd;
    path_ = path;
}

// Only an endpoint that bound its socket removes the file, so a constructor that gave up never
// unlinks a live agent's socket.
AgentEndpoint::~AgentEndpoint() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

bool AgentEndpoint::Receive(std::string& datagram, int timeoutMs) {
    if (fd_ < 0) {
        return false;
    }
    pollfd pfd{fd_, POLLIN, 0};
    int r;
    do {
        // A negative timeoutMs becomes poll's -1, which waits without limit.
        r = ::poll(&pfd, 1, timeoutMs < 0 ? -1 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
        return false;
    }
    // A datagram longer than 4096 bytes is cut to this size, and recv discards the rest.
    char buf[4096];
    ssize_t n;
    do {
        n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return false;
    }
    datagram.assign(buf, static_cast<std::size_t>(n));
    return true;
}

}  // namespace platform
