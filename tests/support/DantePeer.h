// A real SOCKS 5 relay with user-name/password authentication for tests: the system's dante
// server (danted), run in the foreground on a free loopback port with a configuration of
// its own. It admits clients from 127.0.0.1 only, relays only to 127.0.0.1, and accepts
// only the "username" method, which dante checks against the system's password database:
// the account kUser with the password kPassword, which the setup step creates (a system
// user without home, shell or a valid account date). Its configuration, pid file and log
// stay in a temporary directory. The destructor stops it and its helper processes.
//
// Threads: create, use and destroy it on the test's own thread.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/DaemonProcess.h"

namespace qvtest {

class DantePeer : public DaemonPeer {
public:
    static constexpr const char* kUser = "qvsockstest";
    static constexpr const char* kPassword = "qv-socks-pw";

    // Why dante cannot be used here ("" when it can): the program or the test account is
    // missing, or the password database cannot be read by this process.
    static std::string Missing();

    DantePeer();

    // Starts danted and waits until it accepts connections; false (see Diagnostics) when
    // it did not come up within the time.
    bool Start(int timeoutMs = 15000);
};

}  // namespace qvtest
