#include "tests/support/TinyproxyPeer.h"

#include <fstream>
#include <utility>

namespace qvtest {

namespace {

std::string TinyproxyBinary() {
    return FindProgram({"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"});
}

}  // namespace

std::string TinyproxyPeer::Missing() {
    if (TinyproxyBinary().empty()) {
        return "tinyproxy is not installed (Debian package tinyproxy; scripts/setup.sh "
               "installs it)";
    }
    return std::string();
}

TinyproxyPeer::TinyproxyPeer(std::string user, std::string password)
    : DaemonPeer("tinyproxy", "tinyproxy.log"),
      user_(std::move(user)),
      password_(std::move(password)) {}

bool TinyproxyPeer::Start(int timeoutMs) {
    const std::string binary = TinyproxyBinary();
    if (!ChoosePort(binary)) {
        return false;
    }
    // No ConnectPort line: CONNECT may reach any port, as the test servers' ports are the
    // system's choice. Started as root it keeps running as root (there is no User line),
    // so the files here need no other owner.
    std::ofstream conf(dir_.File("tinyproxy.conf"));
    conf << "Port " << Port() << "\n"
         << "Listen 127.0.0.1\n"
         << "Timeout 60\n"
         << "MaxClients 32\n"
         << "Syslog Off\n"
         << "LogFile \"" << dir_.File("tinyproxy.log") << "\"\n"
         << "LogLevel Info\n"
         << "PidFile \"" << dir_.File("tinyproxy.pid") << "\"\n"
         << "DisableViaHeader Yes\n"
         << "Allow 127.0.0.1\n"
         << "BasicAuth " << user_ << " " << password_ << "\n";
    conf.close();

    return Launch({binary, "-d", "-c", dir_.File("tinyproxy.conf")}, timeoutMs);
}

}  // namespace qvtest
