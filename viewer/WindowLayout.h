// Where a session's windows go, as plain arithmetic: the frame's size and place against
// the desktop work area, and inside it the scroll bars, the drawing window, the
// fit-to-window scale and the scroll position. Sizes come in, rectangles and the scale
// go out; ViewerWindows measures the windows, calls these and applies the result, and
// tests call them directly.
//
// Threads: none of their own; pure functions.
#pragma once

#include "platform/Window.h"

namespace viewer {

// The image size at scale num/den (den < 1 leaves the extent as it is); cut at a limit
// that keeps scroll arithmetic inside an int.
int ScaledExtent(int fbExtent, int num, int den);

struct FrameInput {
    platform::Rect workArea;  // screen coordinates
    int fbW = 0, fbH = 0;
    bool scaling = false;
    int scaleNum = 1, scaleDen = 1;
    // What the frame's caption and borders (and the scroll window's non-client parts)
    // add to an image of that size, over both sides together.
    int decorationW = 0, decorationH = 0;
    bool centre = false;
    // The frame's present normal (restored) rectangle; only read without centre.
    platform::Rect current;
};

struct FramePlacement {
    int imageW = 0, imageH = 0;  // the image at the present scale
    int frameW = 0, frameH = 0;
    platform::Rect normal;  // the frame's new normal position, screen coordinates
};

// The frame for an image: as large as an unscrolled view needs, cut to the work area
// (with room for the scroll bar the cut brings), centred or kept where it is but inside
// the work area's right and bottom edges.
FramePlacement PlaceFrame(const FrameInput& in);

struct LayoutInput {
    int clientW = 0, clientH = 0;  // the frame's client area
    // What the scroll window's border takes from its size, both sides together.
    int scrollBorderW = 0, scrollBorderH = 0;
    // A vertical bar's width and a horizontal bar's height, and whether each is shown.
    int barW = 0, barH = 0;
    bool hBarShown = false, vBarShown = false;
    int fbW = 0, fbH = 0;
    // The image size as it stands (SizeWindow's, or the last fit's).
    int imageW = 0, imageH = 0;
    int scrollX = 0, scrollY = 0;
    bool fitToWindow = false;
    bool minimised = false;
};

struct LayoutResult {
    // The scroll window, in the frame's client coordinates: one pixel beyond the client
    // area on every side, so its border is not seen.
    platform::Rect scrollWindow;
    // Whether the bars are set at all (a minimised frame in fit mode leaves them), and
    // how. Scroll mode decides them twice, first against the frame's client area and
    // then against what the scroll window keeps beside the first choice (one bar can
    // take the room that makes the other necessary); the windows follow both steps.
    bool setBars = false;
    bool firstHBar = false, firstVBar = false;
    bool hBar = false, vBar = false;
    // False when fit mode found no room (an empty client): nothing below applies.
    bool placed = false;
    // Fit mode, not minimised: the scale 100/scaleDen (not yet reduced).
    bool newScale = false;
    int scaleNum = 0, scaleDen = 0;
    int imageW = 0, imageH = 0;
    int viewW = 0, viewH = 0;
    int scrollX = 0, scrollY = 0;
    // The drawing window, in the scroll window's client coordinates.
    platform::Rect drawing;
};

LayoutResult ComputeLayout(const LayoutInput& in);

}  // namespace viewer
