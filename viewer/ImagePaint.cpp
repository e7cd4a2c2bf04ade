#include "viewer/ImagePaint.h"

#include <algorithm>
#include <climits>

#include "log/ViewerLog.h"
#include "platform/Surface.h"
#include "platform/Sync.h"
#include "rfb/ClientConnection.h"
#include "viewer/Rounding.h"

namespace viewer {

using platform::Rect;

PaintBlocks PaintGeometry(const Rect& p, bool scaled, int scaleNum, int scaleDen, int scrollX,
                          int scrollY) {
    const long long sx = scrollX;
    const long long sy = scrollY;
    auto toInt = [](long long v) {
        return static_cast<int>(std::clamp<long long>(v, INT_MIN / 2, INT_MAX / 2));
    };
    PaintBlocks blocks;
    if (!scaled || scaleNum < 1 || scaleDen < 1) {
        blocks.target = p;
        blocks.source =
            Rect{toInt(p.left + sx), toInt(p.top + sy), toInt(p.right + sx), toInt(p.bottom + sy)};
        return blocks;
    }
    const long long num = scaleNum;
    const long long den = scaleDen;
    const long long left = num * FloorDiv(sx + p.left, num) - sx;
    const long long right = num * CeilDiv(sx + p.right, num) - sx;
    const long long top = num * FloorDiv(sy + p.top, num) - sy;
    const long long bottom = num * CeilDiv(sy + p.bottom, num) - sy;
    // Integer divisions after the multiplications, in this order.
    const long long srcX = den * (left + sx) / num;
    const long long srcY = den * (top + sy) / num;
    const long long srcW = (right - left) * den / num;
    const long long srcH = den * (bottom - top) / num;
    blocks.target = Rect{toInt(left), toInt(top), toInt(right), toInt(bottom)};
    blocks.source = Rect{toInt(srcX), toInt(srcY), toInt(srcX + srcW), toInt(srcY + srcH)};
    return blocks;
}

void PaintFromImage(const platform::Surface& image, platform::Surface& target, const Rect& paint,
                    bool scaled, int num, int den, int scrollX, int scrollY) {
    const PaintBlocks b = PaintGeometry(paint, scaled, num, den, scrollX, scrollY);
    if (!scaled || num == den) {
        // 1/1 averages single pixels: the same result as a copy, at a copy's cost.
        target.Blit(image, b.source.left, b.source.top, b.target.Width(), b.target.Height(),
                    b.target.left, b.target.top);
    } else {
        target.StretchHalftone(image, b.source, b.target);
    }
}

void PaintDrawingWindow(platform::Window drawing, ClientConnection& session, int scrollX,
                        int scrollY) {
    if (drawing == platform::kNoWindow) {
        return;
    }
    if (!session.HasImage() || !session.IsConnected()) {
        // Nothing to show yet; validating keeps the queue from repeating the paint
        // until the reader starts (its start invalidates everything again).
        platform::PaintStruct ps;
        platform::BeginPaint(drawing, ps);
        platform::EndPaint(drawing, ps);
        return;
    }
    omni_mutex_lock lock(session.ImageLock());
    const ViewerOptions& options = session.Options();
    platform::PaintStruct ps;
    platform::BeginPaint(drawing, ps);
    platform::Surface* target = platform::GetWindowSurface(drawing);
    if (!ps.paint.Empty()) {
        if (target == nullptr) {
            TheViewerLog().Print(0, "Blit error %d\n", 0);
        } else if (!options.scaling) {
            // Only what changed: far-apart updates do not copy what lies between them.
            for (const Rect& r : ps.rects) {
                PaintFromImage(session.Image(), *target, r, false, 1, 1, scrollX, scrollY);
            }
        } else {
            // Scaled blocks snap to the scale's grid, so one stretch over the bounding box
            // keeps the result exactly as it always was.
            PaintFromImage(session.Image(), *target, ps.paint, true, options.scaleNum,
                           options.scaleDen, scrollX, scrollY);
        }
    }
    platform::EndPaint(drawing, ps);
}

}  // namespace viewer
