// A real HTTP proxy for tests: the system's squid, started on a free loopback port with a
// configuration and working directory of its own that demand NTLM through squid's
// ntlm_fake_auth helper (which accepts any user and password once the NTLM messages
// themselves are sound). Nothing outside the temporary directory is written and nothing
// beyond loopback is listened on. The destructor stops squid and its helpers.
//
// Threads: create, use and destroy it on the test's own thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/TempDir.h"

namespace qvtest {

class SquidPeer {
public:
    // Why squid cannot be used here ("" when it can): the program or its NTLM helper is
    // not installed.
    static std::string Missing();

    SquidPeer();
    ~SquidPeer();
    SquidPeer(const SquidPeer&) = delete;
    SquidPeer& operator=(const SquidPeer&) = delete;

    // Starts squid and waits until it accepts connections; false (see Diagnostics) when
    // it did not come up within the time.
    bool Start(int timeoutMs = 20000);
    void Stop();

    std::uint16_t Port() const { return port_; }
    // squid's own log and output, for a failed test's message.
    std::string Diagnostics() const;

private:
    TempDir dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace qvtest
