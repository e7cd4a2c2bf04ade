// Hostile servers: one scripted misbehaviour per class of fault that clients of this
// protocol have shown against servers they do not control (lengths that wrap, counts whose
// product overflows, sizes that ask for gigabytes, sources outside the image, corrupt or
// restarted compressed streams, bytes of no known message). Each case is a server
// configuration (for faults in the handshake) and a script run after ServerInit, and the
// text the viewer's log must hold once it has dealt with it. Every script ends by letting
// the viewer go: either the viewer ends the session itself, or the server hangs up after
// the hostile bytes, so a viewer that copes ends by itself in every case.
//
// Threads: the scripts run on the test server's connection thread (tests/support/RfbScript.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/RfbScript.h"

namespace qvtest {

struct HostileCase {
    std::string name;  // letters, digits and underscores (a test name)
    // What the viewer's log must contain afterwards: the line that names the fault, or for
    // input that is harmless once handled, the line that shows the stream stayed in step.
    std::string logText;
    // holdMs left unset becomes 0: the server hangs up when the script returns.
    RfbServerConfig config;
    RfbScript script;  // after ServerInit; may be empty
};

// Every case. The viewer is expected to ask for the server's own 32-bit format.
std::vector<HostileCase> HostileCases();

// The title a case sends after harmless hostile input, to show the viewer read on in step.
constexpr const char* kInStepTitle = "still in step";

// FramebufferUpdate header with `count` rectangles, followed by `rects` as they are.
std::string HostileUpdate(std::uint16_t count, const std::string& rects);

}  // namespace qvtest
