/*
 * Starts child programs with posix_spawn, mapping exactly the caller's descriptors and closing the
 * rest, reaps one child by id (polling through a grace period, then SIGKILL), and reads a child's
 * resident size from /proc. The pid StartChild returns is what EndChild and ChildResidentBytes
 * take.
 */
#include "platform/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace platform {

pid_t StartChild(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<ChildFd>& fds, std::string& error) {
    // With no args the program name serves as argv[0]; words is a mutable copy that argv points
    // into, so it must live until the spawn call returns.
    std::vector<std::string> words = args.empty() ? std::vector<std::string>{program} : args;
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int highest = -1;
    for (const ChildFd& fd : fds) {
        posix_spawn_file_actions_adddup2(&actions, fd.parentFd, fd.childFd);
        // Closing starts just above the highest mapped child descriptor; with fds empty, highest
        // stays -1 and every descriptor from 0 is closed.
        highest = fd.childFd > highest ? fd.childFd : highest;
    }
    // Descriptors this process opened without close-on-exec (a library's, a socket of
    // the session) must not live on in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);
    pid_t pid = -1;
    // A name containing a slash is used as a path; any other is searched for in PATH.
    const int spawned =
        program.find('/') != std::string::npos
            ? ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
            : ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = program + ": " + std::strerror(spawned);
        return -1;
    }
    return pid;
}

int EndChild(pid_t pid, int graceMs) {
    if (pid <= 0) {
        return -1;
    }
    int status = 0;
    pid_t waited = 0;
    // Short sleeps: a child that has closed its output is usually gone within a few.
    for (int waitedMs = 0; waitedMs < graceMs; waitedMs += 2) {
        waited = ::waitpid(pid, &status, WNOHANG);
        if (waited != 0) {
            // A waitpid error returns -1 at once, with no kill sent.
            return waited == pid ? status : -1;
        }
        ::usleep(2000);
    }
    ::kill(pid, SIGKILL);
    // Waits are retried when a signal interrupts them.
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == pid ? status : -1;
}

std::uint64_t ChildResidentBytes(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) {
        return 0;
    }
    text[n] = '\0';
    unsigned long long size = 0;
    unsigned long long resident = 0;
    // The second statm field is resident pages: 300 pages at a 4096-byte page give 1228800 bytes.
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) {
        return 0;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    return resident * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

}  // namespace platform
