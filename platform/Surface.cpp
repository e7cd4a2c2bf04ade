// Surfaces: allocation (large blocks as mapped pages), clipping, block transfers and the
// built-in text. The halftone stretch is in SurfaceStretch.cpp.
#include "platform/Surface.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Font.h"

namespace platform {

namespace {

// Larger requests are refused before any memory is touched: no display comes near it,
// and a size read from a peer must not make the process commit gigabytes.
constexpr long long kMaxPixels = 1LL << 27;

// The overlap of [a, a + n) with [0, size) along one axis, applied to two ranges at once
// (source and target offsets that move together): the first offset and the count.
struct Span {
    long long first = 0;
    long long count = 0;
};

// Offsets i in [0, n) for which both srcStart + i and dstStart + i lie inside their
// surfaces' [0, srcSize) and [0, dstSize).
Span ClipPair(long long srcStart, long long dstStart, long long n, long long srcSize,
              long long dstSize) {
    long long lo = std::max({0LL, -srcStart, -dstStart});
    long long hi = std::min({n, srcSize - srcStart, dstSize - dstStart});
    return hi > lo ? Span{lo, hi - lo} : Span{};
}

}  // namespace

// Blocks from this size on are mapped pages of their own.
constexpr std::size_t kMappedBytes = 1u << 20;

void Surface::Release::operator()(std::uint32_t* pixels) const {
    if (pixels == nullptr) {
        return;
    }
    if (bytes >= kMappedBytes) {
        munmap(pixels, bytes);
    } else {
        std::free(pixels);
    }
}

namespace {

constexpr std::size_t kHugePage = 2u << 20;

// Zeroed pages for `bytes`, starting on a huge-page boundary and marked for huge pages
// where the kernel offers them: a full-screen image is first written all at once, and
// in 2 MiB pages that is a handful of page faults instead of thousands.
void* MapPages(std::size_t bytes) {
    // Room to move the start onto a huge-page boundary, for blocks that can hold one.
    const std::size_t slack = bytes >= kHugePage ? kHugePage : 0;
    const std::size_t mapped = bytes + slack;
    void* area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        throw std::bad_alloc();
    }
    if (slack == 0) {
        return area;
    }
    // Only [start, start + bytes) is kept, so the block is given back as one mapping.
    const auto begin = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t start = (begin + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    if (start > begin) {
        munmap(area, start - begin);
    }
    // munmap(p, bytes) later gives back whole pages, through the one holding the last byte.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t end = (start + bytes + page - 1) & ~(page - 1);
    const std::uintptr_t areaEnd = begin + mapped;
    if (areaEnd > end) {
        munmap(reinterpret_cast<void*>(end), areaEnd - end);
    }
    void* p = reinterpret_cast<void*>(start);
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

}  // namespace

Surface::Pixels Surface::Allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(std::uint32_t);
    void* p;
    if (bytes >= kMappedBytes) {
        p = MapPages(bytes);
    } else {
        p = std::calloc(count, sizeof(std::uint32_t));
        if (p == nullptr) {
            throw std::bad_alloc();
        }
    }
    return Pixels(static_cast<std::uint32_t*>(p), Release(bytes));
}

Surface::Surface(int width, int height) {
    Resize(width, height);
}

Surface::Surface(const Surface& other) {
    *this = other;
}

Surface& Surface::operator=(const Surface& other) {
    if (this != &other) {
        Resize(other.width_, other.height_);
        if (!Empty()) {
            std::memcpy(pixels_.get(), other.pixels_.get(),
                        static_cast<std::size_t>(width_) * height_ * sizeof(std::uint32_t));
        }
    }
    return *this;
}

void Surface::Resize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    const long long count = static_cast<long long>(width) * height;
    pixels_.reset();
    width_ = 0;
    height_ = 0;
    if (count > kMaxPixels) {
        throw std::bad_alloc();
    }
    if (count == 0) {
        return;
    }
    pixels_ = Allocate(static_cast<std::size_t>(count));
    width_ = width;
    height_ = height;
}

Colour Surface::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return 0;
    }
    return Row(y)[x];
}

void Surface::SetPixel(int x, int y, Colour colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return;
    }
    Row(y)[x] = colour & kRgbMask;
}

void Surface::Fill(const Rect& rect, Colour colour) {
    const int left = std::max(rect.left, 0);
    const int top = std::max(rect.top, 0);
    const int right = std::min(rect.right, width_);
    const int bottom = std::min(rect.bottom, height_);
    if (left >= right || top >= bottom) {
        return;
    }
    colour &= kRgbMask;
    for (int y = top; y < bottom; ++y) {
        std::fill(Row(y) + left, Row(y) + right, colour);
    }
}

void Surface::CopyBlock(int dstX, int dstY, int width, int height, int srcX, int srcY) {
    const Span cols = ClipPair(srcX, dstX, width, width_, width_);
    const Span rows = ClipPair(srcY, dstY, height, height_, height_);
    if (cols.count == 0 || rows.count == 0) {
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(cols.count) * sizeof(std::uint32_t);
    const int sx = static_cast<int>(srcX + cols.first);
    const int dx = static_cast<int>(dstX + cols.first);
    const int sy = static_cast<int>(srcY + rows.first);
    const int dy = static_cast<int>(dstY + rows.first);
    const int n = static_cast<int>(rows.count);
    // Moving down, the lowest row goes first so no source row is overwritten before it
    // is read; memmove takes care of overlap within a row.
    if (dy > sy) {
        for (int i = n - 1; i >= 0; --i) {
            std::memmove(Row(dy + i) + dx, Row(sy + i) + sx, bytes);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            std::memmove(Row(dy + i) + dx, Row(sy + i) + sx, bytes);
        }
    }
}

void Surface::Blit(const Surface& src, int srcX, int srcY, int width, int height, int dstX,
                   int dstY) {
    if (&src == this) {
        CopyBlock(dstX, dstY, width, height, srcX, srcY);
        return;
    }
    const Span cols = ClipPair(srcX, dstX, width, src.width_, width_);
    const Span rows = ClipPair(srcY, dstY, height, src.height_, height_);
    if (cols.count == 0 || rows.count == 0) {
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(cols.count) * sizeof(std::uint32_t);
    const int sx = static_cast<int>(srcX + cols.first);
    const int dx = static_cast<int>(dstX + cols.first);
    const int sy = static_cast<int>(srcY + rows.first);
    const int dy = static_cast<int>(dstY + rows.first);
    for (int i = 0; i < rows.count; ++i) {
        std::memcpy(Row(dy + i) + dx, src.Row(sy + i) + sx, bytes);
    }
}

// ----- Text ---------------------------------------------------------------------------

void Surface::DrawCentredText(const std::string& text, Colour foreground, Colour background) {
    if (Empty() || text.empty()) {
        return;
    }
    // The text box: whole cells, without the spacing column after the last glyph.
    const long long boxWidth = static_cast<long long>(text.size()) * font::kCellWidth -
                               (font::kCellWidth - font::kGlyphWidth);
    const long long boxHeight = font::kCellHeight;
    const long long left = (width_ - boxWidth) / 2;
    const long long top = (height_ - boxHeight) / 2;
    const long long right = left + boxWidth;
    const long long bottom = top + boxHeight;
    // Fill clips to the surface; the box itself may be wider than it.
    Fill(Rect{static_cast<int>(std::max(left, 0LL)), static_cast<int>(std::max(top, 0LL)),
              static_cast<int>(std::min<long long>(right, width_)),
              static_cast<int>(std::min<long long>(bottom, height_))},
         background);
    DrawGlyphs(left, top, text, foreground);
}

void Surface::DrawText(int x, int y, const std::string& text, Colour foreground) {
    DrawGlyphs(x, y, text, foreground);
}

void Surface::DrawGlyphs(long long left, long long top, const std::string& text,
                         Colour foreground) {
    if (Empty()) {
        return;
    }
    foreground &= kRgbMask;
    // Only the characters that can reach the surface are looked at.
    const long long firstChar = left < 0 ? (-left) / font::kCellWidth : 0;
    const long long lastChar = std::min<long long>(static_cast<long long>(text.size()),
                                                   (width_ - left) / font::kCellWidth + 1);
    for (long long i = firstChar; i < lastChar; ++i) {
        const std::uint8_t* glyph = font::Glyph(text[static_cast<std::size_t>(i)]);
        const long long gx = left + i * font::kCellWidth;
        for (int r = 0; r < font::kGlyphHeight; ++r) {
            const long long y = top + r;
            if (y < 0 || y >= height_) {
                continue;
            }
            for (int c = 0; c < font::kGlyphWidth; ++c) {
                const long long x = gx + c;
                if ((glyph[r] >> (font::kGlyphWidth - 1 - c)) & 1) {
                    if (x >= 0 && x < width_) {
                        Row(static_cast<int>(y))[x] = foreground;
                    }
                }
            }
        }
    }
}

}  // namespace platform
