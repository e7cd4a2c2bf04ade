// Drawing surfaces: 32-bit pixels in memory (0x00RRGGBB), any size. The local image
// of a session and every window's content are surfaces. Every operation is clipped to
// the surface, so none can write outside it.
//
// Threads: a surface has no lock of its own; its owner guards it (the session's
// image lock for the local image, the window's owner thread for a window surface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Rect.h"

namespace platform {

using Colour = std::uint32_t;  // 0x00RRGGBB
// The bits of a colour that a surface keeps; its pixels' top byte is always 0.
constexpr Colour kRgbMask = 0x00FFFFFFu;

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
    // Throws std::bad_alloc when the pixels cannot be had (and for sizes beyond any
    // display, so that a size from a peer cannot commit the machine's memory); 0x0 is a
    // valid, empty surface; negative sizes count as 0. New pixels are black.
    Surface(int width, int height);
    Surface(const Surface& other);
    Surface& operator=(const Surface& other);
    Surface(Surface&&) noexcept = default;
    Surface& operator=(Surface&&) noexcept = default;

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    // Recreates the surface at a new size (contents lost, black). The old pixels are
    // given back first, so a large surface never exists twice at once; on failure the
    // surface is left empty and std::bad_alloc is thrown.
    void Resize(int width, int height);

    // Row pointers for code that writes whole rows (y must be within 0..Height()-1).
    // Writers keep the top byte 0.
    std::uint32_t* Row(int y) { return pixels_.get() + static_cast<std::size_t>(y) * width_; }
    const std::uint32_t* Row(int y) const {
        return pixels_.get() + static_cast<std::size_t>(y) * width_;
    }

    Colour GetPixel(int x, int y) const;  // 0 outside
    void SetPixel(int x, int y, Colour colour);
    void Fill(const Rect& rect, Colour colour);
    // Copies a block inside this surface; overlapping source and target are safe.
    void CopyBlock(int dstX, int dstY, int width, int height, int srcX, int srcY);
    // Copies a block of another surface (or this one) to (dstX, dstY).
    void Blit(const Surface& src, int srcX, int srcY, int width, int height, int dstX, int dstY);
    // Halftone stretch: the source rectangle, area-averaged, onto the target rectangle:
    // each target pixel is the area-weighted mean of the source pixels it covers, rounded
    // to nearest (exactly so whenever the reduced ratio's denominators are at most 256,
    // within one step otherwise). Only the source pixels inside src are averaged; target
    // pixels that cover none of them, and target pixels outside this surface, are left as
    // they are. Rectangles of no or negative size draw nothing. src may be this surface.
    void StretchHalftone(const Surface& src, const Rect& srcRect, const Rect& dstRect);
    // One line of text in the built-in 6 x 8 font, centred in the whole surface; the
    // text's box (whole character cells) is filled with the background first.
    void DrawCentredText(const std::string& text, Colour foreground, Colour background);
    // One line of text in the same font, its first cell's top-left corner at (x, y); only
    // the glyphs' pixels are drawn.
    void DrawText(int x, int y, const std::string& text, Colour foreground);

private:
    // Large pixel blocks come straight from the system and go straight back to it, so
    // that memory is returned when a surface shrinks or goes, and untouched black pages
    // cost nothing.
    struct Release {
        Release() noexcept : bytes(0) {}
        explicit Release(std::size_t size) noexcept : bytes(size) {}
        void operator()(std::uint32_t* pixels) const;
        std::size_t bytes;
    };
    using Pixels = std::unique_ptr<std::uint32_t[], Release>;
    static Pixels Allocate(std::size_t count);  // zeroed; throws std::bad_alloc
    void DrawGlyphs(long long left, long long top, const std::string& text, Colour foreground);

    int width_ = 0;
    int height_ = 0;
    Pixels pixels_;
};

}  // namespace platform
