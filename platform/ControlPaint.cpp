// The standard controls' own pictures: what a headless screenshot shows of them, drawn
// with the surfaces' built-in bitmap font (the Qt presenter shows real widgets instead).
// Owner thread only, as every painter.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "platform/Font.h"
#include "platform/Paint.h"
#include "platform/Surface.h"
#include "platform/WindowModel.h"

namespace platform {
namespace detail {

namespace {

constexpr Colour kFace = 0xF0F0F0;
constexpr Colour kText = 0x000000;
constexpr Colour kGreyText = 0x808080;
constexpr Colour kEdge = 0x7A7A7A;
constexpr Colour kDefaultEdge = 0x0078D7;
constexpr Colour kWhite = 0xFFFFFF;
constexpr Colour kBar = 0x06B025;
// The step between lines is the font cell height plus two pixels of spacing.
constexpr int kLineHeight = font::kCellHeight + 2;
constexpr int kMargin = 2;
constexpr int kCheckBox = 10;

int TextWidth(const std::string& text) {
    // The count is capped at 10000 characters, so multiplying by the cell width stays within int
    // for text of any length.
    return static_cast<int>(std::min<std::size_t>(text.size(), 10000)) * font::kCellWidth;
}

// One line at (x, y), clipped to the surface.
void DrawLine(Surface& surface, int x, int y, const std::string& text, Colour colour) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The x position is computed in long long; glyphs wholly left of the surface are skipped,
        // and drawing stops at the first glyph that starts past the right edge.
        const long long gx = x + static_cast<long long>(i) * font::kCellWidth;
        if (gx >= surface.Width()) {
            break;
        }
        if (gx + font::kCellWidth <= 0) {
            continue;
        }
        const std::uint8_t* glyph = font::Glyph(text[i]);
        for (int r = 0; r < font::kGlyphHeight; ++r) {
            for (int c = 0; c < font::kGlyphWidth; ++c) {
                // Each glyph row is a bitmask whose leftmost pixel is bit kGlyphWidth-1; with a
                // width of 8, column 0 tests 0x80.
                if (glyph[r] & (1u << (font::kGlyphWidth - 1 - c))) {
                    surface.SetPixel(static_cast<int>(gx) + c, y + r, colour);
                }
            }
        }
    }
}

void Frame(Surface& surface, const Rect& r, Colour colour, int thickness) {
    for (int t = 0; t < thickness; ++t) {
        // Each pass draws one ring of four one-pixel strips inset by t, so a thickness of 2 draws
        // two nested rings.
        surface.Fill(Rect{r.left + t, r.top + t, r.right - t, r.top + t + 1}, colour);
        surface.Fill(Rect{r.left + t, r.bottom - t - 1, r.right - t, r.bottom - t}, colour);
        surface.Fill(Rect{r.left + t, r.top + t, r.left + t + 1, r.bottom - t}, colour);
        surface.Fill(Rect{r.right - t - 1, r.top + t, r.right - t, r.bottom - t}, colour);
    }
}

std::vector<std::string> Lines(const std::string& text) {
    // Starting with one empty line makes "" yield one line and "a\n" yield two; CR is dropped, so
    // CRLF splits like LF.
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n') {
            lines.emplace_back();
        } else if (c != '\r') {
            lines.back() += c;
        }
    }
    return lines;
}

void DrawStatic(Surface& s, const WindowInfo& info, Colour text) {
    s.Fill(Rect{0, 0, s.Width(), s.Height()}, kFace);
    int y = 0;
    for (const std::string& line : Lines(info.text)) {
        int x = 0;
        // The low two style bits choose the alignment. A 100-pixel surface with 40-pixel text
        // centres at x = 30; wider text gives a negative x, and DrawLine skips its off-left
        // glyphs.
        if ((info.style & 0x3) == SS_CENTER) {
            x = (s.Width() - TextWidth(line)) / 2;
        } else if ((info.style & 0x3) == SS_RIGHT) {
            x = s.Width() - TextWidth(line);
        }
        DrawLine(s, x, y, line, text);
        y += kLineHeight;
    }
}

void DrawButton(Surface& s, const WindowInfo& info, Colour text) {
    s.Fill(Rect{0, 0, s.Width(), s.Height()}, kFace);
    const std::uint32_t type = info.style & BS_TYPEMASK;
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
        // The box is centred vertically; the check draws both diagonals for i from 2 to 7,
        // crossing as an X.
        const int top = (s.Height() - kCheckBox) / 2;
        const Rect box{0, top, kCheckBox, top + kCheckBox};
        s.Fill(box, kWhite);
        Frame(s, box, kEdge, 1);
        if (info.control.check == BST_CHECKED) {
            for (int i = 2; i < kCheckBox - 2; ++i) {
                s.SetPixel(i, top + i, kText);
                s.SetPixel(kCheckBox - 1 - i, top + i, kText);
            }
        }
        // The label starts four pixels right of the box.
        DrawLine(s, kCheckBox + 4, (s.Height() - font::kGlyphHeight) / 2, info.text, text);
        return;
    }
    // A default push button gets a two-pixel kDefaultEdge frame; every other kind gets a one-pixel
    // kEdge frame.
    Frame(s, Rect{0, 0, s.Width(), s.Height()}, type == BS_DEFPUSHBUTTON ? kDefaultEdge : kEdge,
          type == BS_DEFPUSHBUTTON ? 2 : 1);
    DrawLine(s, (s.Width() - TextWidth(info.text)) / 2, (s.Height() - font::kGlyphHeight) / 2,
             info.text, text);
}

void DrawEdit(Surface& s, const WindowInfo& info, Colour text) {
    s.Fill(Rect{0, 0, s.Width(), s.Height()}, kWhite);
    // A password shows as bullets, one per byte, never as itself.
    const std::string shown =
        (info.style & ES_PASSWORD) ? std::string(info.text.size(), '*') : info.text;
    if (!(info.style & ES_MULTILINE)) {
        int x = kMargin;
        // With a width of 100, a margin of 2 and 150-pixel text, x = 100-2-150 = -52: the start is
        // clipped and the end stays visible.
        if ((info.style & ES_AUTOHSCROLL) && TextWidth(shown) > s.Width() - 2 * kMargin) {
            x = s.Width() - kMargin - TextWidth(shown);  // the end, where the caret is
        }
        DrawLine(s, x, (s.Height() - font::kGlyphHeight) / 2, shown, text);
        return;
    }
    const std::vector<std::string> lines = Lines(shown);
    // At least one line is taken to fit, even on a surface shorter than a line.
    const std::size_t fit = static_cast<std::size_t>(std::max(1, s.Height() / kLineHeight));
    std::size_t first = 0;
    if ((info.style & ES_AUTOVSCROLL) && lines.size() > fit) {
        first = lines.size() - fit;  // the newest lines, as an auto-scrolling log shows them
    }
    int y = kMargin;
    for (std::size_t i = first; i < lines.size() && y < s.Height(); ++i) {
        DrawLine(s, kMargin, y, lines[i], text);
        y += kLineHeight;
    }
}

void DrawProgress(Surface& s, const WindowInfo& info) {
    s.Fill(Rect{0, 0, s.Width(), s.Height()}, kFace);
    Frame(s, Rect{0, 0, s.Width(), s.Height()}, kEdge, 1);
    const ControlState& c = info.control;
    // Only a non-empty range is filled; an empty or inverted one leaves just the frame.
    if (c.rangeMax > c.rangeMin) {
        const long long inner = std::max(0, s.Width() - 2);
        // Width 102 gives inner 100; with range 0 to 200 and position 50, filled = 100*50/200 = 25
        // pixels.
        const long long filled = inner * (c.position - c.rangeMin) / (c.rangeMax - c.rangeMin);
        s.Fill(Rect{1, 1, 1 + static_cast<int>(filled), s.Height() - 1}, kBar);
    }
}

}  // namespace

void PaintControl(Window window) {
    PaintStruct ps;
    // EndPaint is reached on every path, so each BeginPaint is matched even when nothing is drawn.
    BeginPaint(window, ps);
    WindowInfo info;
    Surface* surface = GetWindowSurface(window);
    if (surface != nullptr && !surface->Empty() && GetWindowInfo(window, info)) {
        // Disabled controls draw their text grey; the progress bar has no text and ignores this.
        const Colour text = (info.style & WS_DISABLED) ? kGreyText : kText;
        switch (info.control.kind) {
            case ControlKind::kStatic:
                DrawStatic(*surface, info, text);
                break;
            case ControlKind::kButton:
                DrawButton(*surface, info, text);
                break;
            case ControlKind::kEdit:
                DrawEdit(*surface, info, text);
                break;
            case ControlKind::kProgress:
                DrawProgress(*surface, info);
                break;
            // A window that is no standard control keeps its surface as it was.
            case ControlKind::kNone:
                break;
        }
    }
    EndPaint(window, ps);
}

}  // namespace detail
}  // namespace platform
