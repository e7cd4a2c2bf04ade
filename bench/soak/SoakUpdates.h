// What the soak server sends a viewer, frame after frame: every update carries one
// rectangle in each image encoding the viewer decodes (Raw, CopyRect, RRE, CoRRE, Hextile,
// Zlib, ZlibHex, Tight picking fill/palette/copy itself, Tight with the gradient filter,
// Tight JPEG), each over content that suits it and changes every frame; now and then a
// whole-screen rectangle, a new cursor shape, a pointer position and a new desktop size, so
// that a long run also goes through the viewer's larger allocations again and again.
//
// Threads: stateless; called on a connection's sending thread, which alone draws into the
// session's model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/RfbEncoders.h"
#include "tests/support/RfbFramebufferModel.h"

namespace soak {

// How often the occasional rectangles come, in frames.
struct SoakRhythm {
    long fullScreenEvery = 50;
    long cursorEvery = 30;
    long resizeEvery = 3000;  // 0: never
};

// Draws frame n into model (whose size is the desktop's now) and returns the rectangles
// that carry it; a new size is a frame of its own (a viewer reads nothing after it).
std::vector<qvtest::UpdateRect> SoakFrame(qvtest::RfbFramebufferModel& model, long n,
                                          const SoakRhythm& rhythm, int baseWidth, int baseHeight);

// The server's clipboard text number n: lines of varying length, now and then a long one.
std::string SoakCutText(long n);

}  // namespace soak
