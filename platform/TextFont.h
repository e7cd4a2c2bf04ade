// Fonts as the program names them (face, height, weight) and text measurement. A font is
// a handle to a description; the presenter measures and draws with the nearest font the
// desktop has (docs/fonts.md gives the mapping), the headless presenter with fixed,
// deterministic metrics so that layouts in tests do not depend on the machine.
//
// Threads: any thread. The handles live in a table of their own, guarded by its own
// mutex; measuring asks the presenter without any platform lock held.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using Font = std::uint32_t;  // 0 means none
constexpr Font kNoFont = 0;

enum FontWeight : int { FW_NORMAL = 400, FW_BOLD = 700 };

// What a font handle stands for. height > 0 is the cell height in pixels (ascent plus
// descent), height < 0 the character height without internal leading, 0 the face's
// default; both as the program's own font calls give them.
struct FontSpec {
    std::string face;
    int height = 0;
    int weight = FW_NORMAL;
    bool operator==(const FontSpec& other) const {
        return face == other.face && height == other.height && weight == other.weight;
    }
    bool operator!=(const FontSpec& other) const { return !(*this == other); }
};

// The font controls use until they are given another (WM_SETFONT), and the one dialog
// templates fall back to: "MS Sans Serif" at 8 points.
FontSpec DefaultGuiFont();

// Creates a font handle (never fails: an unknown face maps to a present one when used).
Font CreateFont(int height, int weight, const std::string& face);
// Frees it; false for an unknown handle. Windows still using it keep its description.
bool DeleteFont(Font font);
// The description behind a handle; DefaultGuiFont() for kNoFont or an unknown handle.
FontSpec GetFontSpec(Font font);

struct TextExtent {
    int width = 0;
    int height = 0;
};
// The size of text on one line in the font (height: the font's cell height, also for
// empty text). Text is the program's Latin-1.
TextExtent MeasureText(const FontSpec& font, const std::string& text);

// Points to pixels at the desktop's 96 dots per inch, as a character height (negative).
int PointsToHeight(int points);

}  // namespace platform
