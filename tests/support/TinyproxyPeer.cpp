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
    : user_(std::move(user)), password_(std::move(password)) {}

TinyproxyPeer::~TinyproxyPeer() {
    Stop();
}

bool TinyproxyPeer::Start(int timeoutMs) {
    const std::string binary = TinyproxyBinary();
    port_ = FreeLoopbackPort();
    if (binary.empty() || port_ == 0) {
        return false;
    }
    // No ConnectPort line: CONNECT may reach any port, as the test servers' ports are the
    // system's choice. Started as root it keeps running as root (there is no User line),
    // so the files here need no other owner.
    std::ofstream conf(dir_.File("tinyproxy.conf"));
    conf << "Port " << port_ << "\n"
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

    if (!process_.Spawn({binary, "-d", "-c", dir_.File("tinyproxy.conf")},
                        dir_.File("tinyproxy.out"))) {
        return false;
    }
    return process_.WaitListening(port_, timeoutMs);
}

void TinyproxyPeer::Stop() {
    process_.Stop();
}

std::string TinyproxyPeer::Diagnostics() const {
    return "tinyproxy output:\n" + ReadTextFile(dir_.File("tinyproxy.out")) + "\ntinyproxy.log:\n" +
           ReadTextFile(dir_.File("tinyproxy.log"));
}

}  // namespace qvtest
