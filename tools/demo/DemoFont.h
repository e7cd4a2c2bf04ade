// A tiny built-in bitmap font for the demo desktop: 5 x 7 glyphs of printable ASCII in
// 6 x 8 cells, drawn into the demo server's framebuffer model.
//
// Threads: stateless; the glyph table is constant.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/RfbFramebufferModel.h"

namespace demo {

constexpr int kGlyphCellWidth = 6;
constexpr int kGlyphCellHeight = 8;

// Draws text with its top left at (x, y), each font pixel a scale x scale block, clipped
// to the model. Characters outside printable ASCII show as '?'.
void DrawGlyphs(qvtest::RfbFramebufferModel& canvas, int x, int y, const std::string& text,
                std::uint32_t rgb, int scale = 1);

// The width in pixels that DrawGlyphs takes for text.
int GlyphTextWidth(const std::string& text, int scale = 1);

}  // namespace demo
