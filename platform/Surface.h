// Drawing surfaces: 32-bit pixels in memory (0x00RRGGBB), any size. The local image
// of a session and every window's content are surfaces. Every operation is clipped to
// the surface, so none can write outside it.
//
// Threads: a surface has no lock of its own; its owner guards it (the session's
// image lock for the local image, the window's owner thread for a window surface).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Window.h"

namespace platform {

using Colour = std::uint32_t;  // 0x00RRGGBB

// The program's colour references are 0x02BBGGRR (palette-relative); surfaces hold
// 0x00RRGGBB. Conversion happens here, at the surface boundary.
constexpr Colour ColourFromRef(std::uint32_t ref) {
    return ((ref & 0xFFu) << 16) | (ref & 0xFF00u) | ((ref >> 16) & 0xFFu);
}
constexpr std::uint32_t RefFromRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 0x02000000u | (std::uint32_t{b} << 16) | (std::uint32_t{g} << 8) | r;
}

class Surface {
public:
    Surface() = default;
    // Throws std::bad_alloc when the pixels cannot be had; 0x0 is a valid, empty surface.
    Surface(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    // Recreates the surface at a new size (contents lost, black).
    void Resize(int width, int height);

    // Row pointers for code that writes whole rows (y must be within 0..Height()-1).
    std::uint32_t* Row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
    const std::uint32_t* Row(int y) const {
        return pixels_.data() + static_cast<std::size_t>(y) * width_;
    }

    Colour GetPixel(int x, int y) const;  // 0 outside
    void SetPixel(int x, int y, Colour colour);
    void Fill(const Rect& rect, Colour colour);
    // Copies a block inside this surface; overlapping source and target are safe.
    void CopyBlock(int dstX, int dstY, int width, int height, int srcX, int srcY);
    // Copies a block of another surface (or this one) to (dstX, dstY).
    void Blit(const Surface& src, int srcX, int srcY, int width, int height, int dstX, int dstY);
    // Halftone stretch: the source rectangle, area-averaged, onto the target rectangle.
    void StretchHalftone(const Surface& src, const Rect& srcRect, const Rect& dstRect);
    // One line of text centred in the whole surface, on the given background.
    void DrawCentredText(const std::string& text, Colour foreground, Colour background);

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
};

}  // namespace platform
