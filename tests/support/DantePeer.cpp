/*
 * Decides whether dante can run here and starts it. Missing reports the first absent prerequisite:
 * the program, the test account, or a readable shadow file. Start picks the port, writes
 * danted.conf into the peer's temporary directory, and launches danted with that file and a pid
 * file beside it, waiting for the port.
 */
#include "tests/support/DantePeer.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace qvtest {

namespace {

std::string DanteBinary() {
    // The first of the two locations that is executable is used.
    return FindProgram({"/usr/sbin/danted", "/usr/bin/danted"});
}

}  // namespace

std::string DantePeer::Missing() {
    if (DanteBinary().empty()) {
        return "dante's SOCKS server is not installed (Debian package dante-server; "
               "scripts/setup.sh installs it)";
    }
    // getpwnam returns null when there is no account of that name.
    if (::getpwnam(kUser) == nullptr) {
        return std::string("the SOCKS test account ") + kUser +
               " does not exist (scripts/setup.sh creates it)";
    }
    // dante compares the password with the shadow entry, which only root may read.
    if (::access("/etc/shadow", R_OK) != 0) {
        return "dante checks SOCKS passwords against /etc/shadow, which this user cannot "
               "read: run the tests as root";
    }
    return std::string();
}

DantePeer::DantePeer() : DaemonPeer("danted", "danted.log") {}

bool DantePeer::Start(int timeoutMs) {
    const std::string binary = DanteBinary();
    if (!ChoosePort(binary)) {
        return false;
    }
    // dante works partly as "nobody", which must be able to reach its log here.
    ::chmod(dir_.Path().c_str(), 0755);
    // Checking a password needs root (the shadow entry); relaying needs nothing.
    const bool root = ::geteuid() == 0;
    std::ofstream conf(dir_.File("danted.conf"));
    conf << "logoutput: " << dir_.File("danted.log") << "\n"
         << "internal: 127.0.0.1 port = " << Port() << "\n"
         << "external: 127.0.0.1\n"
         << "clientmethod: none\n"
         << "socksmethod: username\n";
    // Without root the user.privileged and user.unprivileged lines are left out.
    if (root) {
        conf << "user.privileged: root\n"
             << "user.unprivileged: nobody\n";
    }
    // The catch-all block comes after the pass rule, so only CONNECT from loopback to loopback is
    // relayed.
    conf << "client pass {\n"
         << "    from: 127.0.0.1/32 to: 0.0.0.0/0\n"
         << "    log: error connect disconnect\n"
         << "}\n"
         << "socks pass {\n"
         << "    from: 127.0.0.1/32 to: 127.0.0.1/32\n"
         << "    command: connect\n"
         << "    log: error connect disconnect\n"
         << "}\n"
         << "socks block {\n"
         << "    from: 0.0.0.0/0 to: 0.0.0.0/0\n"
         << "    log: error connect\n"
         << "}\n";
    // Closing flushes the file before danted reads it.
    conf.close();

    return Launch({binary, "-f", dir_.File("danted.conf"), "-p", dir_.File("danted.pid")},
                  timeoutMs);
}

}  // namespace qvtest
