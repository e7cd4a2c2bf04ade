/*
 * Chooses encodings and builds update rectangles for the demo server. ChooseEncodings reduces the
 * client's encoding list to a ClientChoice. FrameUpdate then turns the difference between shown,
 * what the client has, and next into a list of rectangles: first an optional CopyRect for the
 * moved window, then runs of changed 16-pixel tiles. Every rectangle is also applied to shown, so
 * shown stays equal to the client's screen for the next call.
 */
#include "tools/demo/DemoUpdates.h"

#include <algorithm>

namespace demo {
namespace {

namespace enc = qvtest::rfbenc;
using qvtest::UpdateRect;

constexpr int kTile = 16;
// Runs of tiles stay narrower than 256 pixels, so every encoding (CoRRE's one-byte
// sizes included) can carry any rectangle.
constexpr int kMaxRunTiles = 15;

bool IsPixelEncoding(std::int32_t e) {
    return e == enc::kRaw || e == enc::kRRE || e == enc::kCoRRE || e == enc::kHextile ||
           e == enc::kZlib || e == enc::kTight || e == enc::kZlibHex;
}

bool TileDiffers(const qvtest::RfbFramebufferModel& a, const qvtest::RfbFramebufferModel& b, int tx,
                 int ty) {
    // Tiles at the right and bottom edges are clipped to the screen.
    const int w = std::min(kTile, a.Width() - tx), h = std::min(kTile, a.Height() - ty);
    for (int y = ty; y < ty + h; ++y) {
        for (int x = tx; x < tx + w; ++x) {
            if (a.Pixel(x, y) != b.Pixel(x, y)) {
                return true;
            }
        }
    }
    return false;
}

bool FitsScreen(const SceneRect& r, int w, int h) {
    return r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= w && r.y + r.h <= h;
}

UpdateRect PixelRect(const qvtest::RfbFramebufferModel& next, const ClientChoice& choice,
                     bool inPhoto, int x, int y, int w, int h) {
    UpdateRect r = UpdateRect::Encoded(choice.encoding, static_cast<std::uint16_t>(x),
                                       static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(w),
                                       static_cast<std::uint16_t>(h));
    r.pixels = next.GetPixels(x, y, w, h);
    // JPEG is requested only for tiles inside the photo. The client's quality level q becomes 10 *
    // q + 5, for example level 3 gives 35.
    if (choice.encoding == enc::kTight && inPhoto && choice.jpegQuality >= 0) {
        r.params["type"] = 9;
        r.params["quality"] = 10 * choice.jpegQuality + 5;
    }
    return r;
}

}  // namespace

ClientChoice ChooseEncodings(const std::vector<std::int32_t>& encodings,
                             const qvtest::RfbPixelFormat& format) {
    ClientChoice choice;
    bool picked = false;
    for (std::int32_t e : encodings) {
        // The first pixel encoding in the client's list wins; the flags are collected from the
        // whole list.
        if (!picked && IsPixelEncoding(e)) {
            choice.encoding = e;
            picked = true;
        }
        choice.copyRect |= e == enc::kCopyRect;
        choice.richCursor |= e == enc::kRichCursor;
        choice.xCursor |= e == enc::kXCursor;
        choice.pointerPos |= e == enc::kPointerPos;
        // Entries from -32 to -23 give levels 0 to 9, and a later entry overrides an earlier one.
        if (e >= -32 && e <= -23) {
            choice.jpegQuality = e + 32;
        }
    }
    // JPEG carries 24-bit colour only.
    if (format.bitsPerPixel != 32 || !format.trueColour) {
        choice.jpegQuality = -1;
    }
    return choice;
}

std::vector<UpdateRect> FrameUpdate(qvtest::RfbFramebufferModel& shown,
                                    const qvtest::RfbFramebufferModel& next,
                                    const ClientChoice& choice, const SceneRect& photo,
                                    const std::optional<Move>& move, bool everything) {
    std::vector<UpdateRect> rects;
    const int w = next.Width(), h = next.Height();
    // A size change makes the old copy useless, so it is replaced and everything is sent.
    if (shown.Width() != w || shown.Height() != h) {
        shown = qvtest::RfbFramebufferModel(w, h);
        everything = true;
    }
    if (!everything && choice.copyRect && move && FitsScreen(move->from, w, h) &&
        FitsScreen(move->to, w, h) && (move->from.x != move->to.x || move->from.y != move->to.y)) {
        const Move& m = *move;
        rects.push_back(UpdateRect::CopyRect(
            static_cast<std::uint16_t>(m.to.x), static_cast<std::uint16_t>(m.to.y),
            static_cast<std::uint16_t>(m.to.w), static_cast<std::uint16_t>(m.to.h),
            static_cast<std::uint16_t>(m.from.x), static_cast<std::uint16_t>(m.from.y)));
        // The copy is applied to shown as well, so the tile comparison below only sends what the
        // copy did not already fix, such as the area the window uncovered.
        shown.CopyRect(m.to.x, m.to.y, m.to.w, m.to.h, m.from.x, m.from.y);
    }
    for (int ty = 0; ty < h; ty += kTile) {
        const int th = std::min(kTile, h - ty);
        for (int tx = 0; tx < w;) {
            if (!everything && !TileDiffers(shown, next, tx, ty)) {
                tx += kTile;
                continue;
            }
            // A run of differing tiles that are all inside or all outside the photo.
            const bool inPhoto = photo.Contains(tx, ty);
            int end = tx + kTile;
            // A run grows while the next tile also differs and stays on the same side of the photo
            // edge, up to 15 tiles (240 pixels).
            while (end < w && (end - tx) / kTile < kMaxRunTiles &&
                   photo.Contains(end, ty) == inPhoto &&
                   (everything || TileDiffers(shown, next, end, ty))) {
                end += kTile;
            }
            end = std::min(end, w);
            rects.push_back(PixelRect(next, choice, inPhoto, tx, ty, end - tx, th));
            // Storing the sent pixels in shown lets the next call compare against what the client
            // now shows.
            shown.PutPixels(tx, ty, end - tx, th, rects.back().pixels.value());
            tx = end;
        }
    }
    return rects;
}

}  // namespace demo
