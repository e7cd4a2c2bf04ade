/*
 * Builds the program's images in memory and registers them: three local pointers as cursors, each
 * with its hot spot, and a drawn monitor icon at 32 and 16 pixels, plus a 16-pixel basic-colour
 * variant under kSmallIcon. Canvas paints each icon onto an all-zero pixel array, one filled
 * rectangle after another.
 */
#include "viewer/ProgramImages.h"

#include <algorithm>
#include <cstdint>

#include "platform/Resources.h"
#include "rfb/LocalPointer.h"
#include "viewer/Appearance.h"

namespace viewer {
namespace {

constexpr int kSmallIcon = 168;

// The alpha sits in the top byte and is set on every drawn colour.
constexpr std::uint32_t kOpaque = 0xFF000000u;

struct Canvas {
    platform::ImageResource image;
    explicit Canvas(int size) {
        image.width = image.height = size;
        image.pixels.assign(static_cast<std::size_t>(size) * size, 0);
    }
    // The rectangle of the size-unit grid (a 32-unit square) scaled to the canvas.
    void Fill(int x0, int y0, int x1, int y1, std::uint32_t argb) {
        const int s = image.width;
        const int left = x0 * s / 32, top = y0 * s / 32;
        const int right = std::max(left + 1, x1 * s / 32), bottom = std::max(top + 1, y1 * s / 32);
        for (int y = top; y < bottom && y < s; ++y) {
            for (int x = left; x < right && x < s; ++x) {
                image.pixels[static_cast<std::size_t>(y) * s + x] = argb;
            }
        }
    }
};

// A monitor showing two small windows: the program shows someone else's screen.
// paletteColours keeps to the 16 basic colours (the small icon's form).
platform::ImageResource DrawIcon(int size, bool paletteColours) {
    Canvas c(size);
    const std::uint32_t body = kOpaque | (paletteColours ? 0x404040u : 0x2E3640u);
    const std::uint32_t screen = kOpaque | (paletteColours ? 0x000080u : 0x1F5FA8u);
    const std::uint32_t window = kOpaque | 0xFFFFFFu;
    const std::uint32_t title = kOpaque | (paletteColours ? 0x008080u : 0x3FA8C8u);
    const std::uint32_t other = kOpaque | (paletteColours ? 0xC0C0C0u : 0xD8DCE0u);
    // Later fills paint over earlier ones, so the title bar lands on the window and both land on
    // the screen.
    c.Fill(1, 3, 31, 24, body);
    c.Fill(3, 5, 29, 22, screen);
    c.Fill(5, 7, 18, 16, other);
    c.Fill(12, 11, 27, 20, window);
    c.Fill(12, 11, 27, 13, title);
    c.Fill(13, 24, 19, 27, body);
    c.Fill(7, 27, 25, 30, body);
    return c.image;
}

void RegisterCursor(int resource, int hotX, int hotY) {
    platform::ImageResource image;
    image.width = image.height = kLocalPointerSize;
    image.hotX = hotX;
    image.hotY = hotY;
    image.pixels = LocalPointerImage(resource);
    platform::RegisterImage(platform::ResourceKind::kCursor, resource, image);
}

}  // namespace

void RegisterProgramImages() {
    for (int choice : {0, 1, 3}) {
        const LocalPointer pointer = LocalPointerFor(choice);
        RegisterCursor(pointer.resource, pointer.hotX, pointer.hotY);
    }
    platform::RegisterImage(platform::ResourceKind::kIcon, kProgramIcon, DrawIcon(32, false));
    // The same icon id is registered at both sizes.
    platform::RegisterImage(platform::ResourceKind::kIcon, kProgramIcon, DrawIcon(16, false));
    platform::RegisterImage(platform::ResourceKind::kIcon, kSmallIcon, DrawIcon(16, true));
}

}  // namespace viewer
