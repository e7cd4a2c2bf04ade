// A real HTTP proxy with Basic authentication for tests: the system's tinyproxy, run in the
// foreground on a free loopback port with a configuration of its own that admits only
// 127.0.0.1 and only the one user and password given. Its configuration, pid file and
// log stay in a temporary directory; it connects to nothing beyond loopback unless a test
// asks it to. The destructor stops it.
//
// Threads: create, use and destroy it on the test's own thread.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/DaemonProcess.h"

namespace qvtest {

class TinyproxyPeer : public DaemonPeer {
public:
    static constexpr const char* kUser = "qvproxy";
    static constexpr const char* kPassword = "qv-proxy-pw";

    // Why tinyproxy cannot be used here ("" when it can): the program is not installed.
    static std::string Missing();

    explicit TinyproxyPeer(std::string user = kUser, std::string password = kPassword);

    // Starts tinyproxy and waits until it accepts connections; false (see Diagnostics)
    // when it did not come up within the time.
    bool Start(int timeoutMs = 10000);

    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }

private:
    std::string user_;
    std::string password_;
};

}  // namespace qvtest
