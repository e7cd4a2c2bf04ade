/*
 * Runs a daemon as a child in a process group of its own, with its output in a file, and watches
 * it with waitid probes that leave it unreaped until it listens on a loopback port or ends. Stop
 * is the one place that reaps it: SIGTERM to the group, a grace period, SIGKILL to whatever is
 * left, then wait4, which also records peak memory. DaemonPeer puts these together: ChoosePort
 * picks the port before a configuration is written, Launch spawns and waits for the port, and
 * Diagnostics reads the output and log back from the peer's temporary directory.
 */
#include "tests/support/DaemonProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace qvtest {

namespace {

// A successful connect means something listens on the port; the socket is closed right away in
// either case, so nothing is ever sent.
bool Accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// This process's environment with the overrides ("NAME=value") in place.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::size_t equals = entry.find('=');
        // The name keeps its '=', so "PATH=/bin" gives "PATH=": an override "PATH=/x" replaces it,
        // but "PATHX=1" does not. An entry without '=' gets an empty name and is always kept.
        const std::string name = entry.substr(0, equals == std::string::npos ? 0 : equals + 1);
        bool replaced = false;
        for (const std::string& o : overrides) {
            replaced = replaced || (!name.empty() && o.compare(0, name.size(), name) == 0);
        }
        if (!replaced) {
            merged.push_back(entry);
        }
    }
    // The overrides go after the inherited entries they did not replace.
    merged.insert(merged.end(), overrides.begin(), overrides.end());
    return merged;
}

// The pointers point into the strings' own buffers, so the strings must outlive every use of the
// result; the closing nullptr is what argv and envp need.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& s : strings) {
        pointers.push_back(const_cast<char*>(s.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::string FindProgram(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return std::string();
}

std::uint16_t FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    // Binding to port 0 lets the kernel pick a free port; the socket is closed before returning,
    // so the port was free only at the moment it was chosen.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

DaemonProcess::~DaemonProcess() {
    Stop();
}

bool DaemonProcess::Spawn(const std::vector<std::string>& args, const std::string& outputPath,
                          const std::vector<std::string>& env) {
    // Refuses while a child is still tracked, and refuses empty args because argv[0] is the
    // program to run.
    if (pid_ > 0 || args.empty()) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in order: standard input from /dev/null, standard output
    // created or truncated, then standard error duplicated from it, so both streams go into one
    // file in the order they were written.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A group of its own: the helpers a daemon forks can be ended with it, and a signal
    // meant for them never reaches the test.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id, which is why kill(-pid_) in Stop reaches the
    // daemon and its helpers.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> argv = Pointers(args);
    // Kept in a named local because envp points into these strings until posix_spawn returns.
    const std::vector<std::string> environment = MergedEnvironment(env);
    std::vector<char*> envp = Pointers(environment);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program. It returns an
    // error number rather than setting errno.
    int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // On failure pid_ stays -1, so Running() stays false.
    if (spawned != 0) {
        return false;
    }
    pid_ = pid;
    return true;
}

bool DaemonProcess::WaitListening(std::uint16_t port, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        // WNOWAIT leaves the ended child as a zombie, so Stop can still reap it and collect its
        // usage.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_) {
            // It gave up (its output says why); leave no helper of it behind.
            Stop();
            return false;
        }
        // Polled every 50 ms, so readiness is seen up to 50 ms late.
        if (Accepts(port)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::optional<int> DaemonProcess::WaitExit(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0) {
        // Not reaped, for the same reason as in Stop().
        siginfo_t info{};
        // An error here, for example a child that is already reaped, is reported as no exit code.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            return std::nullopt;
        }
        if (info.si_pid == pid_) {
            // CLD_EXITED is a normal exit, with si_status as its exit code; a death by signal
            // gives nothing.
            return info.si_code == CLD_EXITED ? std::optional<int>(info.si_status) : std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

bool DaemonProcess::Ended() const {
    siginfo_t info{};
    return pid_ > 0 &&
           ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

void DaemonProcess::Stop(int graceMs) {
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        // Noticed without reaping: while the daemon is a zombie its id cannot be reused,
        // so the signal below reaches only its own group.
        siginfo_t info{};
        // Stops waiting on a waitid error, on a child that has ended, or once the grace time is
        // up.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == pid_ || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever is left: the daemon past its grace, or helpers that outlived it.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    struct rusage usage {};
    // Blocks until the child is reaped. On Linux ru_maxrss is in kilobytes.
    if (::wait4(pid_, &status, 0, &usage) == pid_) {
        peakResidentKb_ = usage.ru_maxrss;
    }
    // Clearing pid_ makes a second Stop, including the one in the destructor, do nothing.
    pid_ = -1;
}

DaemonPeer::DaemonPeer(std::string name, std::string logFile)
    : name_(std::move(name)), logFile_(std::move(logFile)) {}

bool DaemonPeer::ChoosePort(const std::string& binary) {
    // The port is chosen even when the binary is missing; only the result reports the missing
    // binary.
    port_ = FreeLoopbackPort();
    return !binary.empty() && port_ != 0;
}

bool DaemonPeer::Launch(const std::vector<std::string>& argv, int timeoutMs) {
    // Short-circuits: when spawning fails there is no wait. The output lands in name.out in the
    // peer's directory.
    return process_.Spawn(argv, dir_.File(name_ + ".out")) &&
           process_.WaitListening(port_, timeoutMs);
}

std::string DaemonPeer::Diagnostics() const {
    // Both files are read at the time of the call; a file that is missing adds empty text.
    return name_ + " output:\n" + ReadTextFile(dir_.File(name_ + ".out")) + "\n" + logFile_ +
           ":\n" + ReadTextFile(dir_.File(logFile_));
}

}  // namespace qvtest
