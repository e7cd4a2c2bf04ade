// The built-in bitmap font of the surfaces: printable ASCII, 5 x 7 glyphs drawn in a
// 6 x 8 cell (one column and one row of spacing). Read-only data; any thread.
#pragma once

#include <cstdint>

namespace platform {
namespace font {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kCellWidth = 6;
constexpr int kCellHeight = 8;

// The glyph's rows, top first; bit (kGlyphWidth - 1) is the leftmost column. Characters
// outside printable ASCII are drawn as '?'.
const std::uint8_t* Glyph(char c);

}  // namespace font
}  // namespace platform
