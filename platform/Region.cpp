// Regions: merging neighbours and folding many pieces into a few.
#include "platform/Region.h"

#include <algorithm>

namespace platform {

Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Any empty intersection comes back as {}. For example, {0,0,10,10} and {20,0,30,10} give left
    // 20 and right 10, which is empty, so the result is {}.
    return r.Empty() ? Rect{} : r;
}

Rect Union(const Rect& a, const Rect& b) {
    // The result is the bounding box, not the exact union. For example, {0,0,10,10} and
    // {20,0,30,10} give {0,0,30,10}, which also covers the 100-pixel gap between them.
    if (a.Empty()) {
        return b.Empty() ? Rect{} : b;
    }
    if (b.Empty()) {
        return a;
    }
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

namespace {

long long Area(const Rect& r) {
    return r.Empty() ? 0 : static_cast<long long>(r.Width()) * r.Height();
}

// Overlapping, or side by side along an edge (a shared corner alone does not count).
bool Adjoins(const Rect& a, const Rect& b) {
    const bool xTouch = a.left <= b.right && b.left <= a.right;
    const bool yTouch = a.top <= b.bottom && b.top <= a.bottom;
    const bool xOverlap = a.left < b.right && b.left < a.right;
    const bool yOverlap = a.top < b.bottom && b.top < a.bottom;
    // For {0,0,10,10} against {10,0,20,10}, both touch tests hold and y overlaps, so they adjoin.
    // Against {10,10,20,20}, only the corner is shared and neither axis overlaps, so they do not
    // adjoin.
    return xTouch && yTouch && (xOverlap || yOverlap);
}

// Merges the two rectangles whose bounding box wastes the least area.
void MergeClosestPair(Region& region) {
    std::size_t bestA = 0;
    std::size_t bestB = 1;
    long long bestWaste = -1;
    for (std::size_t a = 0; a < region.size(); ++a) {
        for (std::size_t b = a + 1; b < region.size(); ++b) {
            const long long waste =
                Area(Union(region[a], region[b])) - Area(region[a]) - Area(region[b]);
            if (bestWaste < 0 || waste < bestWaste) {
                bestWaste = waste;
                bestA = a;
                bestB = b;
            }
        }
    }
    const Rect merged = Union(region[bestA], region[bestB]);
    // bestB is always greater than bestA, so erasing bestB first leaves bestA's index valid.
    region.erase(region.begin() + static_cast<std::ptrdiff_t>(bestB));
    region.erase(region.begin() + static_cast<std::ptrdiff_t>(bestA));
    // The merged box goes back through AddToRegion, so it also absorbs any piece it now overlaps
    // or shares an edge with.
    AddToRegion(region, merged);
}

}  // namespace

void AddToRegion(Region& region, const Rect& r) {
    if (r.Empty()) {
        return;
    }
    Rect grown = r;
    // A merged rectangle may now reach others: repeat until none adjoins it.
    for (bool merged = true; merged;) {
        merged = false;
        for (auto it = region.begin(); it != region.end(); ++it) {
            if (Adjoins(*it, grown)) {
                grown = Union(*it, grown);
                region.erase(it);
                merged = true;
                break;
            }
        }
    }
    region.push_back(grown);
    // Each MergeClosestPair leaves at least one piece fewer, so this loop ends once the count is
    // within kRegionCap.
    while (region.size() > kRegionCap) {
        MergeClosestPair(region);
    }
}

Rect Bounds(const Region& region) {
    Rect all;
    for (const Rect& r : region) {
        all = Union(all, r);
    }
    return all;
}

// Rebuilding through AddToRegion drops pieces that clipped to nothing and merges pieces that now
// adjoin.
void ClipRegion(Region& region, const Rect& clip) {
    Region clipped;
    for (const Rect& r : region) {
        AddToRegion(clipped, Intersect(r, clip));
    }
    region.swap(clipped);
}

}  // namespace platform
