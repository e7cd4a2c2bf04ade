#include "tests/support/SquidPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace qvtest {

namespace {

const char* const kSquidPaths[] = {"/usr/sbin/squid", "/usr/bin/squid"};
const char* const kNtlmHelper = "/usr/lib/squid/ntlm_fake_auth";

std::string SquidBinary() {
    for (const char* path : kSquidPaths) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return std::string();
}

// A loopback port that nothing listens on at the moment.
std::uint16_t FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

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

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string SquidPeer::Missing() {
    if (SquidBinary().empty()) {
        return "squid is not installed (Debian package squid)";
    }
    if (::access(kNtlmHelper, X_OK) != 0) {
        return std::string("squid's NTLM helper is missing: ") + kNtlmHelper;
    }
    return std::string();
}

SquidPeer::SquidPeer() = default;

SquidPeer::~SquidPeer() {
    Stop();
}

bool SquidPeer::Start(int timeoutMs) {
    const std::string binary = SquidBinary();
    port_ = FreePort();
    if (binary.empty() || port_ == 0) {
        return false;
    }
    // Started as root, squid works as its own unprivileged user, which must be able to
    // write its log and pid file here.
    ::chmod(dir_.Path().c_str(), 0777);
    const std::string d = dir_.Path();
    std::ofstream conf(dir_.File("squid.conf"));
    conf << "http_port 127.0.0.1:" << port_ << "\n"
         << "visible_hostname qorview-test\n"
         << "pid_filename " << d << "/squid.pid\n"
         << "cache_log " << d << "/cache.log\n"
         << "access_log stdio:" << d << "/access.log\n"
         << "cache_store_log none\n"
         << "coredump_dir " << d << "\n"
         << "cache deny all\n"
         << "icp_port 0\n"
         << "htcp_port 0\n"
         << "pinger_enable off\n"
         << "netdb_filename none\n"
         << "shutdown_lifetime 0 seconds\n"
         << "auth_param ntlm program " << kNtlmHelper << "\n"
         << "auth_param ntlm children 2\n"
         << "acl authed proxy_auth REQUIRED\n"
         << "http_access allow authed\n"
         << "http_access deny all\n";
    conf.close();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = dir_.File("squid.out");
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string confPath = dir_.File("squid.conf");
    std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>("-N"),
                               const_cast<char*>("-f"), const_cast<char*>(confPath.c_str()),
                               nullptr};
    int spawned = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        return false;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;  // it gave up; its log says why
            return false;
        }
        if (Accepts(port_)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void SquidPeer::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pid_ = -1;
}

std::string SquidPeer::Diagnostics() const {
    return "squid output:\n" + ReadText(dir_.File("squid.out")) + "\ncache.log:\n" +
           ReadText(dir_.File("cache.log"));
}

}  // namespace qvtest
