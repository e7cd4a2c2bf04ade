// Painting the session's local image into the drawing window: where a paint reads the
// image and writes the window, unscaled or scaled, with the scroll position applied,
// and the drawing window's paint handler built on it.
//
// Threads: GUI thread. PaintGeometry and PaintFromImage are pure; PaintDrawingWindow
// takes the session's image lock for the whole copy, so it never reads the image while
// a decoder on the reader thread draws into it.
#pragma once

#include "platform/Window.h"

class ClientConnection;

namespace platform {
class Surface;
}

namespace viewer {

// Where a paint of the window rectangle `paint` reads the image and writes the window,
// at scale num/den (1/1 when unscaled) with the view scrolled to (scrollX, scrollY).
// Scaled, the rectangle is widened to whole blocks of num window pixels, so every block
// is drawn from its whole source block of den image pixels.
struct PaintBlocks {
    platform::Rect source;  // image pixels
    platform::Rect target;  // window pixels
};
PaintBlocks PaintGeometry(const platform::Rect& paint, bool scaled, int num, int den, int scrollX,
                          int scrollY);
// Copies what the window rectangle `paint` shows of image into target: a block copy
// unscaled (or at 1/1), a halftone stretch otherwise.
void PaintFromImage(const platform::Surface& image, platform::Surface& target,
                    const platform::Rect& paint, bool scaled, int num, int den, int scrollX,
                    int scrollY);

// The drawing window's paint handler: paints its update region from the session's
// image at the session's scale, the view scrolled to (scrollX, scrollY). Before the
// reader runs there is nothing to show, and the region is only validated.
void PaintDrawingWindow(platform::Window drawing, ClientConnection& session, int scrollX,
                        int scrollY);

}  // namespace viewer
