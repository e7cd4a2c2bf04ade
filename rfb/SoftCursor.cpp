// The soft cursor: the server's pointer shape drawn into the local image at the pointer
// position, with the pixels under it saved so that rectangle updates never draw over a
// stale cursor and the cursor never leaves a trail.
//
// Lock order: cursorLock, then imageLock. Every function here that touches pixels runs
// with cursorLock held and takes imageLock inside it.
#include <algorithm>
#include <cstring>

#include "encodings/CursorShape.h"
#include "log/ViewerLog.h"
#include "rfb/ClientConnection.h"
#include "rfb/SessionParts.h"

namespace {

ViewerLog& Log() {
    return TheViewerLog();
}

}  // namespace

// Replaces the cursor shape, taking the old one off the image first. An empty shape leaves no
// cursor. An ignored shape is skipped on the wire so that the next rectangle header is read in
// place. The hotspot comes from the rectangle's x and y, kept inside the shape: a 16x16 shape with
// x 20 gets hotX 15.
void ClientConnection::DecodeCursorShape(const RectHeader& rect) {
    Log().Print(6, "Receiving cursor shape update, cursor %dx%d\n", rect.w, rect.h);
    FreeCursorShape();
    if (std::uint64_t{rect.w} * rect.h == 0) {
        return;
    }
    SessionReader reader(*this);
    if (options.ignoreShapeUpdates) {
        reader.Skip(encodings::CursorBodyBytes(rect.encoding, rect.w, rect.h, bytesPerPixel));
        return;
    }
    // Checked before any body is read or stored. The product is taken in 64 bits, so two u16 sizes
    // cannot overflow it.
    if (std::uint64_t{rect.w} * rect.h > kMaxCursorPixels) {
        Log().Print(0, "Cursor shape %dx%d is larger than the limit of %llu pixels\n", rect.w,
                    rect.h, static_cast<unsigned long long>(kMaxCursorPixels));
        throw WarningException("Cursor shape too large.");
    }
    encodings::CursorShape shape =
        encodings::ReadCursorShape(reader, converter, rect, kMaxCursorPixels);

    omni_mutex_lock lock(cursorLock);
    cursorWidth = shape.width;
    cursorHeight = shape.height;
    hotX = std::min<int>(rect.x, cursorWidth - 1);
    hotY = std::min<int>(rect.y, cursorHeight - 1);
    cursorColours = std::move(shape.colours);
    cursorMask = std::move(shape.mask);
    // saveUnder holds a full shape-sized block with a row stride of cursorWidth, even when part of
    // the cursor lies off the image.
    saveUnder.assign(static_cast<std::size_t>(cursorWidth) * cursorHeight, 0);
    SaveUnderCursor();
    DrawCursor();
    cursorHidden = false;
    lockSet = false;
    cursorSet = true;
}

// Clamps the position into the framebuffer: with a width of 1024, x 2000 becomes 1023; with a
// width of 0, the max keeps x at 0.
void ClientConnection::DecodePointerPosition(const RectHeader& rect) {
    MoveCursor(std::max(0, std::min<int>(rect.x, fbWidth - 1)),
               std::max(0, std::min<int>(rect.y, fbHeight - 1)));
}

// Grows lockArea to cover each rectangle about to be drawn, until RedrawCursor. Hiding
// (10,10)-(20,20) and then (50,0)-(55,5) gives (10,0)-(55,20). The cursor comes off only if it
// overlaps that area, so updates elsewhere leave it on screen.
void ClientConnection::HideCursorOver(int x, int y, int w, int h) {
    omni_mutex_lock lock(cursorLock);
    if (!cursorSet) {
        return;
    }
    const platform::Rect area{x, y, x + w, y + h};
    if (lockSet) {
        lockArea.left = std::min(lockArea.left, area.left);
        lockArea.top = std::min(lockArea.top, area.top);
        lockArea.right = std::max(lockArea.right, area.right);
        lockArea.bottom = std::max(lockArea.bottom, area.bottom);
    } else {
        lockArea = area;
        lockSet = true;
    }
    if (!cursorHidden && CursorOverlapsLock()) {
        RestoreUnderCursor();
        cursorHidden = true;
    }
}

// Ends the lock area after a rectangle is decoded. A cursor hidden for that rectangle is saved and
// drawn again over the new pixels.
void ClientConnection::RedrawCursor() {
    omni_mutex_lock lock(cursorLock);
    if (!cursorSet) {
        return;
    }
    if (cursorHidden) {
        SaveUnderCursor();
        DrawCursor();
        cursorHidden = false;
    }
    lockSet = false;
}

void ClientConnection::MoveCursor(int x, int y) {
    // Far outside any framebuffer is as good as anywhere there, and keeps the cursor's
    // edges within int.
    x = std::clamp(x, -(1 << 20), 1 << 20);
    y = std::clamp(y, -(1 << 20), 1 << 20);
    omni_mutex_lock lock(cursorLock);
    // The cursor comes off at its old position before the move.
    if (cursorSet && !cursorHidden) {
        RestoreUnderCursor();
        cursorHidden = true;
    }
    cursorX = x;
    cursorY = y;
    // It is drawn at the new position unless that overlaps a rectangle still being drawn; in that
    // case RedrawCursor draws it once the rectangle is done.
    if (cursorSet && (!lockSet || !CursorOverlapsLock())) {
        SaveUnderCursor();
        DrawCursor();
        cursorHidden = false;
    }
}

void ClientConnection::FreeCursorShape() {
    omni_mutex_lock lock(cursorLock);
    if (!cursorSet) {
        return;
    }
    if (!cursorHidden) {
        RestoreUnderCursor();
    }
    cursorHidden = true;
    cursorColours = {};
    cursorMask = {};
    saveUnder = {};
    cursorSet = false;
}

// Unlike FreeCursorShape, nothing is restored here, because the old save-under belonged to the
// image that was replaced.
void ClientConnection::CursorImageReplaced() {
    // cursorLock held. The new image has no cursor in it: draw it afresh.
    if (!cursorSet) {
        return;
    }
    SaveUnderCursor();
    DrawCursor();
    cursorHidden = false;
    lockSet = false;
}

// The rectangles are half-open: a 16-wide cursor with its left at 0 covers up to x 15, so it does
// not overlap a lock area starting at 16.
bool ClientConnection::CursorOverlapsLock() const {
    const int left = cursorX - hotX;
    const int top = cursorY - hotY;
    return lockArea.left < left + cursorWidth && lockArea.top < top + cursorHeight &&
           left < lockArea.right && top < lockArea.bottom;
}

platform::Rect ClientConnection::CursorScreenRect() const {
    // The corner is computed in 64 bits before ClipToArea, with the image's size as the area.
    return encodings::ClipToArea(std::int64_t{cursorX} - hotX, std::int64_t{cursorY} - hotY,
                                 cursorWidth, cursorHeight, image.Width(), image.Height());
}

void ClientConnection::SaveUnderCursor() {
    omni_mutex_lock lock(imageLock);
    savedRect = CursorScreenRect();
    // Only the part of the cursor that lies on the image is saved; image row y goes to row y -
    // savedRect.top of saveUnder.
    const std::size_t bytes =
        static_cast<std::size_t>(savedRect.Width()) * sizeof(platform::Colour);
    for (int y = savedRect.top; y < savedRect.bottom; ++y) {
        std::memcpy(&saveUnder[static_cast<std::size_t>(y - savedRect.top) * cursorWidth],
                    image.Row(y) + savedRect.left, bytes);
    }
}

void ClientConnection::RestoreUnderCursor() {
    omni_mutex_lock lock(imageLock);
    // The saved block goes back where it came from, as far as the image still reaches.
    const platform::Rect r =
        encodings::ClipToArea(savedRect.left, savedRect.top, savedRect.Width(), savedRect.Height(),
                              image.Width(), image.Height());
    const std::size_t bytes = static_cast<std::size_t>(r.Width()) * sizeof(platform::Colour);
    // Within each saved row, columns start at r.left - savedRect.left.
    for (int y = r.top; y < r.bottom; ++y) {
        std::memcpy(image.Row(y) + r.left,
                    &saveUnder[static_cast<std::size_t>(y - savedRect.top) * cursorWidth +
                               (r.left - savedRect.left)],
                    bytes);
    }
    InvalidateImageRect(r.left, r.top, r.right, r.bottom);
}

// Writes only the shape pixels whose mask is set, so the rest of the block keeps the image's
// pixels. Indexes run from the unclipped cursor corner: with the cursor's left edge at -3, image
// column 0 reads shape column 3.
void ClientConnection::DrawCursor() {
    omni_mutex_lock lock(imageLock);
    const platform::Rect r = CursorScreenRect();
    const int left = cursorX - hotX;
    const int top = cursorY - hotY;
    for (int y = r.top; y < r.bottom; ++y) {
        const std::size_t rowStart = static_cast<std::size_t>(y - top) * cursorWidth;
        platform::Colour* out = image.Row(y);
        for (int x = r.left; x < r.right; ++x) {
            const std::size_t i = rowStart + (x - left);
            if (cursorMask[i]) {
                out[x] = cursorColours[i];
            }
        }
    }
    InvalidateImageRect(r.left, r.top, r.right, r.bottom);
}
