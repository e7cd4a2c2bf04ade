// The test server's own framebuffer: what the "remote screen" holds, as 32-bit 0x00RRGGBB
// pixels, plus the cursor shapes a script sends. Scripts draw into it and then send parts of
// it as rectangles; CopyRect and a new size change it as a client would see them change.
//
// Threads: no lock of its own. An `RfbServerSession` guards its model with its model lock;
// draw into a session's model only from the thread that sends that session's updates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/Ppm.h"

namespace qvtest {

// A cursor shape as a script describes it. Pixel arrays are row-major, width * height.
struct RfbCursorShape {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // Sent as given (a client clamps them to the shape).
    std::uint16_t hotX = 0;
    std::uint16_t hotY = 0;
    // XCursor: two colours and a 0/1 source per pixel (1 = foreground).
    std::uint32_t foreground = 0xFFFFFF;
    std::uint32_t background = 0x000000;
    std::vector<std::uint8_t> source;
    // RichCursor: one 0x00RRGGBB colour per pixel (sent in the client's pixel format).
    std::vector<std::uint32_t> colours;
    // Both: 1 where the pixel belongs to the cursor.
    std::vector<std::uint8_t> mask;

    // A small arrow (12 x 19, hot spot 0,0), black with a white outline, filled in for both
    // shape kinds: `source`/`foreground`/`background` and `colours`.
    static RfbCursorShape Arrow();
    // A w x h block of one colour, mask all 1 (both kinds filled in).
    static RfbCursorShape Solid(std::uint16_t w, std::uint16_t h, std::uint32_t colour,
                                std::uint16_t hotX = 0, std::uint16_t hotY = 0);
};

class RfbFramebufferModel {
public:
    RfbFramebufferModel(int width = 0, int height = 0, std::uint32_t fill = 0);

    int Width() const { return image_.width; }
    int Height() const { return image_.height; }
    const Image& Pixels() const { return image_; }

    // 0 outside.
    std::uint32_t Pixel(int x, int y) const { return image_.At(x, y); }
    // Everything below is clipped to the framebuffer.
    void SetPixel(int x, int y, std::uint32_t rgb) { image_.Set(x, y, rgb); }
    void Fill(std::uint32_t rgb);
    void FillRect(int x, int y, int w, int h, std::uint32_t rgb);
    // w * h pixels, row-major, put at (x, y).
    void PutPixels(int x, int y, int w, int h, const std::vector<std::uint32_t>& rgb);
    // The w x h block at (x, y); pixels outside the framebuffer read as 0.
    std::vector<std::uint32_t> GetPixels(int x, int y, int w, int h) const;
    // As through a temporary block: overlap is safe. Only the parts of source and target
    // inside the framebuffer take part.
    void CopyRect(int dstX, int dstY, int w, int h, int srcX, int srcY);
    // New size; the old content stays at the top left and new area gets `fill`.
    void Resize(int width, int height, std::uint32_t fill = 0);

    // Demo and test patterns (clipped).
    // Left-to-right blend from `from` to `to`.
    void HorizontalGradient(int x, int y, int w, int h, std::uint32_t from, std::uint32_t to);
    // Every pixel a different colour: red from x, green from y, blue from x ^ y.
    void Noise(int x, int y, int w, int h, std::uint32_t seed = 0);
    // Text-like marks: each character a 5 x 7 cell pattern derived from its code (not a real
    // font; a space leaves its cell empty), 6 x 8 cells per character, times `scale`.
    void DrawText(int x, int y, const std::string& text, std::uint32_t rgb, int scale = 1);

private:
    Image image_;
};

}  // namespace qvtest
