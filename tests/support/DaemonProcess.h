// What the real-daemon peers of the tests (tinyproxy, dante) share: a system daemon run in
// the foreground as a child of the test, in a process group of its own so that the helper
// processes it forks end with it, and the loopback probes around it.
//
// Threads: create, use and destroy a DaemonProcess on the test's own thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qvtest {

// The first of the paths that is an executable file, or "".
std::string FindProgram(std::initializer_list<const char*> paths);
// A loopback port that nothing listens on at the moment (0 when none could be had).
std::uint16_t FreeLoopbackPort();
// The whole file, or "" when it cannot be read.
std::string ReadTextFile(const std::string& path);

class DaemonProcess {
public:
    DaemonProcess() = default;
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // Starts argv[0] with the arguments, standard input from /dev/null, standard output
    // and error into outputPath. False when it could not be started.
    bool Spawn(const std::vector<std::string>& argv, const std::string& outputPath);
    // Waits until 127.0.0.1:port accepts a connection. False when the daemon ended first
    // (its output says why) or the time ran out.
    bool WaitListening(std::uint16_t port, int timeoutMs);
    // SIGTERM to the daemon's process group, then SIGKILL to whatever is left of it after
    // graceMs. Idempotent.
    void Stop(int graceMs = 10000);
    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

}  // namespace qvtest
