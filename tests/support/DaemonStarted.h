// The check a test makes before it uses a daemon peer (SquidPeer, TinyproxyPeer,
// DantePeer): a missing program or account fails the test with its reason rather than
// hiding the path it covers, and a daemon that did not come up fails it with its output.
//
// Threads: the test's own thread, as the peers themselves.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qvtest {

template <class Peer>
testing::AssertionResult Started(Peer& peer) {
    const std::string missing = Peer::Missing();
    if (!missing.empty()) {
        return testing::AssertionFailure() << missing;
    }
    if (!peer.Start()) {
        return testing::AssertionFailure() << "did not start:\n" << peer.Diagnostics();
    }
    return testing::AssertionSuccess();
}

}  // namespace qvtest
