/*
 * Runs squid as a loopback proxy that demands NTLM login through squid's fake-auth helper. Missing
 * gives the reason the peer cannot run, or an empty string when it can. Start chooses a port,
 * writes a config into the peer's directory and launches squid in the foreground.
 */
#include "tests/support/SquidPeer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace qvtest {

namespace {

// Both checked by Missing and named in the config as the NTLM program.
const char* const kNtlmHelper = "/usr/lib/squid/ntlm_fake_auth";

std::string SquidBinary() {
    return FindProgram({"/usr/sbin/squid", "/usr/bin/squid"});
}

}  // namespace

// The binary is checked before the helper, so only the first missing piece is reported.
std::string SquidPeer::Missing() {
    if (SquidBinary().empty()) {
        return "squid is not installed (Debian package squid)";
    }
    if (::access(kNtlmHelper, X_OK) != 0) {
        return std::string("squid's NTLM helper is missing: ") + kNtlmHelper;
    }
    return std::string();
}

SquidPeer::SquidPeer() : DaemonPeer("squid", "cache.log") {}

bool SquidPeer::Start(int timeoutMs) {
    const std::string binary = SquidBinary();
    if (!ChoosePort(binary)) {
        return false;
    }
    // Started as root, squid works as its own unprivileged user, which must be able to
    // write its log and pid file here.
    ::chmod(dir_.Path().c_str(), 0777);
    const std::string d = dir_.Path();
    std::ofstream conf(dir_.File("squid.conf"));
    conf << "http_port 127.0.0.1:" << Port() << "\n"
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

    // -N keeps squid in the foreground.
    return Launch({binary, "-N", "-f", dir_.File("squid.conf")}, timeoutMs);
}

}  // namespace qvtest
