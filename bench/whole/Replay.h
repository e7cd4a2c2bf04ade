// Serves one recording to one viewer over loopback, as the recorded server did: the
// recorded version banner, security type None as a u32 (the form the viewer reads for
// every version; for 3.8 then SecurityResult OK), the viewer's ClientInit read, then
// the 'S' blocks, one write each, as fast as the viewer takes them. What the viewer sends
// meanwhile is read (so it never blocks on a full socket) and kept for a check against
// the recording. At the recording's end the sending side is shut and the viewer's close
// awaited, so nothing the viewer has not read yet is lost to a reset.
//
// Threads: Serve runs on the caller's thread (or one the caller starts) and uses one
// more thread of its own for the viewer's side, joined before it returns.
#pragma once

#include <cstdint>
#include <string>

#include "bench/whole/Recording.h"

namespace wholebench {

struct ReplayResult {
    bool complete = false;  // every block went out and the viewer closed
    std::string error;
    std::string warning;  // the viewer asked for another format or other encodings
};

class ReplayServer {
public:
    explicit ReplayServer(const Recording& recording);
    ~ReplayServer();
    ReplayServer(const ReplayServer&) = delete;
    ReplayServer& operator=(const ReplayServer&) = delete;

    // 0 when no port could be had.
    std::uint16_t Port() const { return port_; }
    // Accepts one viewer within acceptMs and serves it to the end.
    ReplayResult Serve(int acceptMs);
    // Ends a Serve still waiting for its viewer (one that never came); any thread.
    void StopWaiting();

private:
    const Recording& recording_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace wholebench
