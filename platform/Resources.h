// The program's own images (cursors and icons), registered by number as data at start-up
// so that a presenter can show them without knowing the program: the viewer registers
// its pointer images and tray icons; the Qt presenter turns them into QCursors and
// QIcons, the headless presenter only records which numbers were asked for.
//
// Threads: any thread; a registry of its own guarded by its own mutex. Images are
// copied in and out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

struct ImageResource {
    int width = 0;
    int height = 0;
    int hotX = 0;  // the hot spot of a cursor
    int hotY = 0;
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, rows packed, alpha 0 transparent
};

enum class ResourceKind { kCursor, kIcon };

// Replaces what was registered under (kind, id). An icon may be registered in several
// sizes: each call with another size adds one.
void RegisterImage(ResourceKind kind, int id, const ImageResource& image);
// Every size registered under (kind, id), smallest first; empty when none.
std::vector<ImageResource> FindImages(ResourceKind kind, int id);

}  // namespace platform
