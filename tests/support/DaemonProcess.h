// What the real-daemon peers of the tests (squid, tinyproxy, dante) share: a system daemon
// run in the foreground as a child of the test, in a process group of its own so that the
// helper processes it forks end with it, the loopback probes around it, and the peer's
// temporary directory and port.
//
// Threads: create, use and destroy a DaemonProcess or DaemonPeer on the test's own thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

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
    // and error into outputPath, and this process's environment with `env`'s "NAME=value"
    // entries in place of (or added to) the inherited ones. False when it could not be
    // started.
    bool Spawn(const std::vector<std::string>& argv, const std::string& outputPath,
               const std::vector<std::string>& env = {});
    // Waits up to timeoutMs for the process to end by itself: its exit code, or nothing when
    // it is still running (it keeps running) or was ended by a signal. Stop() still follows.
    std::optional<int> WaitExit(int timeoutMs);
    // The process has ended, in whatever way (not reaped: Stop() still follows).
    bool Ended() const;
    // Waits until 127.0.0.1:port accepts a connection. False when the daemon ended first
    // (its output says why) or the time ran out.
    bool WaitListening(std::uint16_t port, int timeoutMs);
    // SIGTERM to the daemon's process group, then SIGKILL to whatever is left of it after
    // graceMs. Idempotent.
    void Stop(int graceMs = 10000);
    bool Running() const { return pid_ > 0; }
    // The process's id while it runs (its process group's too); -1 before or after.
    pid_t Pid() const { return pid_; }
    // The most memory the process ever had resident, in KiB, once Stop() has reaped it
    // (0 before).
    long PeakResidentKb() const { return peakResidentKb_; }

private:
    pid_t pid_ = -1;
    long peakResidentKb_ = 0;
};

// The base of a daemon peer: a temporary directory for its configuration, pid file and
// logs, the loopback port it is told to listen on, and the running daemon, which goes
// (and its helpers with it) before the directory does.
class DaemonPeer {
public:
    DaemonPeer(const DaemonPeer&) = delete;
    DaemonPeer& operator=(const DaemonPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    void Stop() { process_.Stop(); }
    // The daemon's output and its log, for a failed test's message.
    std::string Diagnostics() const;

protected:
    // `name` names the output file (name.out) and the daemon in Diagnostics; `logFile` is
    // the log in the directory that the configuration names.
    DaemonPeer(std::string name, std::string logFile);
    ~DaemonPeer() = default;

    // Picks a free loopback port for the daemon; false when `binary` is "" (not installed)
    // or no port could be had.
    bool ChoosePort(const std::string& binary);
    // Starts the daemon and waits until it accepts connections on Port().
    bool Launch(const std::vector<std::string>& argv, int timeoutMs);

    TempDir dir_;

private:
    std::string name_;
    std::string logFile_;
    std::uint16_t port_ = 0;
    DaemonProcess process_;
};

}  // namespace qvtest
