/*
 * Builds an animated demo desktop. The constructor lays out the photo, ticker and window roaming
 * area, then paints everything static into base_ once. Compose copies base_ into the output for a
 * frame number and overlays the frame counter, the scrolling ticker and the drifting window, in
 * that order. Each overlay depends only on the frame number and the fixed layout, so any frame can
 * be composed at any time without earlier ones.
 */
#include "tools/demo/DemoScene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "tools/demo/DemoFont.h"

namespace demo {
namespace {

constexpr int kTopBar = 20;
constexpr std::uint32_t kTopBarColour = 0x202830;
constexpr std::uint32_t kTickerColour = 0x101418;
constexpr const char* kTickerText =
    "  Welcome to the qorview demo desktop - this line scrolls while the window drifts"
    " across the photo -  F8 opens the system menu  -";

// Clamping each channel to 0..255 lets callers add grain or shading without overflowing into the
// neighbouring channel.
std::uint32_t Rgb(int r, int g, int b) {
    auto clamp = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
    return (clamp(r) << 16) | (clamp(g) << 8) | clamp(b);
}

// A small, stable per-pixel hash: the photo's grain.
int Grain(int x, int y) {
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // h % 17 lies in 0..16, so the grain offset is between -8 and 8.
    return static_cast<int>(h % 17) - 8;
}

// Rounds down to a multiple of 16, for example 37 gives 32, so the photo lines up with the update
// tiles.
int AlignDown(int v) {
    return v / 16 * 16;
}

// A bounce between 0 and span: position t steps along a back-and-forth path.
int Bounce(long t, int span) {
    // A span of zero has no room to move and would make the modulo divide by zero.
    if (span <= 0) {
        return 0;
    }
    // For example, span 10 and t 13 give period 20 and p 13, which is past the span, so the result
    // is 20 - 13 = 7, on the way back.
    const long period = 2L * span;
    const long p = t % period;
    return static_cast<int>(p <= span ? p : period - p);
}

}  // namespace

// Each dimension is raised to at least 1, so every later size calculation sees a non-empty screen.
DemoScene::DemoScene(int width, int height) : base_(std::max(1, width), std::max(1, height)) {
    const int w = base_.Width(), h = base_.Height();
    // For 800 x 600: x = AlignDown(440) = 432, y = AlignDown(max(36, 75)) = 64, w = AlignDown(352)
    // = 352, h = AlignDown(min(270, 488)) = 256.
    photo_.x = AlignDown(w * 11 / 20);
    photo_.y = AlignDown(std::max(kTopBar + 16, h / 8));
    photo_.w = AlignDown(std::max(0, w - photo_.x - 16));
    photo_.h = AlignDown(std::max(0, std::min(h * 9 / 20, h - photo_.y - 48)));
    // The ticker is a 16-pixel strip starting 24 pixels above the bottom edge.
    ticker_ = {0, h - 24, w, 16};
    windowW_ = std::max(1, std::min(w / 3, 260));
    windowH_ = std::max(1, std::min(h / 3, 170));
    // roam_ holds the window's possible top-left corners. For 800 x 600 the window is 260 x 170,
    // the ticker is at y 576, and roam_ is {8, 28, 524, 370}, which keeps the window clear of the
    // top bar and the ticker.
    roam_ = {8, kTopBar + 8, std::max(0, w - 16 - windowW_),
             std::max(0, ticker_.y - 8 - kTopBar - 8 - windowH_)};
    // The background is drawn first so the photo covers the gradient; both go into base_ once and
    // never change.
    DrawBackground();
    DrawPhoto();
}

void DemoScene::DrawBackground() {
    const int w = base_.Width(), h = base_.Height();
    for (int y = 0; y < h; ++y) {
        // t runs from 0 at the top row to 255 at the bottom row, giving a vertical gradient.
        const int t = y * 255 / std::max(1, h - 1);
        base_.FillRect(0, y, w, 1, Rgb(20 + t / 8, 70 + t / 5, 110 - t / 4));
    }
    // A grid of small marks, as icons on a desktop would break up the background.
    for (int y = kTopBar + 24; y + 24 < h - 32; y += 64) {
        // The marks stop before the photo's left edge so that none of them sits under it.
        for (int x = 16; x + 32 < photo_.x; x += 64) {
            base_.FillRect(x, y, 32, 32, 0xE0E4E8);
            base_.FillRect(x + 4, y + 4, 24, 18, Rgb(60 + x % 120, 140, 200 - y % 100));
            DrawGlyphs(base_, x, y + 36, "ITEM", 0xFFFFFF);
        }
    }
    // The top bar and ticker strip are painted last so they cover any mark that reaches into them.
    base_.FillRect(0, 0, w, kTopBar, kTopBarColour);
    DrawGlyphs(base_, 8, 6, "qorview demo desktop", 0xF0F0F0);
    base_.FillRect(ticker_.x, ticker_.y, ticker_.w, ticker_.h, kTickerColour);
}

// Sky, hills and a sun, with grain: smooth and noisy at once, as a photograph is.
void DemoScene::DrawPhoto() {
    const SceneRect& p = photo_;
    for (int y = 0; y < p.h; ++y) {
        for (int x = 0; x < p.w; ++x) {
            // fx and fy are positions within the photo, from 0 up to just under 1.
            const double fx = static_cast<double>(x) / std::max(1, p.w);
            const double fy = static_cast<double>(y) / std::max(1, p.h);
            const double hill = 0.55 + 0.12 * std::sin(fx * 9.0) + 0.06 * std::sin(fx * 23.0 + 1);
            const double sunDist = std::hypot(fx - 0.75, (fy - 0.25) * 0.8);
            int r, g, b;
            // Pixels below the wavy hill line are ground, and the rest are sky.
            if (fy > hill) {
                const double shade = (fy - hill) * 2.0;
                r = static_cast<int>(40 + 60 * shade);
                g = static_cast<int>(120 - 40 * shade + 30 * std::sin(fx * 40.0));
                b = static_cast<int>(40 + 20 * shade);
            } else {
                r = static_cast<int>(90 + 120 * fy);
                g = static_cast<int>(150 + 70 * fy);
                b = static_cast<int>(235 - 30 * fy);
                // A disc with radius 0.08 around (0.75, 0.25) is the sun; the 0.8 factor makes it
                // slightly taller than wide.
                if (sunDist < 0.08) {
                    r = 255, g = 230, b = static_cast<int>(140 + 600 * sunDist);
                }
            }
            const int n = Grain(x, y);
            base_.SetPixel(p.x + x, p.y + y, Rgb(r + n, g + n, b + n));
        }
    }
}

SceneRect DemoScene::WindowAt(long frame) const {
    // The window moves 3 pixels a frame across and 2 down, so its two bounces have different
    // periods and the path does not simply retrace a diagonal.
    return {roam_.x + Bounce(frame * 3, roam_.w), roam_.y + Bounce(frame * 2, roam_.h), windowW_,
            windowH_};
}

void DemoScene::DrawWindow(qvtest::RfbFramebufferModel& out, const SceneRect& at) const {
    out.FillRect(at.x, at.y, at.w, at.h, 0x404850);
    out.FillRect(at.x + 1, at.y + 1, at.w - 2, 18, 0x3A78C8);
    DrawGlyphs(out, at.x + 6, at.y + 6, "Notes", 0xFFFFFF);
    out.FillRect(at.x + at.w - 16, at.y + 4, 11, 11, 0xD04040);
    DrawGlyphs(out, at.x + at.w - 13, at.y + 6, "x", 0xFFFFFF);
    out.FillRect(at.x + 1, at.y + 19, at.w - 2, at.h - 20, 0xFAFAF4);
    static const char* const kLines[] = {"Things to show:", "- scrolling text",  "- a photo",
                                         "- this window,",  "  moved by copies", "- a cursor"};
    int y = at.y + 26;
    for (const char* line : kLines) {
        // Lines stop once a glyph cell would cross the window's bottom border, so a small window
        // shows fewer lines.
        if (y + kGlyphCellHeight > at.y + at.h - 2) {
            break;
        }
        DrawGlyphs(out, at.x + 8, y, line, 0x202020);
        y += 12;
    }
}

void DemoScene::DrawTicker(long frame, qvtest::RfbFramebufferModel& out) const {
    const std::string text = kTickerText;
    const int span = GlyphTextWidth(text);
    // span is greater than zero because the ticker text is non-empty. The text moves 2 pixels a
    // frame and wraps after one full text width.
    const int offset = static_cast<int>((frame * 2) % span);
    out.FillRect(ticker_.x, ticker_.y, ticker_.w, ticker_.h, kTickerColour);
    // Copies are drawn every span pixels starting at -offset, so the strip stays filled as the
    // text wraps; DrawGlyphs clips the part left of the edge.
    for (int x = -offset; x < ticker_.w; x += span) {
        DrawGlyphs(out, x, ticker_.y + 4, text, 0xF0D060);
    }
}

void DemoScene::Compose(long frame, qvtest::RfbFramebufferModel& out) const {
    // The window is drawn last so it lies on top of the ticker and the counter.
    out = base_;
    const std::string counter = "frame " + std::to_string(frame);
    DrawGlyphs(out, Width() - GlyphTextWidth(counter) - 8, 6, counter, 0x90E090);
    DrawTicker(frame, out);
    DrawWindow(out, WindowAt(frame));
}

}  // namespace demo
