// One connection of the demo server: the animated desktop of tools/demo/DemoScene.h sent
// in answer to the client's update requests, the next frame at most every 40 ms (25 a
// second), only what changed since the client's last update, in the encodings the client
// asks for (tools/demo/DemoUpdates.h), with the cursor shape and, until the client moves
// its own pointer, a server pointer that circles the screen.
//
// Threads: runs on the connection's thread (the session's sending thread).
#pragma once

#include "tests/support/RfbScript.h"

namespace demo {

// Serves until the client hangs up, the session stops, holdMs (when not negative) has
// passed, or frame maxFrames (when not negative) has been sent. Returns the number of
// the last frame sent (DemoScene::Compose).
long ServeDemo(qvtest::RfbServerSession& session, long holdMs, long maxFrames = -1);

}  // namespace demo
