// A real HTTP proxy for tests: the system's squid, started on a free loopback port with a
// configuration and working directory of its own that demand NTLM through squid's
// ntlm_fake_auth helper (which accepts any user and password once the NTLM messages
// themselves are sound). Nothing outside the temporary directory is written and nothing
// beyond loopback is listened on. The destructor stops squid and its helpers.
//
// Threads: create, use and destroy it on the test's own thread.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/DaemonProcess.h"

namespace qvtest {

class SquidPeer : public DaemonPeer {
public:
    // Why squid cannot be used here ("" when it can): the program or its NTLM helper is
    // not installed.
    static std::string Missing();

    SquidPeer();

    // Starts squid and waits until it accepts connections; false (see Diagnostics) when
    // it did not come up within the time.
    bool Start(int timeoutMs = 20000);
};

}  // namespace qvtest
