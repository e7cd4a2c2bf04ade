/*
 * Serves the animated demo scene over one session. Each pass waits for an update request, picks
 * encodings from the client's current list and adds the cursor shape once. It advances the frame
 * only on incremental requests after the first full update, composes that frame and sends what
 * FrameUpdate finds changed against shown. shown is the copy of what the client has received, and
 * it carries state across passes.
 */
#include "tools/demo/DemoServe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "tools/demo/DemoScene.h"
#include "tools/demo/DemoUpdates.h"

namespace demo {
namespace {

using qvtest::RfbFramebufferModel;
using qvtest::RfbServerSession;
using qvtest::UpdateRect;
using Clock = std::chrono::steady_clock;

constexpr auto kFrameInterval = std::chrono::milliseconds(40);  // 25 frames a second

// Where the server's own pointer is in frame n, until the client moves its pointer.
UpdateRect CirclingPointer(long frame, int w, int h) {
    // 0.06 radians a frame gives one circle in about 105 frames, roughly four seconds at 25 frames
    // a second.
    const double a = frame * 0.06;
    const int px = static_cast<int>(w / 2 + std::cos(a) * w / 4);
    const int py = static_cast<int>(h / 2 + std::sin(a) * h / 4);
    return UpdateRect::PointerPos(static_cast<std::uint16_t>(std::clamp(px, 0, w - 1)),
                                  static_cast<std::uint16_t>(std::clamp(py, 0, h - 1)));
}

}  // namespace

long ServeDemo(RfbServerSession& session, long holdMs, long maxFrames) {
    // Each wait is capped at 500 ms, so the loop checks ClientGone and the deadline at least twice
    // a second.
    const auto deadline = Clock::now() + std::chrono::milliseconds(holdMs < 0 ? 0 : holdMs);
    auto remaining = [&]() -> int {
        if (holdMs < 0) {
            return 500;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 500)));
    };
    const int w = session.Model().Width(), h = session.Model().Height();
    const DemoScene scene(w, h);
    RfbFramebufferModel shown(w, h), next;
    long frame = 0;
    bool synced = false, shapeSent = false, clientPoints = false;
    auto nextFrameAt = Clock::now();
    while (!session.ClientGone() && (holdMs < 0 || Clock::now() < deadline) &&
           (maxFrames < 0 || frame < maxFrames)) {
        auto request = session.WaitForRequest(remaining());
        // Without a request nothing is sent; the loop only rechecks its stop conditions.
        if (!request) {
            continue;
        }
        const ClientChoice choice =
            ChooseEncodings(session.ClientEncodings(), session.ClientFormat());
        std::vector<UpdateRect> rects;
        if (!shapeSent && (choice.richCursor || choice.xCursor)) {
            const qvtest::RfbCursorShape arrow = qvtest::RfbCursorShape::Arrow();
            rects.push_back(choice.richCursor ? UpdateRect::RichCursor(arrow)
                                              : UpdateRect::XCursor(arrow));
            shapeSent = true;
        }
        std::optional<Move> move;
        // A non-incremental request, or the first update, sends the whole current frame without
        // advancing it.
        const bool everything = !request->incremental || !synced;
        if (!everything) {
            // nextFrameAt moves on by one interval but never falls behind the current time, so a
            // slow client does not get a burst of catch-up frames.
            std::this_thread::sleep_until(nextFrameAt);
            nextFrameAt = std::max(nextFrameAt + kFrameInterval, Clock::now());
            // The move runs from the window's place in the frame the client has to the frame about
            // to be composed, matching the CopyRect that FrameUpdate may send.
            move = Move{scene.WindowAt(frame), scene.WindowAt(frame + 1)};
            ++frame;
        }
        scene.Compose(frame, next);
        std::vector<UpdateRect> changes =
            FrameUpdate(shown, next, choice, scene.Photo(), move, everything);
        rects.insert(rects.end(), changes.begin(), changes.end());
        synced = true;
        if (choice.pointerPos && !clientPoints) {
            // A zero timeout only polls; once a pointer event is seen, the circling pointer stops
            // for good.
            clientPoints =
                session.WaitForMessage(qvtest::ClientMessageType::kPointerEvent, 0).has_value();
            if (!clientPoints) {
                rects.push_back(CirclingPointer(frame, w, h));
            }
        }
        qvtest::UpdateSendOptions options;
        // A zero request timeout stops SendUpdate from waiting for another request.
        options.requestTimeoutMs = 0;  // the request is already here
        session.SendUpdate(rects, options);
    }
    return frame;
}

}  // namespace demo
