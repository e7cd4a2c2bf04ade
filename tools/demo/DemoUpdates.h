// What the demo server sends: the encodings it uses for a client (taken from the client's
// SetEncodings list, the client's preference first) and the rectangles that take what a
// client shows to the next frame of the scene, changed regions only.
//
// Threads: stateless; called on a connection's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/RfbEncoders.h"
#include "tests/support/RfbFramebufferModel.h"
#include "tools/demo/DemoScene.h"

namespace demo {

struct ClientChoice {
    std::int32_t encoding = qvtest::rfbenc::kRaw;  // for every pixel rectangle
    bool copyRect = false;
    bool richCursor = false;
    bool xCursor = false;
    bool pointerPos = false;
    int jpegQuality = -1;  // 0 to 9 when the client asked for JPEG and can take it
};

ClientChoice ChooseEncodings(const std::vector<std::int32_t>& encodings,
                             const qvtest::RfbPixelFormat& format);

// A block that moved between two frames (the drifting window), sent as a copy when the
// client takes CopyRect.
struct Move {
    SceneRect from;
    SceneRect to;
};

// The rectangles that take `shown` (what the client has now) to `next`, which must have
// the same size; `shown` is updated to what the client will have. Without `everything`
// only the 16 x 16 tiles that differ are sent.
std::vector<qvtest::UpdateRect> FrameUpdate(qvtest::RfbFramebufferModel& shown,
                                            const qvtest::RfbFramebufferModel& next,
                                            const ClientChoice& choice, const SceneRect& photo,
                                            const std::optional<Move>& move, bool everything);

}  // namespace demo
